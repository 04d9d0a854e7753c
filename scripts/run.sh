#!/usr/bin/env bash
# scripts/run.sh [--modem-emulator] [--scripts DIR] [--store FILE|URL]:
# builds the kit and starts the registration wizard with a registration
# service of its own on the loopback address, so a modem registration goes
# through on any machine (scripts/with-service.sh says how, and in which
# order options and settings count). When the wizard ends, the service
# ends too.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: scripts/run.sh [--modem-emulator] [--scripts DIR] [--store FILE|URL]
Builds the kit and starts the wizard (build/bin/Velko) with a registration
service of its own; --modem-emulator, --scripts and --store are the service's
(scripts/with-service.sh).

EOF
  "$(dirname "$0")/with-service.sh" --help | sed -n '/^Where things come from/,$p'
}

# The options before anything is built; paths as the caller gave them,
# made absolute since the build runs from the checkout.
run_options=()
while [ $# -gt 0 ]; do
  case $1 in
    --help | -h)
      usage
      exit 0
      ;;
    --modem-emulator)
      run_options+=("$1")
      shift
      ;;
    --scripts | --store)
      if [ $# -lt 2 ] || [ -z "$2" ]; then
        echo "$0: $1 needs a value (see --help)" >&2
        exit 2
      fi
      value=$2
      # A PostgreSQL address or an sqlite: one stays as written.
      case $value in
        /* | *:*) ;;
        *) value=$PWD/$value ;;
      esac
      run_options+=("$1" "$value")
      shift 2
      ;;
    *)
      echo "$0: unknown option $1 (see --help)" >&2
      exit 2
      ;;
  esac
done

cd "$(dirname "$0")/.."
scripts/deps.sh run
scripts/build.sh build -DVELKO_TESTS=OFF
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: run this on a desktop, or under xvfb-run." >&2
  exit 1
fi
exec scripts/with-service.sh "${run_options[@]}" build build/bin/Velko
