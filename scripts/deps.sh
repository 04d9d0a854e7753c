#!/usr/bin/env bash
# scripts/deps.sh [run|test]: installs the Debian packages that building and
# running the programs need ("run", the default) or, with "test", those and
# everything the tests use; only what is missing is installed.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libsqlite3-dev libpq-dev libcli11-dev libgmime-3.0-dev
  fonts-dejavu-core qt6-translations-l10n
)
if [ "${1:-run}" = test ]; then
  packages+=(
    libgtest-dev libgmock-dev
    clang libclang-rt-14-dev
    msmtp python3-aiosmtpd
    poppler-utils cups printer-driver-cups-pdf
    lrzsz time
    postgresql systemd
    xvfb xdotool tesseract-ocr tesseract-ocr-eng libxcb1-dev
    at-spi2-core python3-pyatspi dbus gettext
  )
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
