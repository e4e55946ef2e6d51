#!/usr/bin/env bash
# Push-to-talk against the real program on the X11 test desktop. The setting
# is switched on from the keyboard in the settings panel, as a user without a
# mouse would; then Ctrl+Space held down through XTest records for as long as
# it is held (the server's auto-repeat meanwhile is no release) and the
# release stops it; a tap starts a recording that goes on until the next tap;
# `voxtari --toggle`, which has no release, stays a plain press. A tone fills
# the virtual microphone the whole time, so every recording is sound from end
# to end, and its length before trimming ("トリミング前: N samples" at
# 16 kHz) is the time it recorded.
#
# Usage: push_to_talk_test.sh PROGRAM TRANSCRIBER MIC_FEEDER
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
for tool in sox xdotool wmctrl import convert; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (run scripts/setup)"; exit 1; }
done

rate=${VOXTARI_TEST_MIC_RATE:-48000}
channels=${VOXTARI_TEST_MIC_CHANNELS:-2}
recording_color="#ef4444"  # the status indicator's recording colour
processing_color="#3b82f6" # and its colour while a stop is under way
switch_on_color="#1d4ed8"  # the push-to-talk switch's track when on
held_seconds=3
tapped_seconds=2

work=$(mktemp -d)
children=()
cleanup() {
  exec 4>&- 2>/dev/null
  # Keys left down would reach the next test on this display.
  xdotool keyup space ctrl 2>/dev/null
  stop_children
  rm -rf "$work"
}
trap cleanup EXIT

scene="start-up"
now_ms() { date +%s%3N; }

# --- The loopback transcription service, so that each stop ends cleanly.
"$transcriber" --port-file "$work/port" --log "$work/requests" --text "押している間の文" \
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

# --- The program, with data of its own: the setting starts off.
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
unset WHISPER_MODEL ROZE_API_URL
WHISPER_API_KEY=e2e-test-key \
  WHISPER_API_URL="http://127.0.0.1:$(cat "$work/port")/v1/audio/transcriptions" \
  "$program" >"$work/out" 2>"$work/err" &
children+=("$!")

wait_for 30 main_shown || fail "the main window did not appear"
wait_for 15 grep -q '^常駐オーディオストリーム準備完了$' "$work/out" ||
  fail "the resident audio stream did not start"
# shows COLOUR: some pixel of the main window has about that colour.
wait_for 30 painted || fail "the main page did not paint"
echo "ok: $scene"

# --- The setting, from the keyboard: the settings tab (third sidebar
# button), then Tab past the account tab, the shortcut field and its button
# to the switch.
scene="setting"
# shellcheck source=tests/e2e/sidebar_tabs.sh
source "$(dirname "$0")/sidebar_tabs.sh"
xdotool windowactivate --sync "$main" 2>/dev/null
open_tab 106
sleep 0.5
! shows "$switch_on_color" || fail "the switch is drawn on before it was switched"
xdotool key Tab Tab Tab Tab space
wait_for 5 shows "$switch_on_color" || fail "the switch did not come on from the keyboard"
open_tab 30
sleep 0.3
echo "ok: $scene"

stops() { grep -c '^\[PERF\] stop_recording 開始$' "$work/out"; }
lengths() { grep -c '^トリミング前: ' "$work/out"; }
recording() { shows "$recording_color"; }
idle() { ! shows "$recording_color" && ! shows "$processing_color"; }
# The last recording's length in milliseconds, once its line is out.
recorded_ms() {
  local samples
  samples=$(grep '^トリミング前: ' "$work/out" | tail -n 1 | sed 's/^トリミング前: \([0-9]*\) samples.*/\1/')
  echo $((samples * 1000 / 16000))
}
wait_stop() {  # wait_stop COUNT WHY: the COUNT-th stop and its length line
  has() { [ "$(stops)" -ge "$1" ] && [ "$(lengths)" -ge "$1" ]; }
  wait_for 30 has "$1" || fail "$2"
}

# --- Held: recording for as long as the keys are down, auto-repeat and all,
# and stopped by the release alone. Its length is at least the time held
# after the page showed the recording, and at most the time from the press
# to the stop.
scene="held"
pressed_at=$(now_ms)
xdotool keydown ctrl+space
wait_for 10 recording || fail "holding Ctrl+Space did not start a recording"
sleep "$held_seconds"
[ "$(stops)" = 0 ] || fail "the recording stopped while the keys were still down"
xdotool keyup space ctrl
has_stopped() { [ "$(stops)" -ge 1 ]; }
wait_for 20 has_stopped || fail "the release did not stop the recording"
stopped_at=$(now_ms)
wait_stop 1 "the held recording's length was not reported"
length=$(recorded_ms)
((length >= held_seconds * 1000 && length <= stopped_at - pressed_at + 500)) ||
  fail "recorded ${length} ms for a hold of $((stopped_at - pressed_at)) ms (at least ${held_seconds} s after the start)"
wait_for 30 idle || fail "the page did not finish the stop"
echo "ok: $scene (${length} ms recorded)"

# --- A tap: the recording goes on after the keys are up, until the next tap.
scene="tap"
xdotool key ctrl+space
wait_for 10 recording || fail "a tap did not start a recording"
sleep "$tapped_seconds"
[ "$(stops)" = 1 ] || fail "the tap's release stopped the recording"
xdotool key ctrl+space
wait_stop 2 "the second tap did not stop the recording"
length=$(recorded_ms)
((length >= tapped_seconds * 1000)) || fail "recorded ${length} ms between taps ${tapped_seconds} s apart"
wait_for 30 idle || fail "the page did not finish the stop"
echo "ok: $scene (${length} ms recorded)"

# --- The command line's toggle presses without a release: a plain toggle.
scene="toggle command"
"$program" --toggle >/dev/null 2>"$work/toggle.err" || fail "--toggle failed: $(cat "$work/toggle.err")"
wait_for 10 recording || fail "the toggle did not start a recording"
sleep 1
[ "$(stops)" = 2 ] || fail "the toggle's press alone stopped the recording"
"$program" --toggle >/dev/null 2>"$work/toggle.err" || fail "--toggle failed: $(cat "$work/toggle.err")"
wait_stop 3 "the second toggle did not stop the recording"
echo "ok: $scene"

echo "4 passed, 0 failed"
