#!/usr/bin/env bash
# Builds the tree four times and runs the whole suite in each build: GCC with
# debug information, GCC Debug with ASan + UBSan, GCC Release (-O3) and Clang.
# Warnings are errors here (except under the sanitizers), not in a user's build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-tools.sh
jobs=$(nproc)

run_build() {
  local dir=$1; shift
  echo "== $dir"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900
}

run_build build "-DCMAKE_BUILD_TYPE=RelWithDebInfo" "-DPROJECT_WERROR=ON"
# The other builds are removed once they pass (KEEP_BUILDS=1 keeps them),
# so that the disk holds two builds at a time, not five.
run_other_build() {
  run_build "$@"
  [ -n "${KEEP_BUILDS:-}" ] || rm -rf "$1"
}
run_other_build build-asan "-DCMAKE_BUILD_TYPE=Debug" "-DPROJECT_SANITIZE=ON"
run_other_build build-release "-DCMAKE_BUILD_TYPE=Release" "-DPROJECT_WERROR=ON"
run_other_build build-clang "-DCMAKE_CXX_COMPILER=clang++" "-DCMAKE_BUILD_TYPE=RelWithDebInfo" "-DPROJECT_WERROR=ON"
bash scripts/fuzz-smoke.sh
echo "all tests passed"
