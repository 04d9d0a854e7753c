#!/bin/sh
# check-unit.sh UNIT PROGRAM: the shipped systemd unit, with its ExecStart
# pointed at the built PROGRAM, passes systemd-analyze verify without a
# word (an unknown or misspelt setting is only a warning there), and
# systemd-analyze security rates its confinement at most 2.0 ("OK").
set -eu
unit=$1 program=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
name=$(basename "$unit")
sed "s|/usr/local/bin/velko-service|$program|" "$unit" > "$dir/$name"
instance=$(printf '%s' "$name" | sed 's/@\.service$/@1.service/')
out=$(systemd-analyze verify --man=no "$dir/$instance" 2>&1) || { echo "$out"; exit 1; }
if [ -n "$out" ]; then
  echo "systemd-analyze verify says:"
  echo "$out"
  exit 1
fi
status=0
out=$(systemd-analyze security --offline=true --threshold=20 "$dir/$name" 2>&1) || status=$?
printf '%s\n' "$out" | tail -1
exit $status
