#!/usr/bin/env bash
# scripts/run.sh [--modem-emulator]: builds the kit and starts the
# registration wizard with a registration service of its own on the
# loopback address, so a modem registration goes through on any machine
# (scripts/with-service.sh says how). When the wizard ends, the service
# ends too.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
scripts/build.sh build -DVELKO_TESTS=OFF
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: run this on a desktop, or under xvfb-run." >&2
  exit 1
fi
line=()
if [ "${1:-}" = --modem-emulator ]; then
  line=(--modem-emulator)
  shift
fi
exec scripts/with-service.sh "${line[@]}" build build/bin/Velko "$@"
