#!/usr/bin/env bash
# Fuzzes each named target (default: all) for SECONDS with AFL++ on an
# instrumented ASan + UBSan build (build-fuzz), at most FUZZ_PARALLEL
# targets at a time (default 3). The queues, crashes and hangs land in
# FUZZ_OUT (default fuzz-findings/<time>); a summary per target is printed
# and written to FUZZ_OUT/summary.txt. Exit code 1 when any target found a
# crash or a hang.
#   scripts/fuzz-campaign.sh 600 command_file z80_source
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:?usage: scripts/fuzz-campaign.sh SECONDS [TARGET...]}
shift
all=(pascal_source unit_file omf_object resource_file stub_file command_file z80_source hobeta trd_image archive
     key_script)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
parallel=${FUZZ_PARALLEL:-3}
out=${FUZZ_OUT:-$root/fuzz-findings/$(date -u +%Y%m%d-%H%M%S)}
build=${FUZZ_BUILD:-$root/build-fuzz}
for t in "${targets[@]}"; do
  [ -d "fuzz/$t/seeds" ] || { echo "unknown fuzz target: $t" >&2; exit 2; }
done
command -v afl-fuzz >/dev/null || { echo "afl-fuzz is missing (Debian package afl++)" >&2; exit 2; }

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
mkdir -p "$out"
if ! { cmake -S . -B "$build" -G Ninja -DPROJECT_FUZZ=ON -DPROJECT_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         "${launcher[@]}" &&
       cmake --build "$build" -j "${FUZZ_JOBS:-6}" --target fuzz_all; } >"$out/build.log" 2>&1; then
  tail -30 "$out/build.log" >&2
  echo "fuzz build failed, see $out/build.log" >&2
  exit 2
fi

export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_AFFINITY=1
export AFL_FAST_CAL=1 AFL_IGNORE_PROBLEMS=1 AFL_SKIP_CRASHES=1

# Milliseconds one input may take before it counts as a hang: generous, as
# sanitizers and instrumentation slow the targets down several times, and a
# source may legitimately run 100 passes.
timeout_ms=10000

run_target() {
  local t=$1
  local dict=()
  [ -f "fuzz/$t/dictionary" ] && dict=(-x "fuzz/$t/dictionary")
  afl-fuzz -i "fuzz/$t/seeds" -o "$out/$t" -V "$seconds" -t "$timeout_ms" -m none "${dict[@]}" \
    -- "$build/fuzz/fuzz_$t" >"$out/$t.log" 2>&1 || echo "$t: afl-fuzz failed, see $out/$t.log" >&2
}

running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
wait

stat_of() { sed -n "s/^$2 *: *//p" "$out/$1/default/fuzzer_stats" 2>/dev/null | head -1 || true; }
{
  printf '%-14s %12s %8s %8s %7s\n' target executions crashes hangs corpus
  for t in "${targets[@]}"; do
    crashes=$(stat_of "$t" saved_crashes)
    hangs=$(stat_of "$t" saved_hangs)
    printf '%-14s %12s %8s %8s %7s\n' "$t" "$(stat_of "$t" execs_done)" "${crashes:-?}" "${hangs:-?}" \
      "$(stat_of "$t" corpus_count)"
  done
} | tee "$out/summary.txt"
# The table is written in a subshell: the verdict is read back from it.
status=0
awk 'NR > 1 && ($3 != "0" || $4 != "0") { bad = 1 } END { exit !bad }' "$out/summary.txt" && status=1
grep -q '?' "$out/summary.txt" && status=1
echo "findings: $out/<target>/default/crashes and hangs"
exit $status
