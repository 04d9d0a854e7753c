#!/usr/bin/env bash
# scripts/deps.sh [run|test]: installs the Debian packages that building and
# running the programs need ("run", the default) or, with "test", those and
# everything the tests use; only what is missing is installed.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libsqlite3-dev libpq-dev libcli11-dev nlohmann-json3-dev
  fonts-dejavu-core help2man
)
if [ "${1:-run}" = test ]; then
  packages+=(
    libgtest-dev libgmock-dev
    clang libclang-rt-14-dev
    msmtp python3-aiosmtpd
    poppler-utils cups printer-driver-cups-pdf
    lrzsz time
    postgresql systemd
    lintian desktop-file-utils bash-completion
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
