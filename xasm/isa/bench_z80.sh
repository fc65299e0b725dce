#!/usr/bin/env bash
# Times vurn and pasmo side by side: on the generated instruction-mix source of LINES lines,
# on the generated program-shaped source of 60,000 lines, and on any further sources named.
# Each program runs ROUNDS times (default 3), in turn with the other; the best time counts, so
# that other load on the machine weighs less.
# Usage: bench_z80.sh [VURN [LINES [SOURCE.asm ...]]]
#        (defaults: build/xasm/assembler/vurn, 100000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vurn=$(realpath "${1:-$here/../../build/xasm/assembler/vurn}")
lines=${2:-100000}
extra=()
for f in "${@:3}"; do extra+=("$(realpath "$f")"); done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/gen_z80_test.py" bench "$lines" > "$work/bench.asm"
python3 "$here/gen_z80_test.py" program 60000 > "$work/program.asm"
cp "$here/z80.cmd" "$work/z80.cmd"
cd "$work"

rounds=${ROUNDS:-3}
TIMEFORMAT='%R'
declare -A best
run() {
  local name=$1; shift
  local seconds
  if ! seconds=$( { time "$@" > "$work/$name.log" 2>&1 < /dev/null; } 2>&1 ); then
    cat "$work/$name.log"
    echo "$name failed" >&2
    exit 1
  fi
  if [ -z "${best[$name]:-}" ] || awk -v a="$seconds" -v b="${best[$name]}" 'BEGIN { exit !(a < b) }'; then
    best[$name]=$seconds
  fi
}

for source in bench.asm program.asm "${extra[@]}"; do
  echo "source: $(basename "$source"), $(wc -l < "$source") lines"
  best=()
  for ((k = 0; k < rounds; ++k)); do
    run pasmo pasmo --bin "$source" pasmo.bin
    run vurn "$vurn" "$source" z80.cmd
    if ! grep -q "Well Done" vurn.log; then
      cat vurn.log
      echo "vurn did not finish with Well Done" >&2
      exit 1
    fi
  done
  printf '  pasmo  %s s\n  vurn   %s s\n' "${best[pasmo]}" "${best[vurn]}"
done
