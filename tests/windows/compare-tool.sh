#!/usr/bin/env bash
# velko-tool.exe under Wine against the Linux velko-tool on the same inputs:
# "packet", "dat", "reminders" and "settings" print the same bytes, say the
# same on standard error and end with the same status, and "scramble"
# writes the same settings file. The inputs are the kept fuzz inputs of
# those readers (the first of each folder by name) and a few made here;
# "scramble" also through a link, into a file with a second name, and into
# private and shared files.
# Usage: compare-tool.sh SOURCE_DIR LINUX_TOOL WINDOWS_TOOL WINE_COMMAND...
set -u
source_dir=$1 linux_tool=$2 windows_tool=$3
shift 3
wine=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"; "${wine[@]}" reg delete "HKCU\\Software\\Ravencroft\\Tallyburn" /f >/dev/null 2>&1' EXIT
# Times print as local times: both tools take the zone of this environment
# (Wine's server, started in it, as well).
mkdir -p "$work/home/config/Ravencroft" "$work/home/data"
failures=0 compared=0
sample=${VELKO_COMPARE_SAMPLE:-40}

# run_pair NAME DIR ARGS...: both tools in folder DIR, their output kept
# as $work/NAME.{linux,windows}[.err] with the exit status last.
run_pair() {
  local name=$1 dir=$2
  shift 2
  (cd "$dir" && HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" \
     XDG_DATA_HOME="$work/home/data" "$linux_tool" "$@" \
     >"$work/$name.linux" 2>"$work/$name.linux.err" <"$work/stdin"
   echo "exit $?" >>"$work/$name.linux")
  (cd "$dir" && "${wine[@]}" "$windows_tool" "$@" \
     >"$work/$name.windows" 2>"$work/$name.windows.err" <"$work/stdin"
   echo "exit $?" >>"$work/$name.windows")
}

# compare NAME [--stdout-from N]: the two runs' output the same.
compare() {
  local name=$1 from=${2:-1}
  compared=$((compared + 1))
  if ! cmp -s <(tail -n +"$from" "$work/$name.linux") <(tail -n +"$from" "$work/$name.windows") ||
     ! cmp -s "$work/$name.linux.err" "$work/$name.windows.err"; then
    failures=$((failures + 1))
    echo "DIFFERS: $name"
    diff "$work/$name.linux" "$work/$name.windows" | head -20
    diff "$work/$name.linux.err" "$work/$name.windows.err" | head -10
  fi
}

