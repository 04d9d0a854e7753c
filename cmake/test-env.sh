#!/bin/sh
# Runs a test program with the offscreen Qt platform and a private home and
# XDG tree, so no test ever touches the real home folder.
# Usage: test-env.sh ROOT PROGRAM [ARGS...]
root=$1; shift
# Each test case gets its own tree, so cases may run in parallel.
for arg in "$@"; do
  case $arg in --gtest_filter=*) root="$root/$(printf '%s' "${arg#--gtest_filter=}" | tr -c 'A-Za-z0-9._-' '_')" ;; esac
done
rm -rf "$root/config" "$root/data" "$root/home" "$root/cache" "$root/run" "$root/tmp"
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/run" "$root/tmp"
chmod 700 "$root/run"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data"
export XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/run"
export QT_QPA_PLATFORM=offscreen
# English, whatever the machine's locale: a case that wants another
# language asks for it.
export LANG=C.UTF-8
unset LC_ALL LC_MESSAGES LANGUAGE
# GoogleTest's TempDir() and mkstemp-style helpers stay inside the case's tree.
export TEST_TMPDIR="$root/tmp/" TMPDIR="$root/tmp"
# Sanitizer builds: ignore leaks inside system libraries Qt starts.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# GCC 12's sanitizer runtime takes a dynamic TLS block whose address falls
# at a certain offset in its page for an old glibc's, with a header before
# it, and the leak check at exit then dies reading a range that is none
# (when a block lands there depends on the program's layout). The glibc
# here has no such header, so the interceptor is off.
export ASAN_OPTIONS="intercept_tls_get_addr=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
unset VELKO_SETTINGS
exec "$@"
