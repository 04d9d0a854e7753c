#!/usr/bin/env bash
# Builds and runs every test twice: the normal build and the build with
# AddressSanitizer and UndefinedBehaviorSanitizer; then the Windows builds
# (scripts/build-windows.sh) and their tests under 32-bit and 64-bit Wine,
# which also run the Linux build's programs beside them.
#
# The terminal gets one line a step and a summary; everything the steps
# print goes to the log (VELKO_TEST_LOG, by default build-logs/test.log),
# and a failed suite's failures are repeated from it.
set -euo pipefail
cd "$(dirname "$0")/.."
log=${VELKO_TEST_LOG:-$PWD/build-logs/test.log}
mkdir -p "$(dirname "$log")"
: >"$log"
jobs=${VELKO_JOBS:-$(nproc)}
# Most tests wait on lines, services and timers rather than compute: two
# at once per processor (VELKO_TEST_JOBS=N sets it).
test_jobs=${VELKO_TEST_JOBS:-$((jobs * 2))}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
summary=()

# step NAME COMMAND...: runs the command into the log, one line on the terminal.
step() {
  local name=$1 start=$SECONDS
  shift
  printf '%-34s ' "$name"
  echo "==== $name: $*" >>"$log"
  if "$@" >>"$log" 2>&1; then
    echo "ok, $((SECONDS - start)) s"
  else
    echo "FAILED, $((SECONDS - start)) s (see $log)"
    summary+=("$name: FAILED")
    status=1
    return 1
  fi
}

# suite DIR: runs a build's tests; says how many passed and which failed.
suite() {
  local dir=$1 start=$SECONDS out
  out=$(mktemp)
  printf '%-34s ' "tests in $dir"
  echo "==== tests in $dir" >>"$log"
  local rc=0
  ctest --test-dir "$dir" --output-on-failure -j "$test_jobs" >"$out" 2>&1 || rc=$?
  cat "$out" >>"$log"
  local totals
  totals=$(grep -E '^[0-9]+% tests passed' "$out" | tail -1 || true)
  if [ $rc -eq 0 ]; then
    echo "${totals:-no tests found}, $((SECONDS - start)) s"
  else
    echo "${totals:-ctest failed}, $((SECONDS - start)) s"
    # each failed case's own output, as ctest printed it, then the list
    awk '/\*\*\*|Failed  |Timeout|Exception/ && /Test +#/ {show=1; print; next}
         /^ +Start +[0-9]+:|^ *[0-9]+\/[0-9]+ Test +#|% tests passed/ {show=0}
         show' "$out" | tail -n 400
    sed -n '/The following tests FAILED/,$p' "$out"
    status=1
  fi
  summary+=("$dir: ${totals:-ctest failed (status $rc)}")
  rm -f "$out"
}

total_start=$SECONDS
step "packages" scripts/deps.sh test || exit 1
for config in build build-asan; do
  opts=(-DVELKO_TESTS=ON)
  if [ "$config" = build-asan ]; then opts+=(-DVELKO_SANITIZE=ON); else opts+=(-DVELKO_SANITIZE=OFF); fi
  step "build $config" scripts/build.sh "$config" "${opts[@]}" && suite "$config"
done
windows_start=$SECONDS
if step "build build-win32 build-win64" \
  scripts/build-windows.sh -DVELKO_TESTS=ON -DVELKO_LINUX_BUILD="$PWD/build"; then
  for config in build-win32 build-win64; do
    suite "$config"
  done
fi
echo
echo "Summary ($((SECONDS - total_start)) s; Windows builds and tests $((SECONDS - windows_start)) s; log: $log)"
printf '  %s\n' "${summary[@]}"
exit $status
