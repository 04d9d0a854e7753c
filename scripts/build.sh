#!/usr/bin/env bash
# scripts/build.sh DIR [cmake options...]: configures (once) and builds DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
jobs=${VELKO_JOBS:-$(nproc)}
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=${VELKO_BUILD_TYPE:-Release} "$@"
fi
cmake --build "$dir" -j "$jobs"
