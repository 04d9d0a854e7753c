#!/usr/bin/env bash
# tools/draw-reply-examples.sh [BUILD_DIR]: the pictures of the worked
# examples of doc/reply-scripts.md. Each example fenced as
#   ```reply picture=NAME.png
# is drawn with BUILD_DIR/bin/velko-render --reply (default build/) into
# doc/NAME.png: the page the wizard stays open on after that reply. The
# pictures are committed; run this again after changing an example.
#
# The programs run in a home of their own, so neither your settings nor
# your saved answers get into the pictures, and nothing of yours changes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
render=$build/bin/velko-render
if [ ! -x "$render" ]; then
  echo "$0: no $render: build first (scripts/build.sh $build)" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/velko-reply-pictures.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=offscreen
unset VELKO_SETTINGS XDG_DOCUMENTS_DIR
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# Each picture's example into $work/NAME.reply; the pictures, one a line.
pictures=$(awk -v dir="$work" '
  inside && /^```/ { inside = 0; close(out); next }
  inside { print > out; next }
  /^```reply / && match($0, /picture=[^ ]+/) {
    picture = substr($0, RSTART + 8, RLENGTH - 8)
    stem = picture
    sub(/\.png$/, "", stem)
    out = dir "/" stem ".reply"
    printf "" > out
    inside = 1
    print picture
  }' doc/reply-scripts.md)
if [ -z "$pictures" ]; then
  echo "$0: doc/reply-scripts.md has no example with a picture" >&2
  exit 1
fi
while IFS= read -r picture; do
  "$render" --reply "$work/${picture%.png}.reply" "doc/$picture"
done <<<"$pictures"
