#!/usr/bin/env bash
# scripts/build.sh DIR [cmake options...]: configures DIR with the options
# (again each time, so changed options take effect) and builds it.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
jobs=${VELKO_JOBS:-$(nproc)}
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j "$jobs"
