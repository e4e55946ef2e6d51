#!/usr/bin/env bash
# The global shortcut through keyboard mapping changes, against the real
# program on the X11 test desktop: after a layout switch (setxkbmap jp, then
# us), and after xmodmap puts Space on another key (keycode 49, where ` was,
# while keycode 65 gives "a"), Ctrl+Space as xdotool presses it under the
# current mapping still starts a dictation and stops it; the program says on
# standard error when the grab was lost and when it is back. A tone fills the
# virtual microphone, so every recording is sound from end to end.
#
# Usage: shortcut_mapping_test.sh PROGRAM TRANSCRIBER MIC_FEEDER
# (run inside scripts/with-desktop; outside it the test reports a skip).
set -u
# shellcheck source=tests/e2e/harness.sh
source "$(dirname "$0")/harness.sh"
program=$1 transcriber=$2 feeder=$3

if [ -z "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ -z "${PULSE_SERVER:-}" ] ||
  [ -z "${VOXTARI_TEST_MIC_PIPE:-}" ]; then
  echo "skipped: needs the X11 test desktop with its microphone (scripts/with-desktop)"
  exit 77
fi
for tool in sox xdotool wmctrl import convert setxkbmap xkbcomp xmodmap; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (run scripts/setup)"; exit 1; }
done

rate=${VOXTARI_TEST_MIC_RATE:-48000}
channels=${VOXTARI_TEST_MIC_CHANNELS:-2}
recording_color="#ef4444"  # the status indicator's recording colour
processing_color="#3b82f6" # and its colour while a stop is under way
accelerator="CommandOrControl+Space"

work=$(mktemp -d)
children=()
# The display's keyboard is shared with the tests after this one.
xkbcomp -xkb "$DISPLAY" "$work/keymap.xkb" 2>/dev/null ||
  { echo "FAIL: could not save the keyboard mapping"; exit 1; }
cleanup() {
  exec 4>&- 2>/dev/null
  xdotool keyup space ctrl 2>/dev/null
  xkbcomp "$work/keymap.xkb" "$DISPLAY" 2>/dev/null
  stop_children
  rm -rf "$work"
}
trap cleanup EXIT

scene="start-up"

# --- The loopback transcription service, so that each stop ends cleanly.
"$transcriber" --port-file "$work/port" --log "$work/requests" --text "配列を変えても動く" \
  >"$work/transcriber.out" 2>&1 &
children+=("$!")
wait_for 10 test -s "$work/port" || fail "the fake transcription service did not start"
: >>"$work/requests"

# --- The microphone: a steady tone, ten seconds a clip, queued for longer
# than the test runs.
sox -n -t raw -e signed-integer -b 16 -L -r "$rate" -c "$channels" "$work/tone.raw" \
  synth 10 sine 440 gain -n -6 || fail "sox could not make the tone"
mkfifo "$work/feeder.in"
"$feeder" "$VOXTARI_TEST_MIC_PIPE" "$rate" "$channels" <"$work/feeder.in" >"$work/feeder" 2>&1 &
children+=("$!")
exec 4>"$work/feeder.in"
for ((i = 0; i < 12; i++)); do echo "play $work/tone.raw" >&4; done

# --- The program, with data of its own.
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
unset WHISPER_MODEL ROZE_API_URL
WHISPER_API_KEY=e2e-test-key \
  WHISPER_API_URL="http://127.0.0.1:$(cat "$work/port")/v1/audio/transcriptions" \
  "$program" >"$work/out" 2>"$work/err" &
children+=("$!")

wait_for 30 main_shown || fail "the main window did not appear"
wait_for 15 grep -q '^常駐オーディオストリーム準備完了$' "$work/out" ||
  fail "the resident audio stream did not start"
wait_for 30 painted || fail "the main page did not paint"
# The page registers the shortcut as it starts; its first paint comes first.
sleep 1

stops() { grep -c '^\[PERF\] stop_recording 開始$' "$work/out"; }
recording() { shows "$recording_color"; }
idle() { ! shows "$recording_color" && ! shows "$processing_color"; }
lines() { grep -c "^The global shortcut $accelerator $1" "$work/err"; }
passed=0
# dictation: Ctrl+Space, as the current mapping gives it, starts a recording
# and, pressed again, stops it.
dictation() {
  local before
  before=$(stops)
  xdotool key --clearmodifiers ctrl+space
  wait_for 10 recording || fail "Ctrl+Space did not start a recording"
  sleep 1
  xdotool key --clearmodifiers ctrl+space
  more_stops() { [ "$(stops)" -gt "$before" ]; }
  wait_for 20 more_stops || fail "the second Ctrl+Space did not stop the recording"
  wait_for 30 idle || fail "the page did not finish the stop"
  passed=$((passed + 1))
  echo "ok: $scene"
}

dictation

# --- Another layout and back: the keys stay where they were.
scene="setxkbmap jp"
setxkbmap jp || fail "setxkbmap jp failed"
sleep 0.5 # the program checks its grab once the changes have settled
dictation
scene="setxkbmap us"
setxkbmap us || fail "setxkbmap us failed"
sleep 0.5
dictation
lost_before=$(lines "was lost:")
back_before=$(lines "works again")

# --- Space on another key: the grab follows it, with one line each way.
scene="xmodmap"
xmodmap -e 'keycode 65 = a' -e 'keycode 49 = space' || fail "xmodmap failed"
moved_back() { [ "$(lines "works again")" -gt "$back_before" ]; }
wait_for 10 moved_back || fail "no line saying the shortcut works again"
[ "$(lines "was lost:")" = $((lost_before + 1)) ] ||
  fail "expected one line saying the shortcut was lost: $(grep '^The global shortcut' "$work/err")"
! grep -q "^The global shortcut $accelerator cannot be restored" "$work/err" ||
  fail "the move was taken for a loss: $(grep '^The global shortcut' "$work/err")"
[ "$(xmodmap -pke | awk '$2 == 49 {print $4}')" = space ] || fail "keycode 49 does not give space"
dictation

# --- The layout's own mapping again: Space back on keycode 65.
scene="mapping restored"
back_before=$(lines "works again")
setxkbmap us || fail "setxkbmap us failed"
wait_for 10 moved_back || fail "no line saying the shortcut works again"
dictation

echo "$passed passed, 0 failed"
