#!/usr/bin/env bash
# Times vurn and pasmo on one generated Z80 source of LINES lines.
# Usage: bench_z80.sh [VURN [LINES]]   (defaults: build/xasm/assembler/vurn, 100000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vurn=${1:-$here/../../build/xasm/assembler/vurn}
lines=${2:-100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/gen_z80_test.py" bench "$lines" > "$work/bench.asm"
cp "$here/z80.cmd" "$work/z80.cmd"
cd "$work"
echo "source: $(wc -l < bench.asm) lines"

TIMEFORMAT='%R'
run() {
  local name=$1; shift
  local seconds
  if ! seconds=$( { time "$@" > "$work/$name.log" 2>&1 < /dev/null; } 2>&1 ); then
    cat "$work/$name.log"
    echo "$name failed" >&2
    exit 1
  fi
  printf '%-6s %s s\n' "$name" "$seconds"
}

run pasmo pasmo --bin bench.asm pasmo.bin
run vurn "$vurn" bench.asm z80.cmd
if ! grep -q "Well Done" vurn.log; then
  cat vurn.log
  echo "vurn did not finish with Well Done" >&2
  exit 1
fi
