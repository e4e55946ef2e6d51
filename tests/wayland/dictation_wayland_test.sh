#!/usr/bin/env bash
# Dictation on a wlroots desktop (the headless sway of scripts/with-wayland)
# as a user does it there: the shortcut pressed through the desktop portal
# (the fake one of tests/fakes) or bound to `voxtari --toggle`, Japanese
# speech into the virtual microphone, the text typed into a GTK field running
# natively on Wayland, the user's clipboard left as it was; after the portal
# restarts, the shortcut is bound in the new one and works. While the field
# has the keyboard, the pill stands in for the main window in the output's
# bottom-right corner and shows the recording; a click on it (through a
# virtual pointer) asks for the main window and the pill goes away.
#
# Usage: dictation_wayland_test.sh PROGRAM TRANSCRIBER MIC_FEEDER TEXT_FIELD POINTER
# Run as root inside scripts/with-wayland, the program and the session's
# clients run as the session's user (scripts/as-session-user).
set -u
program=$1 transcriber=$2 feeder=$3 text_field=$4 pointer=$5
repo=$(cd "$(dirname "$0")/../.." && pwd)
as_user=$repo/scripts/as-session-user

if [ -z "${WAYLAND_DISPLAY:-}" ] || [ "${GDK_BACKEND:-}" != wayland ] ||
  [ -z "${PULSE_SERVER:-}" ] || [ -z "${VOXTARI_TEST_MIC_PIPE:-}" ]; then
  echo "skipped: needs the Wayland test desktop with its microphone (scripts/with-wayland)"
  exit 77
fi
for tool in espeak-ng sox swaymsg grim convert gdbus wl-copy wl-paste python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (run scripts/setup)"; exit 1; }
done

rate=${VOXTARI_TEST_MIC_RATE:-48000}
channels=${VOXTARI_TEST_MIC_CHANNELS:-2}
sentence="今日はとても良い天気ですね。"
earlier_clipboard="clipboard before dictation ✓"
recording_color="#ef4444"
# The pill, 180×44, 20 px from the bottom-right corner of the 1920×1080 output.
pill_area=180x44+1720+1016