: >"$work/stdin"
for kind in record:packet data_file:dat; do
  folder=$source_dir/tests/data/fuzz/${kind%%:*} command=${kind#*:}
  for input in $(ls "$folder" | head -n "$sample"); do
    run_pair "$command-$input" "$folder" "$command" "$input"
    compare "$command-$input"
  done
done
# A missing file and a folder are refused alike.
run_pair dat-missing "$work" dat no-such-file
compare dat-missing
run_pair packet-folder "$source_dir/tests/data" packet fuzz
compare packet-folder

# Stored reminders: the same value in each system's store. The first line
# names the store, which differs (a file, a registry key).
for input in $(ls "$source_dir/tests/data/fuzz/reminders" | head -n "$sample"); do
  hex=$(od -An -v -tx1 "$source_dir/tests/data/fuzz/reminders/$input" | tr -d ' \n')
  [ -n "$hex" ] || continue
  printf '[RegReminders]\nSchedules=hex:%s\nTestVals=text:0 0 5\n' "$hex" \
    >"$work/home/config/Ravencroft/Tallyburn.profile"
  "${wine[@]}" reg add 'HKCU\Software\Ravencroft\Tallyburn\RegReminders' /v Schedules \
    /t REG_BINARY /d "$hex" /f >/dev/null 2>&1
  "${wine[@]}" reg add 'HKCU\Software\Ravencroft\Tallyburn\RegReminders' /v TestVals \
    /t REG_SZ /d '0 0 5' /f >/dev/null 2>&1
  run_pair "reminders-$input" "$work" reminders
  compare "reminders-$input" 2
done

# Settings files: what the programs see of every name.
names=(TollFreeNumber DirectDialNumber RegistrationPostalAddress NetworkUserId NetworkLoginEnabled
       RegistrationFaxNumbers OrderWebAddress)
for input in $(ls "$source_dir/tests/data/fuzz/settings" | head -n "$sample"); do
  cp "$source_dir/tests/data/fuzz/settings/$input" "$work/velko.conf"
  VELKO_SETTINGS=velko.conf run_pair "settings-$input" "$work" settings "${names[@]}"
  compare "settings-$input"
done

# Scrambling a secret into a settings file writes the same file.
printf 'TollFreeNumber=1-800-555-0142\r\nNetworkScramblingKey=qzkvmrtw\n# kept\n' >"$work/base.conf"
printf 'user-17\n' >"$work/stdin"
for system in linux windows; do cp "$work/base.conf" "$work/$system.conf"; done
(cd "$work" && HOME="$work/home" "$linux_tool" scramble NetworkUserId linux.conf \
   <"$work/stdin" >/dev/null 2>&1)
(cd "$work" && "${wine[@]}" "$windows_tool" scramble NetworkUserId windows.conf \
   <"$work/stdin" >/dev/null 2>&1)
compared=$((compared + 1))
if ! cmp -s "$work/linux.conf" "$work/windows.conf" || cmp -s "$work/base.conf" "$work/linux.conf"; then
  failures=$((failures + 1))
  echo "DIFFERS: scramble"
  diff "$work/linux.conf" "$work/windows.conf"
fi

# What the settings file may be when a secret is scrambled into it, the
# same on both systems: a private file stays private; one that others may
# read is written and warned about; a symbolic link into another folder is
# written through and stays a link; a file with a second name (a hard
# link) is refused with the same words, both names as they were. Each
# system's tool runs in a folder of its own with the same names in it, so
# what the tools say is the same.
# scramble_case NAME SETUP: SETUP runs (in each folder, base.conf beside it)
# before each tool scrambles NetworkUserId into conf/velko.conf.
scramble_case() {
  local name=$1 setup=$2 system
  for system in linux windows; do
    rm -rf "${work:?}/$name-$system"
    mkdir -p "$work/$name-$system/conf" "$work/$name-$system/elsewhere"
    cp "$work/base.conf" "$work/$name-$system/base.conf"
    (cd "$work/$name-$system" && eval "$setup")
  done
  (cd "$work/$name-linux/conf" && HOME="$work/home" "$linux_tool" scramble NetworkUserId velko.conf \
     <"$work/stdin" >"$work/$name.linux" 2>"$work/$name.linux.err"
   echo "exit $?" >>"$work/$name.linux")
  (cd "$work/$name-windows/conf" && "${wine[@]}" "$windows_tool" scramble NetworkUserId velko.conf \
     <"$work/stdin" >"$work/$name.windows" 2>"$work/$name.windows.err"
   echo "exit $?" >>"$work/$name.windows")
}

# check NAME WHAT CONDITION: one more comparison, failed unless CONDITION holds.
check() {
  compared=$((compared + 1))
  if ! eval "$3"; then
    failures=$((failures + 1))
    echo "DIFFERS: $1: $2"
  fi
}

# Whether anyone may read a file: its read bit for others, which Wine
# shows a Windows program as a permission for everyone in the file's
# access list. (Its group's bits it shows as nothing, and gives a new file
# made with an access list group bits of its own.)
readable_by_anyone() { [ $((8#$(stat -c %a "$1") & 8#004)) -ne 0 ]; }

for mode in 600 644; do
  scramble_case "scramble-$mode" "cp base.conf conf/velko.conf && chmod $mode conf/velko.conf"
  compare "scramble-$mode"
  check "scramble-$mode" "the same file, changed" \
    'cmp -s "$work/scramble-$mode-linux/conf/velko.conf" "$work/scramble-$mode-windows/conf/velko.conf" &&
     ! cmp -s "$work/base.conf" "$work/scramble-$mode-windows/conf/velko.conf"'
  for system in linux windows; do
    if [ "$mode" = 600 ]; then
      check "scramble-$mode" "$system: anyone may read it now" \
        '! readable_by_anyone "$work/scramble-$mode-$system/conf/velko.conf"'
    else
      check "scramble-$mode" "$system: not everyone may read it any more" \
        'readable_by_anyone "$work/scramble-$mode-$system/conf/velko.conf"'
    fi
  done
done
check scramble-644 "no warning that others can read it" \
  'grep -q "warning: other users can read velko.conf" "$work/scramble-644.windows.err"'

scramble_case scramble-link \
  "cp base.conf elsewhere/velko.conf && chmod 600 elsewhere/velko.conf &&
   ln -s ../elsewhere/velko.conf conf/velko.conf"
# What they print names the target in each system's form; the rest is the same.
for system in linux windows; do
  check scramble-link "$system: not written through the link" \
    'grep -q "^NetworkUserId written to .*velko.conf (linked from velko.conf), scrambled$" \
       "$work/scramble-link.$system" &&
     [ "$(tail -n 1 "$work/scramble-link.$system")" = "exit 0" ] &&
     [ -L "$work/scramble-link-$system/conf/velko.conf" ] &&
     [ "$(ls -A "$work/scramble-link-$system/conf")" = velko.conf ] &&
     [ "$(ls -A "$work/scramble-link-$system/elsewhere")" = velko.conf ] &&
     ! readable_by_anyone "$work/scramble-link-$system/elsewhere/velko.conf"'
done
check scramble-link "the same file, changed" \
  'cmp -s "$work/scramble-link-linux/elsewhere/velko.conf" \
          "$work/scramble-link-windows/elsewhere/velko.conf" &&
   ! cmp -s "$work/base.conf" "$work/scramble-link-windows/elsewhere/velko.conf" &&
   cmp -s "$work/scramble-link.linux.err" "$work/scramble-link.windows.err"'

scramble_case scramble-hard-link "cp base.conf conf/velko.conf && ln conf/velko.conf elsewhere/second.conf"
compare scramble-hard-link
for system in linux windows; do
  check scramble-hard-link "$system: not refused as a file of two names" \
    'grep -q "it has 2 hard links" "$work/scramble-hard-link.$system.err" &&
     [ "$(tail -n 1 "$work/scramble-hard-link.$system")" != "exit 0" ] &&
     cmp -s "$work/base.conf" "$work/scramble-hard-link-$system/conf/velko.conf" &&
     cmp -s "$work/base.conf" "$work/scramble-hard-link-$system/elsewhere/second.conf"'
done

echo "$((compared - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
