#!/bin/sh
# replay-check.sh REPLAY DIR: the replay driver passes a corpus of good
# inputs, fails on a corpus holding one its target gets wrong (naming that
# file), and fails on an empty or missing corpus.
replay=$1 dir=$2
rm -rf "$dir" && mkdir -p "$dir/good" "$dir/bad" "$dir/empty" || exit 2
printf 'fine' >"$dir/good/a" && printf '' >"$dir/good/b"
cp "$dir/good/a" "$dir/bad/a" && printf 'bad input' >"$dir/bad/z-the-bad-one"
fail() { echo "replay check: $*"; exit 1; }
"$replay" "$dir/good" >/dev/null 2>&1 || fail "a good corpus failed"
"$replay" "$dir/bad" >"$dir/out" 2>&1 && fail "a corpus with a bad input passed"
grep -q "failed on $dir/bad/z-the-bad-one" "$dir/out" || fail "the bad input was not named"
"$replay" "$dir/empty" >/dev/null 2>&1 && fail "an empty corpus passed"
"$replay" "$dir/missing" >/dev/null 2>&1 && fail "a missing corpus passed"
exit 0
