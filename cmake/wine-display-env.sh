#!/bin/sh
# Runs a Windows program with windows under Wine: with a private Xvfb as
# its display and in a Wine prefix of its own, both gone afterwards (Wine
# needs the display from the prefix's first process on, and the run's
# shared prefix has none). Usage:
# wine-display-env.sh PREFIX ARCH WINE HOME PROGRAM [ARGS...]
set -u
prefix=$1 arch=$2 wine=$3 home=$4; shift 4
rm -rf "$home" "$prefix"
mkdir -p "$home"
export WINEPREFIX="$prefix" WINEARCH="$arch" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
VELKO_TEST_HOME="Z:$(printf '%s' "$home" | tr / '\\')"
export VELKO_TEST_HOME
unset VELKO_SETTINGS
xvfb=
cleanup() {
  wineserver -k 2>/dev/null
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null
  [ -z "$xvfb" ] || wait "$xvfb" 2>/dev/null
  rm -rf "$prefix"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
# -displayfd: the server takes the first free display and says which.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$home/display" 2>"$home/xvfb.log" &
xvfb=$!
tries=0
until [ -s "$home/display" ]; do
  tries=$((tries + 1))
  if [ $tries -gt 100 ] || ! kill -0 "$xvfb" 2>/dev/null; then
    echo "Xvfb did not start (is the package xvfb installed?):" >&2
    cat "$home/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
DISPLAY=:$(cat "$home/display")
export DISPLAY
wineboot --init >/dev/null 2>&1
wineserver -w
"$wine" "$@"
