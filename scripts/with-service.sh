#!/usr/bin/env bash
# scripts/with-service.sh [--modem-emulator] [--scripts DIR] [--store FILE|URL]
#                         BUILD_DIR PROGRAM [ARGS...]
#
# Runs PROGRAM (the wizard, for scripts/run.sh) with a registration service
# of its own: velko-service from BUILD_DIR/bin listening on the loopback
# address (a free port). PROGRAM and the service read one settings file
# made for the run (VELKO_SETTINGS): the user's own settings file (the one
# the programs would read; it is never changed) followed by the lines this
# run adds, which win:
#   - the toll-free and direct-dial numbers routed to the service over TCP
#     through the telephony provider, on a line without a modem;
#   - or, with --modem-emulator, the modem emulator on a pseudo-terminal as
#     the modem, carrying each call it connects to the service, so the
#     kit's serial path is used as with a real modem.
# The user's lines that would take the call elsewhere or give the service
# other ways in (Telephony.Route.*, Telephony.ModemDevice, Service.Listen,
# Service.Serial, Service.Stdio) are set aside in the run's copy. Where the
# reply scripts and the store come from is the service's own order: the
# options here, else the user's Service.Scripts and Service.Store, else the
# built-in defaults. At start a few lines say where each came from; when
# PROGRAM ends, the service (and the emulator) end too and the service's
# log is shown. The exit status is PROGRAM's.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: scripts/with-service.sh [--modem-emulator] [--scripts DIR] [--store FILE|URL]
                               BUILD_DIR PROGRAM [ARGS...]
Runs PROGRAM with a registration service of its own (BUILD_DIR/bin/velko-service)
on the loopback address, and a settings file made for the run.

  --modem-emulator   the call goes through the modem emulator as the modem
                     (the kit's serial path); else over TCP
  --scripts DIR      the service's reply scripts
  --store FILE|URL   the service's store of registrations
  --help             show this text

Where things come from, the first that gives one wins:
  reply scripts   --scripts; Service.Scripts in your settings file; the scripts
                  installed with the service (BUILD_DIR/share/velko-service/scripts)
  store           --store; Service.Store in your settings file;
                  $XDG_DATA_HOME/Ravencroft/registrations.sqlite
  the call        this run's lines, always: the toll-free and direct-dial numbers
                  routed to the service over TCP, or the modem emulator as the
                  modem; Telephony.Route.* and Telephony.ModemDevice of your
                  settings file are set aside for the run, and so are
                  Service.Listen, Service.Serial and Service.Stdio (the run's
                  service takes calls on its loopback port only)
  everything else your settings file ("velko-tool settings --file" names it),
                  else the built-in defaults
Your settings file is never changed.
EOF
}

line=tcp
service_options=()
while [ $# -gt 0 ]; do
  case $1 in
    --help | -h)
      usage
      exit 0
      ;;
    --modem-emulator)
      line=emulator
      shift
      ;;
    --scripts | --store)
      if [ $# -lt 2 ] || [ -z "$2" ]; then
        echo "$0: $1 needs a value (see --help)" >&2
        exit 2
      fi
      service_options+=("$1" "$2")
      shift 2
      ;;
    --)
      shift
      break
      ;;
    -*)
      echo "$0: unknown option $1 (see --help)" >&2
      exit 2
      ;;
    *) break ;;
  esac
done
if [ $# -lt 2 ]; then
  usage >&2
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

# The run's settings file: the user's lines first, with the ones this run
# must decide put out of the way (commented, so the file shows them), then
# the run's own lines. It may hold the user's secrets: only the user reads it.
settings=$work/velko.conf
user_settings=$("$bin/velko-tool" settings --file)
set_aside='^[[:space:]]*(Telephony\.Route\.[^=]*|Telephony\.ModemDevice|Service\.Listen|Service\.Serial|Service\.Stdio)[[:space:]]*='
(umask 077 && : >"$settings")
{
  echo "# Made by $0 for one run."
  if [ -n "$user_settings" ]; then
    echo "# The user's settings, from $user_settings:"
    sed -E "s/$set_aside/# set aside for this run: &/" "$user_settings"
    echo
  fi
} >>"$settings"
aside=$(sed -nE "s/^# set aside for this run: [[:space:]]*([^=]*[^=[:space:]])[[:space:]]*=.*/\1/p" \
  "$settings" | sort -u | paste -sd, - | sed 's/,/, /g')

# The log is there before the service starts, so reading it never fails.
: >"$work/service.log"
VELKO_SETTINGS=$settings "$bin/velko-service" --listen 127.0.0.1:0 --log-format time "${service_options[@]}" \
  2>"$work/service.log" &
service_pid=$!

# The service says where it listens once it is ready (its log lines start
# with their time and level).
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^.* velko-service: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/service.log")
  [ -n "$port" ] && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "$0: the registration service did not start" >&2
  exit 1
fi

{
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
    route="every number through the modem emulator on $work/modem"
  else
    echo "Telephony.ModemDevice="
    numbers=
    while IFS= read -r setting; do
      echo "Telephony.Route.${setting#*=}=127.0.0.1:$port"
      numbers=${numbers:+$numbers and }${setting#*=}
    done < <(VELKO_SETTINGS=$settings "$bin/velko-tool" settings TollFreeNumber DirectDialNumber)
    route="$numbers over TCP to 127.0.0.1:$port"
  fi
} >>"$settings"

# Where each thing came from, in the service's words, with the user's file
# named in place of the run's copy of it.
said() {
  local text
  text=$(sed -n "s/^[^ ]* [a-z]* velko-service: $1//p" "$work/service.log" | head -n 1)
  printf '%s\n' "${text/"the settings file $settings "/"your settings file $user_settings "}"
}
scripts=$(said '[0-9]* reply scripts from ')
[ -n "$scripts" ] || scripts="$(said 'no reply scripts in ' | sed 's/:.*//') (none there)"
{
  echo "Registration service on 127.0.0.1:$port"
  echo "  scripts $scripts, from $(said 'scripts from ')"
  echo "  store $(said 'registrations kept in '), from $(said 'store from ')"
  echo "  route $route, from this run"
  if [ -n "$aside" ]; then echo "  set aside from your settings for this run: $aside"; fi
} >&2
status=0
VELKO_SETTINGS=$settings "$@" || status=$?
exit "$status"
