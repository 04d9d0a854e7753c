#!/usr/bin/env bash
# The data file, the reminder value, the packets and the trace that
# velko-same-bytes writes on Windows (under Wine) and on Linux from the same
# input are the same bytes, file for file.
# Usage: same-bytes.sh LINUX_PROGRAM WINDOWS_PROGRAM WINE_COMMAND...
set -u
linux_program=$1 windows_program=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The reminders' due texts are local times: both sides take the zone of
# this environment (Wine's server, started in it, as well).
mkdir "$work/linux" "$work/windows"
"$linux_program" "$work/linux" || { echo "the Linux program failed"; exit 1; }
"$@" "$windows_program" "Z:$(printf '%s' "$work/windows" | tr / '\\')" ||
  { echo "the Windows program failed"; exit 1; }
status=0
for file in Wrenhollow.dat Schedules.bin type.packet product.packet fields.packet ModemDump.txt; do
  if [ ! -s "$work/linux/$file" ]; then
    echo "$file: not written on Linux"
    status=1
  elif cmp "$work/linux/$file" "$work/windows/$file"; then
    echo "$file: the same $(wc -c <"$work/linux/$file") bytes"
  else
    status=1
  fi
done
# Nothing else on either side.
diff <(ls "$work/linux") <(ls "$work/windows") || status=1
exit "$status"
