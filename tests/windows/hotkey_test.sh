#!/usr/bin/env bash
# The hot-key service under wine on the test desktop: a probe with a focused
# wine window registers accelerators; xdotool presses them through the X
# server, as a keyboard would. Each press calls the handler once with the
# accelerator text, a held combination is one press, refusals carry the
# parser's and the service's texts, a combination another process holds is
# refused by the system, and an unregistered one calls nothing.
#
# Presses are checked by order, not by waiting: wine turns X key events into
# hot-key messages in the order they come, so once a later press of another
# combination has been reported, an earlier one has been reported too or
# never will be.
#
# Usage: hotkey_test.sh WINE_RUN PROBE.exe (inside scripts/with-desktop;
# outside it the test reports a skip).
set -u
wine_run=$1
probe=$2

if [ -z "${DISPLAY:-}" ]; then
  echo "skipped: needs the X11 test desktop (scripts/with-desktop)"
  exit 77
fi
command -v xdotool >/dev/null || { echo "FAIL: xdotool is not installed (run scripts/setup)"; exit 1; }

work=$(mktemp -d)
probe_pid=
cleanup() {
  exec 3>&- 4<&- 2>/dev/null
  if [ -n "$probe_pid" ]; then
    kill "$probe_pid" 2>/dev/null
    wait "$probe_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

scene="start-up"
fail() {
  echo "FAIL ($scene): $*"
  [ -s "$work/err" ] && { echo "--- probe's standard error"; tail -n 30 "$work/err"; }
  exit 1
}

mkfifo "$work/in" "$work/out"
: >"$work/presses"
: >"$work/releases"
"$wine_run" "$probe" <"$work/in" >"$work/out" 2>"$work/err" &
probe_pid=$!
exec 3>"$work/in" 4<"$work/out"

send() { printf '%s\n' "$1" >&3; }
# The probe's next line, without the CR of its text-mode line end. Releases
# are seen by polling, so they come at no fixed place among the other lines:
# they are set aside in a file of their own and counted at the end.
next_line() {
  local line
  while :; do
    IFS= read -r -t 120 -u 4 line || fail "the probe said nothing more (waiting for: $1)"
    line=${line%$'\r'}
    case $line in
      "released "*) printf '%s\n' "$line" >>"$work/releases" ;;
      "pressed "*) printf '%s\n' "${line#pressed }" >>"$work/presses"; break ;;
      *) break ;;
    esac
  done
  printf '%s' "$line"
}
expect() {
  local got
  got=$(next_line "$1")
  [ "$got" = "$1" ] || fail "expected \"$1\", got \"$got\""
}
# Sends a command and expects its one answer.
answer() {
  send "$1"
  expect "$2"
}

# Waits until as many releases as presses have come: every press is
# released once, when its key goes up, and the last may still be on its way.
released_all() {
  local deadline=$((SECONDS + 60))
  until [ "$(wc -l <"$work/releases")" = "$(wc -l <"$work/presses")" ]; do
    ((SECONDS < deadline)) || return 0
    answer ping pong
    sleep 0.2
  done
}

expect ready
window=$(timeout 60 xdotool search --sync --limit 1 --name '^Voxtari hot-key test$') ||
  fail "the probe's window did not appear"
focus() {
  timeout 30 xdotool windowactivate --sync "$window" >/dev/null 2>&1 ||
    timeout 30 xdotool windowfocus --sync "$window" || fail "cannot focus the probe's window"
}
focus

scene="register and press"
answer "register CommandOrControl+Space" "registered CommandOrControl+Space"
answer "register Alt+Shift+K" "registered Alt+Shift+K"
xdotool key --clearmodifiers ctrl+space
expect "pressed CommandOrControl+Space"
xdotool key --clearmodifiers alt+shift+k
expect "pressed Alt+Shift+K"

scene="held down"
# Long enough for the X server's auto-repeat (660 ms, then 25 a second) to
# send the key again many times.
xdotool keydown ctrl+space
sleep 2
xdotool keyup space
xdotool keyup ctrl
xdotool key --clearmodifiers alt+shift+k
expect "pressed CommandOrControl+Space"
expect "pressed Alt+Shift+K"

