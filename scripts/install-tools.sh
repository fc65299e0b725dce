#!/usr/bin/env bash
# Installs the build tools and the outside tools that the tests use, when missing.
# Safe to run again: packages already present are left alone.
set -euo pipefail

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# 32-bit packages (wine32) need the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  added_arch=1
fi

need=()
# nasm assembles the stub programs and test objects; libunicorn-dev runs generated
# x86 code in tests; fuse-emulator-utils reads TAP and TR-DOS files in tests; wine runs the linked Win32 programs and
# the mingw-w64 compiler builds the host program of the DLL test; afl++ (with clang) runs the fuzz smoke test.
for p in g++ cmake ninja-build pkg-config libgtest-dev binutils pasmo python3 nasm libunicorn-dev fuse-emulator-utils wine wine32:i386 \
         gcc-mingw-w64-i686 clang afl++; do
  have_pkg "$p" || need+=("$p")
done

if [ ${#need[@]} -gt 0 ] || [ -n "${added_arch:-}" ]; then
  $SUDO apt-get update -qq
fi
if [ ${#need[@]} -gt 0 ]; then
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
