#!/usr/bin/env bash
# The real program under the test desktop: one instance per user, and
# closing the main window ends it with its line written.
set -u
program=$1
if [ -z "${DISPLAY:-}" ] || [ -z "${PULSE_SERVER:-}" ]; then
  echo "skipped: needs the test desktop (scripts/with-desktop)"
  exit 77
fi

work=$(mktemp -d)
first_pid=""
cleanup() {
  # Waited for, so that its grab of the shortcut is gone before the next
  # test on this display starts.
  [ -n "$first_pid" ] && kill "$first_pid" 2>/dev/null && wait "$first_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
fail() { echo "FAIL: $*"; echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; exit 1; }

wait_for() {  # wait_for SECONDS COMMAND...
  local limit=$1; shift
  for _ in $(seq $((limit * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}
main_window() { wmctrl -l | grep -q ' Voxtari$'; }

# The web view's storage as an earlier run left it, open to everybody: the
# program closes it before the web engine starts, and what is inside with it.
# The work folder itself is open, so that only those modes stand between the
# storage and another user.
chmod 755 "$work"
mkdir -m 755 "$work/data" "$work/cache" "$work/data/com.voxtari.app" "$work/cache/com.voxtari.app"
mkdir -m 755 "$work/data/com.voxtari.app/earlier"
(umask 022 && echo "an earlier session" >"$work/data/com.voxtari.app/earlier/session")

"$program" >"$work/out" 2>"$work/err" &
first_pid=$!
wait_for 30 main_window || fail "the main window did not appear"
wait_for 10 grep -q '常駐オーディオストリーム準備完了' "$work/out" || fail "the audio stream did not start"

for folder in "$work/data/com.voxtari.app" "$work/cache/com.voxtari.app"; do
  [ "$(stat -c %a "$folder")" = 700 ] || fail "$folder is $(stat -c %a "$folder")"
done
[ "$(stat -c %a "$work/data/com.voxtari.app/earlier")" = 700 ] &&
  [ "$(stat -c %a "$work/data/com.voxtari.app/earlier/session")" = 600 ] ||
  fail "the earlier run's storage is still $(stat -c %a "$work/data/com.voxtari.app/earlier/session")"
# What the web engine wrote since (with its own modes) is out of reach too.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  cache_written() { [ -n "$(find "$work/cache/com.voxtari.app" -type f)" ]; }
  wait_for 20 cache_written || fail "the web engine wrote no cache; this tests nothing"
  readable=$(setpriv --reuid=65534 --regid=65534 --clear-groups \
    find "$work/data" "$work/cache" -type f -readable 2>/dev/null)
  [ -z "$readable" ] || fail "another user can read: $readable"
fi

"$program" >"$work/second-out" 2>"$work/second-err"
status=$?
[ "$status" -eq 1 ] || fail "a second start exited $status, not 1"
[ "$(cat "$work/second-err")" = "Another instance is already running" ] ||
  fail "a second start wrote: $(cat "$work/second-err")"
main_window || fail "the second start disturbed the first"

wmctrl -c Voxtari
wait_for 20 bash -c "! kill -0 $first_pid 2>/dev/null" || fail "closing the main window did not end the program"
wait "$first_pid"
status=$?
first_pid=""
[ "$status" -eq 0 ] || fail "the program ended with status $status"
grep -qx 'ウィンドウ終了: オーディオストリームをクリーンアップ' "$work/out" || fail "no window line"

# The lock went with the process: a new start succeeds.
"$program" >"$work/out" 2>"$work/err" &
first_pid=$!
wait_for 30 main_window || fail "a start after the first ended did not open its window"
wmctrl -c Voxtari
wait_for 20 bash -c "! kill -0 $first_pid 2>/dev/null" || fail "the second program did not end"
first_pid=""
echo "1 passed, 0 failed"
