#!/usr/bin/env bash
# Builds everything twice (normal and with ASan + UBSan) and runs all tests in both builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-tools.sh
jobs=$(nproc)

run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900
}

run_build build "-DCMAKE_BUILD_TYPE=RelWithDebInfo"
run_build build-asan "-DCMAKE_BUILD_TYPE=Debug" "-DPROJECT_SANITIZE=ON"
bash scripts/fuzz-smoke.sh
echo "all tests passed"
