#!/bin/sh
# Runs a Windows program under Wine in the test run's prefix, with a folder
# of its own for what its cases keep (tests/support/WindowsMain.cpp gives
# each case a per-user registry key and folders below it).
# Usage: wine-test-env.sh PREFIX WINE HOME PROGRAM [ARGS...]
prefix=$1 wine=$2 home=$3; shift 3
rm -rf "$home"
mkdir -p "$home"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Z: is the root of the Linux file system in every prefix.
VELKO_TEST_HOME="Z:$(printf '%s' "$home" | tr / '\\')"
export VELKO_TEST_HOME
unset VELKO_SETTINGS DISPLAY
exec "$wine" "$@"
