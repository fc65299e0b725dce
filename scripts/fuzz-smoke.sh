#!/usr/bin/env bash
# A short fuzz run of every target on its seeds (a few seconds each), as a
# check that the fuzz build, the harnesses and the seeds work; fails on any
# crash, hang or sanitizer report.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
FUZZ_OUT=$out FUZZ_PARALLEL=${FUZZ_PARALLEL:-4} FUZZ_JOBS=${FUZZ_JOBS:-$(nproc)} \
  bash "$root/scripts/fuzz-campaign.sh" "${FUZZ_SMOKE_SECONDS:-5}"
