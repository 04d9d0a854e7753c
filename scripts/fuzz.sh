#!/usr/bin/env bash
# scripts/fuzz.sh MINUTES [--keep] [--fork N] [TARGET...]: builds the fuzz configuration
# (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) in
# build-fuzz/, runs every fuzz target (or the ones named, e.g. "record") for
# MINUTES minutes, as many at once as the machine has cores (VELKO_FUZZ_JOBS=N
# sets it), and prints for each: executions, executions a second, coverage
# (libFuzzer's cov and ft), peak memory and findings. Each target starts from
# the inputs kept in tests/data/fuzz/<target>/ and from what earlier runs
# left in build-fuzz/fuzz-runs/<target>/corpus/. Exits 1 when a target found
# something: the inputs are in build-fuzz/fuzz-runs/<target>/findings/, and
# replaying one shows the report: build-fuzz/bin/fuzz_<target> FILE.
# --keep merges the run's new inputs into tests/data/fuzz/<target>/, minimised
# (libFuzzer -merge=1), for the replay tests; inputs kept there by hand
# (seeds, inputs of fixed findings: any name but 40 hex digits) stay.
# --fork N runs each target as N processes (libFuzzer -fork=N), for a target
# too slow to reach millions of executions on one core (page_commands); its
# executions and exec/s are then the sum over the N.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/fuzz.sh MINUTES [--keep] [--fork N] [TARGET...]" >&2; exit 2; }
[ $# -ge 1 ] || usage
minutes=$1; shift
seconds=$(awk -v m="$minutes" 'BEGIN { s = int(m * 60); if (m !~ /^[0-9]*\.?[0-9]+$/ || s < 1) exit 1; print s }') || usage
keep=0
fork=0
names=()
while [ $# -gt 0 ]; do
  case $1 in
    --keep) keep=1 ;;
    --fork)
      [ $# -ge 2 ] && [[ $2 =~ ^[1-9][0-9]{0,2}$ ]] || usage
      fork=$2
      shift
      ;;
    -*) usage ;;
    *) names+=("${1#fuzz_}") ;;
  esac
  shift
done

