#!/usr/bin/env bash
# Builds the kit and starts the registration wizard on its embedded defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
scripts/build.sh build -DVELKO_TESTS=OFF
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: run this on a desktop, or under xvfb-run." >&2
  exit 1
fi
exec build/bin/Velko "$@"
