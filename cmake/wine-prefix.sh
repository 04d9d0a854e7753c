#!/bin/sh
# Makes or removes the private Wine prefix of a test run.
# Usage: wine-prefix.sh make|remove PREFIX ARCH (win32 or win64)
set -eu
action=$1 prefix=$2 arch=$3
export WINEPREFIX="$prefix" WINEARCH="$arch" WINEDEBUG=-all
# No Mono or Gecko: the kit needs neither, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
case $action in
  make)
    [ ! -d "$prefix" ] || { wineserver -k 2>/dev/null || true; rm -rf "$prefix"; }
    wineboot --init >/dev/null 2>&1
    wineserver -w
    test -f "$prefix/system.reg"
    ;;
  remove)
    [ -d "$prefix" ] || exit 0
    wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
    ;;
  *) echo "usage: $0 make|remove PREFIX ARCH" >&2; exit 2 ;;
esac
