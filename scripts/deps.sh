#!/usr/bin/env bash
# scripts/deps.sh [run|test|windows]: installs the Debian packages that
# building and running the programs need ("run", the default) or, with
# "test", those and everything the tests use (the Windows builds' too);
# "windows" installs the cross compilers and Wine alone. Only what is
# missing is installed.
set -euo pipefail
# The Windows builds: mingw-w64 with the posix thread model (std::thread
# and std::mutex need it with g++ 12), GoogleTest's sources to build with
# it, and Wine to run the tests (wine32 is an i386 package), with Xvfb as
# the display of the tests with windows; sqlite3 reads what the Linux
# service stored of the Windows programs' registrations; CLI11's headers
# (velko-tool's command line) serve both builds.
windows=(
  mingw-w64 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  googletest wine wine64 wine32:i386 sqlite3 xvfb libcli11-dev
)
packages=(
  build-essential cmake ninja-build pkg-config
  libsystemd-dev libcpp-httplib-dev libssl-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libsqlite3-dev libpq-dev libcli11-dev libgmime-3.0-dev
  libcpp-httplib-dev libsodium-dev nlohmann-json3-dev
  fonts-dejavu-core help2man qt6-translations-l10n
  libtesseract-dev libleptonica-dev tesseract-ocr-eng tesseract-ocr-script-latn
  libzbar-dev libqrencode-dev libfreetype-dev zlib1g-dev poppler-utils
)
if [ "${1:-run}" = test ]; then
  packages+=(
    libgtest-dev libgmock-dev
    clang libclang-rt-14-dev
    msmtp python3-aiosmtpd
    cups printer-driver-cups-pdf
    lrzsz time
    postgresql systemd
    lintian desktop-file-utils bash-completion
    logrotate python3-prometheus-client
    xvfb xdotool tesseract-ocr tesseract-ocr-eng libxcb1-dev
    at-spi2-core python3-pyatspi dbus gettext
    chromium chromium-driver python3-selenium
    "${windows[@]}"
  )
fi
if [ "${1:-run}" = windows ]; then
  packages=(cmake ninja-build "${windows[@]}")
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
# wine32 comes from the i386 architecture, which dpkg must know first.
case " ${missing[*]} " in
  *:i386*) dpkg --print-foreign-architectures | grep -qx i386 ||
             "${sudo[@]}" dpkg --add-architecture i386 ;;
esac
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
