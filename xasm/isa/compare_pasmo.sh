#!/usr/bin/env bash
# Assembles the generated source that uses every template of z80.cmd, and a generated
# program-shaped source, with vurn and with pasmo, and compares the binaries byte for byte.
# Usage: compare_pasmo.sh VURN [Z80CMD]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -lt 1 ]; then
  echo "usage: $0 VURN [Z80CMD]" >&2
  exit 2
fi
vurn=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
cmd=$(cd "$(dirname "${2:-$here/z80.cmd}")" && pwd)/$(basename "${2:-$here/z80.cmd}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/gen_z80_test.py" compare "$work"
cd "$work"
pasmo --bin z80all_pasmo.asm z80all_pasmo.bin
if ! "$vurn" z80all_vurn.asm "$cmd" < /dev/null > vurn.log 2>&1; then
  cat vurn.log
  echo "vurn failed" >&2
  exit 1
fi
if ! grep -q "Well Done" vurn.log; then
  cat vurn.log
  echo "vurn did not finish with Well Done" >&2
  exit 1
fi
cmp z80all_vurn.bin z80all_pasmo.bin
echo "same $(stat -c %s z80all_pasmo.bin) bytes"

# A program-shaped source of one code block (fewer than 40 routines): labels, equates,
# expressions, comments and tabs.
python3 "$here/gen_z80_test.py" program 900 3 > program_pasmo.asm
{ cat program_pasmo.asm; printf ' SAVEBIN "program_vurn.bin",START,CODE_END-START\r\n'; } > program_vurn.asm
pasmo --bin program_pasmo.asm program_pasmo.bin
if ! "$vurn" program_vurn.asm "$cmd" < /dev/null > vurn.log 2>&1 || ! grep -q "Well Done" vurn.log; then
  cat vurn.log
  echo "vurn failed on the program source" >&2
  exit 1
fi
cmp program_vurn.bin program_pasmo.bin
echo "same $(stat -c %s program_pasmo.bin) bytes"
