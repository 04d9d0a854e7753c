#!/usr/bin/env bash
# Runs a Windows test program under Wine beside the Linux peers its line
# tests call: velko-service on the loopback address, and the modem
# emulator on a pseudo-terminal that COM5 of the Wine prefix stands for (a
# link in its dosdevices folder), carrying each call it connects to the
# service. The program gets the run's settings (VELKO_LINE_SETTINGS: the
# modem on COM5, a number routed to the service over TCP) and a folder for
# the records it sent (VELKO_LINE_EVIDENCE); afterwards each registration
# it made must be in the service's store byte for byte.
# Usage: with-line.sh LINUX_BUILD PREFIX PROGRAM REGISTRATIONS WINE_COMMAND...
#   REGISTRATIONS: the names of the evidence files the program writes
#   (comma-separated).
set -u
linux=$1 prefix=$2 program=$3 registrations=$4
shift 4
wine=("$@")
work=$(mktemp -d)
service_pid= emulator_pid=
finish() {
  [ -z "$emulator_pid" ] || { kill "$emulator_pid" 2>/dev/null; wait "$emulator_pid" 2>/dev/null; }
  if [ -n "$service_pid" ]; then
    kill -TERM "$service_pid" 2>/dev/null
    wait "$service_pid" 2>/dev/null
  fi
  rm -f "$prefix/dosdevices/com5"
  rm -rf "$work"
}
trap finish EXIT
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

"$linux/bin/velko-service" --listen 127.0.0.1:0 --store "$work/registrations.sqlite" \
  --scripts "$linux/share/velko-service/scripts" --log-format time 2>"$work/service.log" &
service_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^.* velko-service: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/service.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the registration service did not start" >&2; cat "$work/service.log" >&2; exit 1; }

rm -f "$prefix/dosdevices/com5"
"$linux/bin/modem-emulator" --link "$prefix/dosdevices/com5" --bridge-tcp "127.0.0.1:$port" \
  --exit-with-parent >/dev/null 2>"$work/emulator.log" &
emulator_pid=$!
for _ in $(seq 100); do
  [ -e "$prefix/dosdevices/com5" ] && break
  sleep 0.05
done
[ -e "$prefix/dosdevices/com5" ] || { echo "the modem emulator did not start" >&2; exit 1; }

cat >"$work/velko.conf" <<SETTINGS
Telephony.ModemDevice=COM5:
Telephony.Route.5550199=127.0.0.1:$port
LineTest.ModemNumber=5550100
LineTest.RoutedNumber=1-503-555-0199
SETTINGS
mkdir "$work/evidence"
status=0
VELKO_LINE_SETTINGS=$(windows_path "$work/velko.conf") \
  VELKO_LINE_EVIDENCE=$(windows_path "$work/evidence") "${wine[@]}" "$program" || status=$?

# What the program sent, against what the service stored.
IFS=, read -ra names <<<"$registrations"
for name in "${names[@]}"; do
  if [ ! -s "$work/evidence/$name.records" ]; then
    echo "no records sent for $name"
    status=1
    continue
  fi
  hex_name=$(printf '%s' "$name" | od -An -tx1 | tr -d ' \n' | tr a-f A-F)
  sqlite3 -readonly "$work/registrations.sqlite" \
    "SELECT packet || ' ' || position || ' ' || hex(tag) || ' ' || hex(value) FROM records
     WHERE registration_id = (SELECT registration_id FROM records
                              WHERE packet = 2 AND tag = CAST('LNAM' AS BLOB)
                                AND hex(value) = '$hex_name')
     ORDER BY packet, position;" >"$work/$name.stored" || status=1
  if cmp -s "$work/evidence/$name.records" "$work/$name.stored"; then
    echo "$name: stored byte for byte ($(wc -l <"$work/$name.stored") records)"
  else
    echo "$name: the service stored other records than were sent"
    diff "$work/evidence/$name.records" "$work/$name.stored"
    status=1
  fi
done
[ "$status" -eq 0 ] || { echo "--- service log"; cat "$work/service.log"; echo "--- emulator log"; cat "$work/emulator.log"; }
exit "$status"
