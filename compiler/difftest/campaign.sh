#!/bin/sh
# A long differential campaign: seeds FROM..TO are generated, compiled by
# orvpc and fpc -Mtp and run; each difference is reduced and written to
# compiler/difftest/cases/seedN.pas. JOBS sets the parallel runs (default 6).
#   compiler/difftest/campaign.sh FROM TO
set -e
[ $# -eq 2 ] || { echo "usage: $0 FROM TO" >&2; exit 2; }
cd "$(dirname "$0")/../.."
cmake --build build --target orvpc orvpc_stubs difftest_gen > /dev/null
exec python3 compiler/difftest/difftest.py -j "${JOBS:-6}" campaign "$1" "$2"
