#!/usr/bin/env bash
# The live level meter against the real program on the X11 test desktop. With
# VOXTARI_REPORT_LEVELS set, the program writes each reading it sends to the
# pages as "[LEVEL] 0.123"; a recording is started with `voxtari --toggle`
# while a tone plays in the virtual microphone, then the microphone falls to
# digital silence. The readings follow (high during the tone, exactly zero
# after it), none come while no recording is on, and the main page shows the
# dead-microphone line (drawn in its own orange) once three seconds of
# silence have passed, before the automatic stop (five seconds by default)
# ends the recording.
#
# Usage: level_meter_test.sh PROGRAM TRANSCRIBER MIC_FEEDER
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
for tool in sox wmctrl import convert; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (run scripts/setup)"; exit 1; }
done

rate=${VOXTARI_TEST_MIC_RATE:-48000}
channels=${VOXTARI_TEST_MIC_CHANNELS:-2}
dead_mic_color="#fb923c" # the dead-microphone line's text
tone_seconds=3

work=$(mktemp -d)
children=()
cleanup() {
  exec 4>&- 2>/dev/null
  stop_children
  rm -rf "$work"
}
trap cleanup EXIT

scene="start-up"

# --- The loopback transcription service, so that the stop ends cleanly.
"$transcriber" --port-file "$work/port" --log "$work/requests" --text "メーター" \
  >"$work/transcriber.out" 2>&1 &
children+=("$!")
wait_for 10 test -s "$work/port" || fail "the fake transcription service did not start"

# --- The microphone: digital silence until the tone is asked for.
sox -n -t raw -e signed-integer -b 16 -L -r "$rate" -c "$channels" "$work/tone.raw" \
  synth "$tone_seconds" sine 440 gain -n -6 || fail "sox could not make the tone"
mkfifo "$work/feeder.in"
"$feeder" "$VOXTARI_TEST_MIC_PIPE" "$rate" "$channels" <"$work/feeder.in" >"$work/feeder" 2>&1 &
children+=("$!")
exec 4>"$work/feeder.in"

export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
unset WHISPER_MODEL ROZE_API_URL
VOXTARI_REPORT_LEVELS=1 WHISPER_API_KEY=e2e-test-key \
  WHISPER_API_URL="http://127.0.0.1:$(cat "$work/port")/v1/audio/transcriptions" \
  "$program" >"$work/out" 2>"$work/err" &
children+=("$!")

wait_for 30 main_shown || fail "the main window did not appear"
wait_for 15 grep -q '^常駐オーディオストリーム準備完了$' "$work/out" ||
  fail "the resident audio stream did not start"
wait_for 30 painted || fail "the main page did not paint"
readings() { grep -c '^\[LEVEL\] ' "$work/out"; }
sleep 1
[ "$(readings)" = 0 ] || fail "readings came while no recording was on"
echo "ok: $scene"

# --- The tone: the recording starts in it, and the readings stand high.
scene="tone"
echo "play $work/tone.raw" >&4
has_played() { grep -q "^$1 " "$work/feeder"; }
wait_for 10 has_played playing || fail "the feeder did not start the tone"
"$program" --toggle >/dev/null 2>"$work/toggle.err" || fail "--toggle failed: $(cat "$work/toggle.err")"
loud() { grep '^\[LEVEL\] ' "$work/out" | awk '$2 >= 0.3 {found = 1} END {exit !found}'; }
wait_for 10 loud || fail "no reading stood above 0.3 during a tone at half of full scale"
! shows "$dead_mic_color" || fail "the dead-microphone line is shown while the tone plays"
wait_for $((tone_seconds + 10)) has_played played || fail "the tone did not end"
loudest=$(grep '^\[LEVEL\] ' "$work/out" | awk '$2 > max {max = $2} END {print max + 0}')
awk -v l="$loudest" 'BEGIN {exit !(l >= 0.4 && l <= 0.6)}' ||
  fail "the loudest reading was $loudest for a tone peaking at 0.5"
during_tone=$(readings)
echo "ok: $scene (loudest reading $loudest)"

# --- Digital silence: readings of exactly zero, then the line. The readings
# taken while the tone ended may still hold its last blocks.
scene="silence"
zeros_after_tone() {
  tail -n +"$((during_tone + 3))" <(grep '^\[LEVEL\] ' "$work/out") |
    awk '{n++; if ($2 != "0.000") bad = 1} END {exit !(n >= 10 && !bad)}'
}
wait_for 10 zeros_after_tone ||
  fail "the readings after the tone were not all zero: $(grep '^\[LEVEL\] ' "$work/out" | tail -n +"$((during_tone + 3))" | head -n 20 | tr '\n' ' ')"
wait_for 10 shows "$dead_mic_color" || fail "the dead-microphone line did not appear"
echo "ok: $scene"

# --- The automatic stop ends the recording, and the readings with it.
scene="stop"
stopped() { grep -q '^\[PERF\] stop_recording 開始$' "$work/out"; }
wait_for 20 stopped || fail "the silence did not stop the recording"
line_gone() { ! shows "$dead_mic_color"; }
wait_for 10 line_gone || fail "the dead-microphone line outlived the recording"
sleep 0.5
after_stop=$(readings)
sleep 1
[ "$(readings)" = "$after_stop" ] || fail "readings went on after the recording stopped"
echo "ok: $scene"

echo "4 passed, 0 failed"
