#!/usr/bin/env bash
# scripts/build-windows.sh [cmake options...]: cross-builds the Windows
# programs with mingw-w64, 32-bit into build-win32/ and 64-bit into
# build-win64/ (configured again each time, so changed options take
# effect). Installs the cross compilers first (scripts/deps.sh windows).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh windows
jobs=${VELKO_JOBS:-$(nproc)}
for target in win32:i686 win64:x86_64; do
  dir=build-${target%%:*}
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-mingw-${target#*:}.cmake" \
    "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
done
