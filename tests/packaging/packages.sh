#!/usr/bin/env bash
# packages.sh BUILD MODE: the two Debian packages of the build folder BUILD,
# made by CPack into a temporary folder.
#   lintian  lintian finds no error in either (its warnings are printed).
#   install  (root only) dpkg -i both, runs every program from its installed
#            place, then dpkg --purge both and checks that nothing of them
#            is left. The purge runs however the test ends, and a machine
#            that has either package installed already is left alone.
set -euo pipefail
build=$1 mode=$2
skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

make_packages() {
  cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
  buyer=$(ls "$work"/packages/velko_*.deb)
  maker=$(ls "$work"/packages/velko-service_*.deb)
}

if [ "$mode" = lintian ]; then
  command -v lintian >/dev/null || skip "lintian is not installed (scripts/deps.sh test installs it)"
  make_packages
  lintian --tag-display-limit 0 "$buyer" "$maker" >"$work/lintian.log" 2>&1 || true
  cat "$work/lintian.log"
  if grep -q '^E: ' "$work/lintian.log"; then fail "lintian found errors"; fi
  echo "lintian: no errors in $(basename "$buyer") and $(basename "$maker")"
  exit 0
fi

[ "$mode" = install ] || fail "mode is lintian or install, not $mode"
[ "$(id -u)" -eq 0 ] || skip "installing packages needs root"
for package in velko velko-service; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
    skip "$package is installed on this machine; the test leaves it alone"
  fi
done
exec 9>/run/lock/velko-package-test.lock
flock -n 9 || skip "another run of this test is installing the packages"
user_before=$(getent passwd velko-service || true)
make_packages

# Whatever happens from here on, the machine ends as it was.
cleanup() {
  dpkg --purge velko velko-service >>"$work/purge.log" 2>&1 || true
  if [ -z "$user_before" ] && getent passwd velko-service >/dev/null; then
    userdel velko-service >/dev/null 2>&1 || true
    getent group velko-service >/dev/null && groupdel velko-service >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
timeout 120 dpkg -i "$buyer" "$maker" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "dpkg -i"; }
dpkg -L velko velko-service | sort -u >"$work/files"

# Each program from its installed place, with a home and settings of its own.
home="$work/home"
mkdir -p "$home"
run() {
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" QT_QPA_PLATFORM=offscreen timeout 20 "$@"
}
expect_first_line() {
  local program=$1 line=$2 got
  got=$(run "$program" --version) || fail "$program --version failed"
  got=${got%%$'\n'*}
  [ "$got" = "$line" ] || fail "$program --version says '$got', not '$line'"
}
version=$(dpkg-query -W -f='${Version}' velko)
for package in velko velko-service; do
  summary=$(dpkg-query -W -f='${Description}' "$package" | head -1)
  case $summary in
    *";"* | "") fail "$package: the description's summary is '$summary'" ;;
  esac
done
expect_first_line /usr/bin/Velko "Velko $version"
expect_first_line /usr/bin/Pricenote "Pricenote $version"
expect_first_line /usr/libexec/velko/VelkoScheduler "VelkoScheduler $version"
expect_first_line /usr/bin/velko-tool "velko-tool $version"
expect_first_line /usr/sbin/velko-service "velko-service $version"
expect_first_line /usr/sbin/velko-console "velko-console $version"
expect_first_line /usr/sbin/velko-paper-intake "velko-paper-intake $version"
for program in /usr/bin/Velko /usr/bin/Pricenote /usr/libexec/velko/VelkoScheduler \
               /usr/bin/velko-tool /usr/sbin/velko-service /usr/sbin/velko-console \
               /usr/sbin/velko-paper-intake; do
  # The whole text first: grep -q ending early would break a long text's
  # pipe, and the pipeline fail with it.
  out=$(run "$program" --help) || fail "$program --help failed"
  grep -q '^Usage: ' <<<"$out" || fail "$program --help shows no usage"
done
out=$(run /usr/bin/velko-tool registrations --help) || fail "velko-tool registrations --help failed"
grep -q -- '--since' <<<"$out" ||
  fail "velko-tool registrations --help names no --since"
[ "$(run /usr/bin/velko-tool settings TollFreeNumber)" = "TollFreeNumber=1-800-555-0142" ] ||
  fail "velko-tool settings"