CC=clang CXX=clang++ scripts/build.sh build-fuzz -DVELKO_FUZZ=ON -DVELKO_TESTS=OFF
bin=build-fuzz/bin
if [ ${#names[@]} -eq 0 ]; then
  for f in "$bin"/fuzz_*.options; do names+=("$(basename "$f" .options | sed 's/^fuzz_//')"); done
fi
for t in "${names[@]}"; do [ -x "$bin/fuzz_$t" ] || { echo "no fuzz target $t" >&2; exit 2; }; done

# Memory: AddressSanitizer keeps freed blocks in a quarantine of 256 MB by
# default, which alone takes a target to 500 MB and more; a few MB catch a
# use after free within one input just as well. A target above 512 MB, an
# allocation above 256 MB or an input taking 10 s is a finding.
export ASAN_OPTIONS="quarantine_size_mb=16:detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
# The targets that start Qt: leaks inside the system libraries it loads
# (fontconfig) are not ours, as in the tests.
export LSAN_OPTIONS="suppressions=$PWD/cmake/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
limits=(-rss_limit_mb=512 -malloc_limit_mb=256 -timeout=10)
jobs=${VELKO_FUZZ_JOBS:-$(nproc)}
forking=()
if [ "$fork" -gt 0 ]; then
  forking=(-fork="$fork")
  jobs=$(( jobs / fork > 0 ? jobs / fork : 1 ))
fi

runs=build-fuzz/fuzz-runs
run_one() {
  local t=$1 dir=$runs/$1
  rm -rf "$dir/findings"
  mkdir -p "$dir/corpus" "$dir/findings" "tests/data/fuzz/$t"
  local code=0
  # shellcheck disable=SC2046
  "$bin/fuzz_$t" $(cat "$bin/fuzz_$t.options") "${limits[@]}" "${forking[@]}" \
    -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$dir/findings/" \
    "$dir/corpus" "tests/data/fuzz/$t" >"$dir/log" 2>&1 || code=$?
  echo "$code" >"$dir/exit"
  # The next run starts from the smallest set with the same coverage:
  # thousands of inputs slow every run down.
  rm -rf "$dir/corpus.min" && mkdir -p "$dir/corpus.min"
  # shellcheck disable=SC2046
  if "$bin/fuzz_$t" $(cat "$bin/fuzz_$t.options") "${limits[@]}" -merge=1 \
    -artifact_prefix="$dir/findings/" "$dir/corpus.min" "$dir/corpus" >"$dir/minimise.log" 2>&1; then
    rm -rf "$dir/corpus" && mv "$dir/corpus.min" "$dir/corpus"
  fi
}

each=""
[ "$fork" -eq 0 ] || each=", each as $fork processes"
echo "Fuzzing ${names[*]} for $minutes min each, $jobs at once$each"
for t in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$t" &
done
wait

stat_of() { sed -n "s/^stat::$1: *//p" "$2" | tail -1; }
# A forked run's figures are the sum over its processes, on its "#N: cov:"
# lines; it has no peak memory of its own.
executions_of() {
  if [ "$fork" -gt 0 ]; then
    sed -n 's/^#\([0-9][0-9]*\): cov:.*/\1/p' "$1" | tail -1
  else
    stat_of number_of_executed_units "$1"
  fi
}
rate_of() {
  if [ "$fork" -gt 0 ]; then
    local n
    n=$(executions_of "$1")
    [ -z "$n" ] || echo $(( n / seconds ))
  else
    stat_of average_exec_per_sec "$1"
  fi
}
found=0
printf '%-10s %12s %9s %6s %7s %8s  %s\n' target executions exec/s cov ft "peak MB" findings
for t in "${names[@]}"; do
  dir=$runs/$t log=$runs/$t/log
  status=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 || true)
  cov=$(echo "$status" | awk '{print $2}') ft=$(echo "$status" | awk '{print $4}')
  findings=$(find "$dir/findings" -type f | sort)
  count=$(printf '%s' "$findings" | grep -c . || true)
  exit_code=$(cat "$dir/exit")
  note=$count
  if [ "$count" -gt 0 ] || [ "$exit_code" -ne 0 ]; then
    found=1
    [ "$count" -gt 0 ] || note="exit $exit_code, see $log"
  fi
  peak=$(stat_of peak_rss_mb "$log")
  printf '%-10s %12s %9s %6s %7s %8s  %s\n' "$t" "$(executions_of "$log")" "$(rate_of "$log")" \
    "${cov:--}" "${ft:--}" "${peak:--}" "$note"
  [ -z "$findings" ] || printf '%s\n' "$findings" | sed 's/^/    /'
done

# Inputs kept by hand (any name but the 40 hex digits libFuzzer gives)
# always stay; the others are merged, minimised, with the run's new inputs.
if [ "$keep" -eq 1 ]; then
  for t in "${names[@]}"; do
    kept=tests/data/fuzz/$t merged=$runs/$t/merged
    rm -rf "$merged" && mkdir -p "$merged"
    find "$kept" -maxdepth 1 -type f ! -regex '.*/[0-9a-f]\{40\}' -exec cp {} "$merged/" \;
    # shellcheck disable=SC2046
    "$bin/fuzz_$t" $(cat "$bin/fuzz_$t.options") "${limits[@]}" -merge=1 \
      -artifact_prefix="$runs/$t/findings/" "$merged" "$kept" "$runs/$t/corpus" \
      >"$runs/$t/merge.log" 2>&1 || { echo "merging $t failed, see $runs/$t/merge.log" >&2; exit 1; }
    [ -n "$(ls -A "$merged")" ] || { echo "merging $t kept no inputs" >&2; exit 1; }
    find "$kept" -maxdepth 1 -type f -delete
    mv "$merged"/* "$kept/"
    echo "kept $(find "$kept" -type f | wc -l) inputs, $(cat "$kept"/* | wc -c) bytes, in $kept"
  done
fi
exit $found
