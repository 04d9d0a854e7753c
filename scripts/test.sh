#!/usr/bin/env bash
# Builds and runs every test twice: the normal build and the build with
# AddressSanitizer and UndefinedBehaviorSanitizer; then the Windows builds
# (scripts/build-windows.sh) and their tests under 32-bit and 64-bit Wine,
# which also run the Linux build's programs beside them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=${VELKO_JOBS:-$(nproc)}
# Most tests wait on lines, services and timers rather than compute: two
# at once per processor (VELKO_TEST_JOBS=N sets it).
test_jobs=${VELKO_TEST_JOBS:-$((jobs * 2))}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for config in build build-asan; do
  opts=(-DVELKO_TESTS=ON)
  if [ "$config" = build-asan ]; then opts+=(-DVELKO_SANITIZE=ON); else opts+=(-DVELKO_SANITIZE=OFF); fi
  echo "== $config"
  scripts/build.sh "$config" "${opts[@]}"
  ctest --test-dir "$config" --output-on-failure -j "$test_jobs" || status=1
done
echo "== build-win32 build-win64"
windows_start=$SECONDS
if scripts/build-windows.sh -DVELKO_TESTS=ON -DVELKO_LINUX_BUILD="$PWD/build"; then
  for config in build-win32 build-win64; do
    ctest --test-dir "$config" --output-on-failure -j "$test_jobs" || status=1
  done
else
  status=1
fi
echo "Windows builds and tests: $((SECONDS - windows_start)) s"
exit $status