[ -x /usr/lib/velko/libvelko-tapi.so ] || [ -f /usr/lib/velko/libvelko-tapi.so ] ||
  fail "no telephony provider in /usr/lib/velko"

# The service answers from its installed place with its installed scripts.
env -i PATH=/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$home/.local/share" \
  /usr/sbin/velko-service --listen 127.0.0.1:0 --store "$work/registrations.sqlite" \
  2>"$work/service.log" &
service=$!
for _ in $(seq 50); do grep -q 'listening' "$work/service.log" && break; sleep 0.1; done
kill -TERM "$service" 2>/dev/null || true
wait "$service" || fail "velko-service ended with $?: $(cat "$work/service.log")"
grep -q 'listening' "$work/service.log" || fail "velko-service did not listen: $(cat "$work/service.log")"
grep -q ' reply scripts from /usr/sbin/../share/velko-service/scripts$' "$work/service.log" ||
  fail "velko-service took no installed scripts: $(cat "$work/service.log")"

# The console reads the store the service made, and finds the installed
# scripts from its own place.
env -i PATH=/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$home/.local/share" \
  /usr/sbin/velko-console --port 0 --store "$work/registrations.sqlite" \
  --console-store "$work/console.sqlite" 2>"$work/console.log" &
console=$!
for _ in $(seq 50); do grep -q 'listening' "$work/console.log" && break; sleep 0.1; done
kill -TERM "$console" 2>/dev/null || true
wait "$console" || fail "velko-console ended with $?: $(cat "$work/console.log")"
grep -q 'scripts: /usr/sbin/../share/velko-service/scripts)$' "$work/console.log" ||
  fail "velko-console did not listen with the installed scripts: $(cat "$work/console.log")"

# The system's part: the user, the unit on the installed program, the
# settings file and the maker's scripts folder.
getent passwd velko-service >/dev/null || fail "no system user velko-service"
grep -q '^ExecStart=/usr/sbin/velko-service ' /lib/systemd/system/velko-service@.service ||
  fail "the unit does not start /usr/sbin/velko-service"
if command -v systemd-analyze >/dev/null; then
  cp /lib/systemd/system/velko-service@.service "$work/velko-service@1.service"
  out=$(systemd-analyze verify --man=no "$work/velko-service@1.service" 2>&1) ||
    fail "systemd-analyze verify: $out"
fi
[ "$(stat -c %a /etc/velko-service/velko.conf)" = 600 ] || fail "velko.conf is not mode 0600"
[ -d /etc/velko-service/scripts ] || fail "no /etc/velko-service/scripts"
for page in man1/Velko.1 man1/Pricenote.1 man1/velko-tool.1 man8/velko-service.8 \
            man8/velko-console.8 man8/velko-paper-intake.8 man5/velko.conf.5; do
  [ -f "/usr/share/man/$page.gz" ] || fail "no manual page $page"
done
out=$(zcat /usr/share/man/man1/velko-tool.1.gz) || fail "velko-tool(1) cannot be read"
grep -q 'registrations' <<<"$out" ||
  fail "velko-tool(1) does not hold the commands' help"
if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate /usr/share/applications/velko.desktop \
    /usr/share/applications/pricenote.desktop 2>&1) || fail "desktop-file-validate: $out"
fi

# Purged, nothing of them is left; the system user stays, as Debian keeps
# system users.
timeout 120 dpkg --purge velko velko-service >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log"; fail "dpkg --purge"; }
left=""
while read -r path; do
  [ -e "$path" ] || continue
  [ -d "$path" ] && [ -n "$(ls -A "$path")" ] && continue  # a shared folder, such as /usr/bin
  left="$left $path"
done <"$work/files"
for path in /etc/velko-service /var/lib/velko-service /usr/lib/velko /usr/libexec/velko \
            /usr/share/velko-service /usr/share/doc/velko /usr/share/doc/velko-service; do
  [ -e "$path" ] && left="$left $path"
done
[ -z "$left" ] || fail "left after the purge:$left"
getent passwd velko-service >/dev/null || fail "the purge removed the system user"
echo "installed, ran and purged $(basename "$buyer") and $(basename "$maker")"