work=$("$as_user" mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  local pid
  exec 4>&- 5>&- 2>/dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  "$as_user" wl-copy --clear >/dev/null 2>&1 </dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache

scene="start-up"
fail() {
  local log
  echo "FAIL ($scene): $*"
  for log in out err requests field feeder portal toggle.err pointer; do
    [ -s "$work/$log" ] || continue
    echo "--- $log"
    tail -n 30 "$work/$log"
  done
  exit 1
}
wait_for() {  # wait_for SECONDS COMMAND...: by the clock, since a check may be slow
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# --- The spoken sentence, at the microphone's rate and channel count.
espeak-ng -v ja -s 160 "こんにちは、せかい" --stdout >"$work/speech.wav" 2>"$work/espeak.err" ||
  fail "espeak-ng: $(cat "$work/espeak.err")"
sox "$work/speech.wav" -t raw -e signed-integer -b 16 -L -r "$rate" -c "$channels" \
  "$work/speech.raw" gain -n -3 || fail "sox could not convert the speech"

# --- The loopback transcription service.
"$transcriber" --port-file "$work/port" --log "$work/requests" --text "$sentence" \
  >"$work/transcriber.out" 2>&1 &
pids+=("$!")
wait_for 10 test -s "$work/port" || fail "the fake transcription service did not start"
port=$(cat "$work/port")
: >>"$work/requests"

# --- The desktop's portal, which binds global shortcuts.
start_portal() {
  "$as_user" /usr/bin/python3 -m dbusmock --session -t "$repo/tests/fakes/portal_global_shortcuts.py" \
    >>"$work/portal" 2>&1 &
  portal_pid=$!
  pids+=("$portal_pid")
}
start_portal
on_bus() {
  # Its name is taken before the template has added the interface.
  "$as_user" gdbus call --session --dest org.freedesktop.portal.Desktop \
    --object-path /org/freedesktop/portal/desktop --method org.freedesktop.DBus.Properties.Get \
    org.freedesktop.portal.GlobalShortcuts version >/dev/null 2>&1
}
wait_for 30 on_bus || fail "the fake portal did not start"
portal() {
  "$as_user" gdbus call --session --dest org.freedesktop.portal.Desktop \
    --object-path /org/freedesktop/portal/desktop --method "org.freedesktop.DBus.Mock.$1" "${@:2}"
}

# --- The user's clipboard.
# wl-copy stays behind to serve it: away from our output, which ctest waits on.
"$as_user" wl-copy -- "$earlier_clipboard" >/dev/null 2>&1 </dev/null || fail "could not set the clipboard"
clipboard() { "$as_user" wl-paste --no-newline 2>/dev/null; }
kept_clipboard() { [ "$(clipboard)" = "$earlier_clipboard" ]; }
wait_for 10 kept_clipboard || fail "the clipboard does not hold the earlier text"

# --- The program, with the OpenAI-style endpoint on loopback.
unset WHISPER_MODEL ROZE_API_URL
WHISPER_API_KEY=wayland-test-key \
  WHISPER_API_URL="http://127.0.0.1:$port/v1/audio/transcriptions" \
  "$as_user" "$program" >"$work/out" 2>"$work/err" &
pids+=("$!")
wait_for 30 grep -q '^Desktop session: ' "$work/err" || fail "no desktop session line"
line="Desktop session: wayland (shortcut: portal, paste: virtual keyboard)"
grep -qxF "$line" "$work/err" || fail "the session line is '$(grep '^Desktop session' "$work/err")'"
bound() { portal Bound 2>/dev/null | grep -q "'CTRL+space'"; }
wait_for 30 bound || fail "the page's shortcut was not bound through the portal"
wait_for 30 grep -q '^常駐オーディオストリーム準備完了$' "$work/out" || fail "the audio stream did not start"

# --- The microphone: silence at real time, and the speech when asked for.
mkfifo "$work/feeder.in"
"$feeder" "$VOXTARI_TEST_MIC_PIPE" "$rate" "$channels" <"$work/feeder.in" >"$work/feeder" 2>&1 &
pids+=("$!")
exec 4>"$work/feeder.in"
played=0
speak() {
  echo "play $work/speech.raw" >&4
  played=$((played + 1))
  played_enough() { [ "$(grep -c '^played ' "$work/feeder")" -ge "$played" ]; }
  wait_for 20 played_enough || fail "the microphone feeder did not play the speech"
}

# --- The user's mouse, plugged in for the whole session as a real one is.
# A pointer made, moved and pressed within one instant lost its press in
# the compositor under load: sway sent the surface its enter and the
# release, never the press.
mkfifo -m 644 "$work/pointer.in"
"$as_user" "$pointer" 1920 1080 <"$work/pointer.in" >"$work/pointer" 2>&1 &
pids+=("$!")
exec 5>"$work/pointer.in"
wait_for 10 grep -qx ready "$work/pointer" || fail "the virtual pointer did not start"
pointed=0
point() {  # point COMMAND: one pointer command, answered once the compositor has it
  echo "$1" >&5
  pointed=$((pointed + 1))
  pointer_done() { [ "$(grep -c '^ok$' "$work/pointer")" -ge "$pointed" ]; }
  wait_for 10 pointer_done || fail "the virtual pointer did not take '$1'"
}

# --- The application the user dictates into, opened after the program so
# that it has the keyboard.
"$as_user" "$text_field" --title "Wayland text field" >"$work/field" 2>"$work/field.err" &
pids+=("$!")
wait_for 30 grep -qx ready "$work/field" || fail "the text field did not get the keyboard"
focused_is() { swaymsg -t get_tree | python3 -c '
import json, sys
def walk(node):
    if node.get("focused"):
        return node.get("name")
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        found = walk(child)
        if found:
            return found
print(walk(json.load(sys.stdin)))' | grep -qxF "$1"; }
field_focused() { focused_is "Wayland text field"; }
field_focused || fail "the text field does not have the keyboard"
field_text() { grep '^text ' "$work/field" | tail -n 1 | cut -c6-; }

shot=$work/shot.ppm
pill_recording() {
  "$as_user" grim -t ppm -g "1720,1016 180x44" "$shot" 2>/dev/null &&
    [ "$(convert "$shot" -alpha off -fuzz 6% -fill black +opaque "$recording_color" \
      -format '%[fx:maxima>0]' info:)" = 1 ]
}
toggle() {
  "$as_user" "$program" --toggle 2>"$work/toggle.err" ||
    fail "--toggle exited $?: $(cat "$work/toggle.err")"
}
stops() { grep -c '^\[PERF\] stop_recording 開始$' "$work/out"; }

passed=0
# dictate START STOP: one dictation, started and stopped by the given
# commands; the sentence must arrive once more in the field, the keyboard
# stay with it and the clipboard keep the user's text.
dictate() {
  local start=$1 stop=$2 before_stops before_requests
  before_stops=$(stops)
  before_requests=$(wc -l <"$work/requests")
  $start
  wait_for 30 pill_recording || fail "no recording shows in the pill at $pill_area"
  speak
  sleep 1.2  # the speaker pauses
  $stop
  more_stops() { [ "$(stops)" -gt "$before_stops" ]; }
  wait_for 20 more_stops || fail "the stop did not begin"
  arrived() { [ "$(field_text)" = "$expected" ]; }
  expected+=$sentence
  wait_for 60 arrived || fail "the field holds '$(field_text)', not '$expected'"
  [ "$(($(wc -l <"$work/requests") - before_requests))" = 1 ] ||
    fail "the service got $(($(wc -l <"$work/requests") - before_requests)) requests"
  wait_for 30 grep -q '^\[PERF\] 貼り付け処理: ' "$work/out" || fail "the paste did not finish"
  kept_clipboard || fail "the clipboard holds '$(clipboard)', not the earlier text"
  field_focused || fail "the text field lost the keyboard"
  passed=$((passed + 1))
  echo "ok: $scene"
}
expected=""
activate() { portal Activate CTRL+space >/dev/null || fail "the fake portal did not take the activation"; }

scene="portal then toggle"
dictate activate toggle
scene="toggle then toggle"
dictate toggle toggle
scene="toggle then portal"
dictate toggle activate

# --- The portal restarts: its bindings went with it, and the program binds
# the shortcut again in the new one, saying so on standard error.
scene="portal restarted"
kill "$portal_pid"
wait "$portal_pid" 2>/dev/null
shortcut_lines() { grep -c "^The global shortcut CommandOrControl+Space $1" "$work/err"; }
lost_line() { [ "$(shortcut_lines "was lost:")" = 1 ]; }
wait_for 10 lost_line || fail "no line saying the shortcut was lost"
start_portal
wait_for 30 on_bus || fail "the fake portal did not start again"
wait_for 30 bound || fail "the shortcut was not bound again in the new portal"
back_line() { [ "$(shortcut_lines "works again")" = 1 ]; }
wait_for 10 back_line || fail "no line saying the shortcut works again"
dictate activate activate

# --- The pill, idle now, drawn dark over the light field behind it; a click
# on it asks the compositor for the main window, and it goes away.
scene="click on the pill"
pill_brightness() {
  "$as_user" grim -t ppm -g "1720,1016 180x44" "$shot" 2>/dev/null &&
    convert "$shot" -colorspace gray -format '%[fx:mean]' info:
}
pill_shown() { awk -v b="$(pill_brightness)" 'BEGIN { exit !(b != "" && b < 0.4) }'; }
pill_gone() { awk -v b="$(pill_brightness)" 'BEGIN { exit !(b != "" && b > 0.6) }'; }
wait_for 20 pill_shown || fail "the idle pill is not shown (brightness $(pill_brightness))"
# The hand comes to rest on the pill before it clicks, as a user's does.
point "move 1810 1038"
sleep 0.3
point press
point release
# sway's own rule (focus_on_window_activation, "urgent" unless the user
# chose otherwise) decides whether the window takes the keyboard or is only
# marked as asking for it; either shows that the request arrived.
main_called() {
  focused_is Voxtari || swaymsg -t get_tree | python3 -c '
import json, sys
def walk(node):
    if node.get("name") == "Voxtari" and node.get("urgent"):
        return True
    return any(walk(c) for c in node.get("nodes", []) + node.get("floating_nodes", []))
sys.exit(0 if walk(json.load(sys.stdin)) else 1)'
}
wait_for 20 main_called || fail "the click did not ask for the main window"
wait_for 20 pill_gone || fail "the pill stayed (brightness $(pill_brightness))"
passed=$((passed + 1))
echo "ok: $scene"

echo "$passed passed, 0 failed"