scene="refusals"
answer "register Ctrl+Space" "refused Ctrl+Space: hotkey already registered: Ctrl+Space"
answer "register CommandOrControl+Space" \
  "refused CommandOrControl+Space: hotkey already registered: CommandOrControl+Space"
answer "register Ctrl+Foo" "refused Ctrl+Foo: Couldn't identify \"Foo\" as a valid \`KeyCode\`"
answer "register Ctrl+" "refused Ctrl+: Unexpected empty token while parsing accelerator"
answer "register Ctrl+Space+K" \
  "refused Ctrl+Space+K: Unexpected accelerator string format: \"Ctrl+Space+K\""
answer "register Ctrl+F30" \
  "refused Ctrl+F30: Unable to register accelerator (unknown VKCode for this char)."
answer "register Shift+Fn" \
  "refused Shift+Fn: Unable to register accelerator (unknown VKCode for this char)."
# Refused ones hold nothing: their keys still reach no handler.
xdotool key --clearmodifiers ctrl+f
xdotool key --clearmodifiers alt+shift+k
expect "pressed Alt+Shift+K"

scene="another application holds it"
other=$(printf 'register CommandOrControl+Space\nregister Ctrl+Alt+Space\nunregister Ctrl+Alt+Space\n' |
  "$wine_run" "$probe" --hidden 2>>"$work/err" | tr -d '\r') || fail "the second probe failed"
expected_other="ready
refused CommandOrControl+Space: Unable to register accelerator with \`RegisterHotKey\`.
registered Ctrl+Alt+Space
unregistered Ctrl+Alt+Space"
[ "$other" = "$expected_other" ] || fail "the second process said: $other"
focus
xdotool key --clearmodifiers ctrl+space
expect "pressed CommandOrControl+Space"
# Unregistering a held key forgets its release; this one is up already.
released_all

scene="lost across a lock"
# The system forgets the hot keys, as a lock or a sleep may, and another
# program takes one of them before the unlock's recheck.
answer drop dropped
( printf 'register Alt+Shift+K\n'; sleep 8 ) |
  "$wine_run" "$probe" --hidden >"$work/taker" 2>>"$work/err" &
taker_pid=$!
for _ in $(seq 1 300); do
  grep -q '^registered Alt+Shift+K' "$work/taker" 2>/dev/null && break
  sleep 0.2
done
grep -q '^registered Alt+Shift+K' "$work/taker" || fail "the other program could not take Alt+Shift+K"
send recheck
expect "health Alt+Shift+K lost"
expect "health Alt+Shift+K unrestorable"
expect rechecked
# The other one was registered again at once and still works.
focus
xdotool key --clearmodifiers ctrl+space
expect "pressed CommandOrControl+Space"
wait "$taker_pid"
send recheck
expect "health Alt+Shift+K restored"
expect rechecked
focus
xdotool key --clearmodifiers alt+shift+k
expect "pressed Alt+Shift+K"
released_all

scene="unregister"
answer "unregister Ctrl+Q" "unregistered Ctrl+Q"
answer "unregister CommandOrControl+Space" "unregistered CommandOrControl+Space"
answer "unregister CommandOrControl+Space" "unregistered CommandOrControl+Space"
xdotool key --clearmodifiers ctrl+space
xdotool key --clearmodifiers alt+shift+k
expect "pressed Alt+Shift+K"
# The combination is free again, under another text too.
answer "register Ctrl+Space" "registered Ctrl+Space"
xdotool key --clearmodifiers ctrl+space
expect "pressed Ctrl+Space"

scene="releases"
released_all
sed 's/^released //' "$work/releases" | sort >"$work/released"
sort "$work/presses" >"$work/pressed"
diff -u "$work/pressed" "$work/released" >"$work/diff" || fail "presses and releases differ: $(cat "$work/diff")"

scene="end"
answer ping pong
exec 3>&-
wait "$probe_pid"
status=$?
probe_pid=
[ "$status" = 0 ] || fail "the probe ended with status $status"
echo "ok: hot keys registered, pressed once each, refused and unregistered"
