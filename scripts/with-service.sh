#!/usr/bin/env bash
# scripts/with-service.sh [--modem-emulator] BUILD_DIR PROGRAM [ARGS...]
#
# Runs PROGRAM (the wizard, for scripts/run.sh) with a registration service
# of its own: velko-service from BUILD_DIR/bin listening on the loopback
# address (a free port), keeping its registrations in its SQLite store
# below the user's data folder and answering with the shipped reply
# scripts. PROGRAM gets VELKO_SETTINGS naming a settings file made for the
# run: the user's own settings file (the one the programs would read; it
# is never changed) followed by the lines this run adds, which win:
#   - the toll-free and direct-dial numbers routed to the service over TCP
#     through the telephony provider, on a line without a modem;
#   - or, with --modem-emulator, the modem emulator on a pseudo-terminal as
#     the modem, carrying each call it connects to the service, so the
#     kit's serial path is used as with a real modem.
# When PROGRAM ends, the service (and the emulator) end too; the service's
# log is shown then. The exit status is PROGRAM's.
set -euo pipefail

line=tcp
if [ "${1:-}" = --modem-emulator ]; then
  line=emulator
  shift
fi
if [ $# -lt 2 ]; then
  echo "usage: $0 [--modem-emulator] BUILD_DIR PROGRAM [ARGS...]" >&2
  exit 2
fi
bin=$1/bin
shift

work=$(mktemp -d "${TMPDIR:-/tmp}/velko-run.XXXXXX")
service_pid=
emulator_pid=
finish() {
  if [ -n "$emulator_pid" ]; then kill "$emulator_pid" 2>/dev/null || true; fi
  if [ -n "$service_pid" ]; then
    # SIGTERM lets a call in progress finish.
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  if [ -n "$emulator_pid" ]; then wait "$emulator_pid" 2>/dev/null || true; fi
  if [ -s "$work/service.log" ]; then cat "$work/service.log" >&2; fi
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The kit's data folder by the programs' own rules: an XDG value or a HOME
# that is not an absolute path is ignored, and without HOME the password
# database names the home.
home=${HOME:-}
if [ "${home#/}" = "$home" ]; then
  home=$(getent passwd "$(id -u)" | cut -d: -f6) || home=
  if [ "${home#/}" = "$home" ] || [ ! -d "$home" ]; then home=; fi
fi
data_home=${XDG_DATA_HOME:-}
[ "${data_home#/}" != "$data_home" ] || data_home=${home:+$home/.local/share}
if [ -z "$data_home" ]; then
  echo "$0: there is no home folder for this user; set HOME (or XDG_DATA_HOME) to a folder" >&2
  exit 1
fi
data=$data_home/Ravencroft
mkdir -p "$data"
store=$data/registrations.sqlite
"$bin/velko-service" --listen 127.0.0.1:0 --store "$store" \
  --scripts "$bin/../share/velko-service/scripts" 2>"$work/service.log" &
service_pid=$!

# The service says where it listens once it is ready.
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^velko-service: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/service.log")
  [ -n "$port" ] && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "$0: the registration service did not start" >&2
  exit 1
fi

settings=$work/velko.conf
user_settings=$("$bin/velko-tool" settings --file)
{
  echo "# Made by $0 for one run."
  if [ -n "$user_settings" ]; then
    echo "# The user's settings, from $user_settings:"
    cat "$user_settings"
    echo
  fi
  echo "# This run's line to its registration service:"
  if [ "$line" = emulator ]; then
    "$bin/modem-emulator" --link "$work/modem" --bridge-tcp "127.0.0.1:$port" \
      --exit-with-parent >/dev/null 2>"$work/emulator.log" &
    emulator_pid=$!
    for _ in $(seq 100); do
      [ -e "$work/modem" ] && break
      sleep 0.05
    done
    if [ ! -e "$work/modem" ]; then
      echo "$0: the modem emulator did not start" >&2
      cat "$work/emulator.log" >&2
      exit 1
    fi
    echo "Telephony.ModemDevice=$work/modem"
  else
    echo "Telephony.ModemDevice="
    "$bin/velko-tool" settings TollFreeNumber DirectDialNumber | while IFS= read -r setting; do
      echo "Telephony.Route.${setting#*=}=127.0.0.1:$port"
    done
  fi
} >"$settings"

echo "Registration service on 127.0.0.1:$port, store $store" >&2
status=0
VELKO_SETTINGS=$settings "$@" || status=$?
exit "$status"
