#!/bin/sh
# check-unit.sh UNIT PROGRAM: the shipped systemd unit, with its ExecStart
# pointed at the built PROGRAM, passes systemd-analyze verify without a
# word (an unknown or misspelt setting is only a warning there), holds the
# service to the calls its --max-sessions takes (a task a call, a call's
# whole stack in memory) and to the addresses it may talk to, and
# systemd-analyze security rates its confinement at most 1.3 ("OK").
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

# The last value a setting is given in the unit.
setting() { sed -n "s/^$1=//p" "$unit" | tail -1; }
sessions=$(setting ExecStart | sed -n 's/.*--max-sessions \([0-9]*\).*/\1/p')
tasks=$(setting TasksMax)
memory=$(setting MemoryMax)
fail() { echo "$*"; exit 1; }
[ -n "$sessions" ] || fail "ExecStart gives no --max-sessions"
case $tasks in ''|*[!0-9]*) fail "TasksMax is not a number of tasks: '$tasks'" ;; esac
[ "$tasks" -ge $((sessions + 50)) ] || fail "TasksMax=$tasks: below $sessions sessions and the service's own"
case $memory in
  *[0-9]M) mib=${memory%M} ;;
  *[0-9]G) mib=$((${memory%G} * 1024)) ;;
  *) fail "MemoryMax is not a size in M or G: '$memory'" ;;
esac
[ "$mib" -ge $((sessions / 4 + 64)) ] || fail "MemoryMax=$memory: below 256 KB for each of $sessions sessions and 64 MB"
[ "$(setting IPAddressDeny)" = any ] || fail "IPAddressDeny is not any"
setting IPAddressAllow | grep -qw localhost || fail "IPAddressAllow does not hold localhost"

status=0
out=$(systemd-analyze security --offline=true --threshold=13 "$dir/$name" 2>&1) || status=$?
printf '%s\n' "$out" | tail -1
exit $status
