#!/usr/bin/env bash
# The tray icon against a fake tray host (tests/fakes/status_notifier_watcher.py
# on the test session bus): started as the login entry starts it (hidden), the
# program registers its item; the test reads the item's properties and its
# menu as a tray host does and clicks each entry: show brings the main window,
# start and stop move the icon to recording and back, after which nothing
# wakes the idle main thread, closing the main window
# only hides it (the program still answers a second start and the toggle
# command), and quit ends the program. Without a tray host, closing the main
# window ends the program as before.
#
# Usage: tray_test.sh PROGRAM (run inside scripts/with-desktop; outside it the
# test reports a skip).
set -u
program=$1
repo=$(cd "$(dirname "$0")/../.." && pwd)

if [ -z "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "skipped: needs the X11 test desktop with its session bus (scripts/with-desktop)"
  exit 77
fi
for tool in gdbus wmctrl; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (run scripts/setup)"; exit 1; }
done

work=$(mktemp -d)
children=()
cleanup() {
  local pid
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

scene="start-up"
fail() {
  echo "FAIL ($scene): $*"
  local log
  for log in out err watcher; do
    [ -s "$work/$log" ] || continue
    echo "--- $log"
    tail -n 30 "$work/$log"
  done
  exit 1
}
wait_for() {  # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
unset WHISPER_MODEL ROZE_API_URL WHISPER_API_KEY WHISPER_API_URL

bus_has() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}
main_window() { wmctrl -l | awk '$4 == "Voxtari" && NF == 4 {print $1; exit}'; }
main_shown() { [ -n "$(main_window)" ]; }
alive() { kill -0 "$voxtari" 2>/dev/null; }
ended() { ! alive; }

/usr/bin/python3 -m dbusmock --session -t "$repo/tests/fakes/status_notifier_watcher.py" \
  >"$work/watcher" 2>&1 &
watcher=$!
children+=("$watcher")
wait_for 15 bus_has org.kde.StatusNotifierWatcher || fail "the fake tray host did not start"

# --- Started as the login entry starts it: no window, an item on the bus.
# Each start is held back for a second, so that the icon can be read while
# the recording is being prepared.
VOXTARI_TEST_START_DELAY_MS=1000 "$program" --hidden >"$work/out" 2>"$work/err" &
voxtari=$!
children+=("$voxtari")
items() {
  gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Mock.Items 2>/dev/null | grep -o "'[^']*'" | tr -d "'" | head -n 1
}
registered() { [ -n "$(items)" ]; }
wait_for 30 registered || fail "no tray item registered with the tray host"
read -r item_bus item_path <<<"$(items)"
prop() {
  gdbus call --session --dest "$item_bus" --object-path "$item_path" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1" 2>/dev/null
}
icon_is() { prop IconName | grep -q "'$1'"; }
wait_for 15 grep -q '^常駐オーディオストリーム準備完了$' "$work/out" ||
  fail "the resident audio stream did not start"
sleep 1
! main_shown || fail "the main window was shown although started hidden"
prop Status | grep -q "'Active'" || fail "the item is not active: $(prop Status)"
icon_is audio-input-microphone || fail "the idle icon is not shown: $(prop IconName)"
echo "ok: $scene"

# --- The menu, as a tray host reads it.
scene="menu"
menu=$(prop Menu | grep -o "objectpath '[^']*'" | cut -d"'" -f2)
[ -n "$menu" ] || fail "the item has no menu: $(prop Menu)"
gdbus call --session --dest "$item_bus" --object-path "$menu" \
  --method com.canonical.dbusmenu.GetLayout 0 'int32 -1' '@as []' >"$work/layout" 2>&1 ||
  fail "the menu's layout cannot be read: $(cat "$work/layout")"
entry_id() {  # entry_id LABEL: the id of the menu entry with that label
  /usr/bin/python3 - "$work/layout" "$1" <<'PY'
import re, sys
layout = open(sys.argv[1], encoding='utf-8').read()
for match in re.finditer(r"\((\d+), \{([^}]*)\}", layout):
    if re.search(r"'label': <'" + re.escape(sys.argv[2]) + r"'>", match.group(2)):
        print(match.group(1))
        break
PY
}
start=$(entry_id 録音開始/停止) show=$(entry_id ウィンドウを表示) quit=$(entry_id 終了)
[ -n "$start" ] && [ -n "$show" ] && [ -n "$quit" ] ||
  fail "the menu lacks an entry: $(cat "$work/layout")"
click() {  # click ID [may-end]: may-end for an entry that ends the program,
  # which may be gone before its reply to the click is on the bus.
  local answer
  answer=$(gdbus call --session --dest "$item_bus" --object-path "$menu" \
    --method com.canonical.dbusmenu.Event "$1" clicked '<int32 0>' 0 2>&1 >/dev/null) && return
  [ "${2:-}" = may-end ] && [[ "$answer" == *NoReply* ]] && return
  fail "the menu did not take a click on entry $1: $answer"
}
echo "ok: $scene"

scene="show"
click "$show"
wait_for 15 main_shown || fail "ウィンドウを表示 did not show the main window"
echo "ok: $scene"

# --- Start and stop from the menu: the icon follows the recording.
scene="recording"
sleep 2  # the page registers its shortcut once loaded
click "$start"
icon_is view-refresh || fail "the icon did not show 処理中 while the recording was prepared: $(prop IconName)"
prop Title | grep -q "処理中" || fail "the title did not say 処理中 while preparing: $(prop Title)"
wait_for 15 icon_is media-record || fail "the icon did not turn to recording: $(prop IconName)"
sleep 1
click "$start"
wait_for 30 icon_is audio-input-microphone || fail "the icon did not come back to idle: $(prop IconName)"
echo "ok: $scene"

# --- Idle again, nothing on the main thread polls: once the stop has
# settled, neither the meter nor the icon wakes it (a timer of either would
# wake it 10 to 30 times in any 2 s).
scene="idle"
main_wakeups() { awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$voxtari/task/$voxtari/status"; }
quiet() {
  local before
  before=$(main_wakeups)
  sleep 2
  (($(main_wakeups) - before < 6))
}
wait_for 20 quiet || fail "the idle main thread kept waking more than twice a second for 20 s"
echo "ok: $scene"

# --- Closing the main window hides it; the program still answers.
scene="close to the tray"
wmctrl -i -c "$(main_window)"
wait_for 10 bash -c '! wmctrl -l | awk '"'"'$4 == "Voxtari" && NF == 4'"'"' | grep -q .' ||
  fail "the main window did not close"
sleep 1
alive || fail "closing the main window ended the program"
"$program" >"$work/second.out" 2>"$work/second.err"
[ $? = 1 ] || fail "a second start did not find the first: $(cat "$work/second.err")"
"$program" --toggle || fail "the toggle command found no program"
wait_for 15 icon_is media-record || fail "the toggle command did not start a recording"
"$program" --toggle || fail "the toggle command found no program"
wait_for 30 icon_is audio-input-microphone || fail "the toggle command did not stop the recording"
click "$show"
wait_for 15 main_shown || fail "the hidden main window did not come back"
echo "ok: $scene"

scene="quit"
click "$quit" may-end
wait_for 15 ended || fail "終了 did not end the program"
wait "$voxtari"
status=$?
[ "$status" = 0 ] || fail "the program ended with status $status"
echo "ok: $scene"

# --- Without a tray host, closing the main window ends the program.
scene="no tray host"
kill "$watcher"
wait "$watcher" 2>/dev/null
wait_for 10 bash -c "! gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher | grep -q true" ||
  fail "the fake tray host did not go"
"$program" >"$work/out" 2>"$work/err" &
voxtari=$!
children+=("$voxtari")
wait_for 30 main_shown || fail "the main window did not appear"
sleep 2
wmctrl -i -c "$(main_window)"
wait_for 15 ended || fail "closing the main window without a tray left the program running"
echo "ok: $scene"
echo "PASS"
