#!/usr/bin/env bash
# A press while the previous stop is still being transcribed starts a new
# recording at once, and both texts land, the earlier first. The loopback
# service takes 4 s for each answer; the presses come from `voxtari
# --toggle`, a tone fills the microphone, and the two recordings differ in
# length (about 1 s, then about 3 s), so that the history's order shows which
# text landed first.
#
# Usage: press_while_stopping_test.sh PROGRAM TRANSCRIBER MIC_FEEDER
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
for tool in sox wmctrl import convert sqlite3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (run scripts/setup)"; exit 1; }
done

rate=${VOXTARI_TEST_MIC_RATE:-48000}
channels=${VOXTARI_TEST_MIC_CHANNELS:-2}
recording_color="#ef4444"  # the status indicator's recording colour
answer_ms=4000

work=$(mktemp -d)
children=()
cleanup() {
  exec 4>&- 2>/dev/null
  stop_children
  rm -rf "$work"
}
trap cleanup EXIT

scene="start-up"

"$transcriber" --port-file "$work/port" --log "$work/requests" --text "遅れて届く文" \
  --delay-ms "$answer_ms" >"$work/transcriber.out" 2>&1 &
children+=("$!")
wait_for 10 test -s "$work/port" || fail "the fake transcription service did not start"
: >>"$work/requests"

sox -n -t raw -e signed-integer -b 16 -L -r "$rate" -c "$channels" "$work/tone.raw" \
  synth 10 sine 440 gain -n -6 || fail "sox could not make the tone"
mkfifo "$work/feeder.in"
"$feeder" "$VOXTARI_TEST_MIC_PIPE" "$rate" "$channels" <"$work/feeder.in" >"$work/feeder" 2>&1 &
children+=("$!")
exec 4>"$work/feeder.in"
for ((i = 0; i < 6; i++)); do echo "play $work/tone.raw" >&4; done

export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
history_db=$work/data/voxtari/history.sqlite3
unset WHISPER_MODEL ROZE_API_URL
WHISPER_API_KEY=e2e-test-key \
  WHISPER_API_URL="http://127.0.0.1:$(cat "$work/port")/v1/audio/transcriptions" \
  "$program" >"$work/out" 2>"$work/err" &
children+=("$!")

wait_for 30 main_shown || fail "the main window did not appear"
wait_for 15 grep -q '^常駐オーディオストリーム準備完了$' "$work/out" ||
  fail "the resident audio stream did not start"
wait_for 30 painted || fail "the main page did not paint"
echo "ok: $scene"

press() { "$program" --toggle >/dev/null 2>"$work/toggle.err" || fail "--toggle failed: $(cat "$work/toggle.err")"; }
recording() { shows "$recording_color"; }
count() { grep -c "$1" "$work/out"; }
requests() { grep -c '^path=' "$work/requests"; }
answered() { count '^文字起こし完了: '; }

scene="first recording"
press
wait_for 10 recording || fail "the first press did not start a recording"
sleep 1
press
has_request() { [ "$(requests)" -ge "$1" ]; }
wait_for 15 has_request 1 || fail "the first stop sent nothing to the service"
echo "ok: $scene"

# The service has the first recording and has not answered: the press starts
# the next one, not a stop of nothing.
scene="press while the stop is pending"
press
wait_for 3 recording || fail "a press during the pending stop did not start a recording"
[ "$(answered)" = 0 ] || fail "the first answer came before the check: lengthen the service's delay"
sleep 3
press
wait_for 15 has_request 2 || fail "the second stop sent nothing to the service"
echo "ok: $scene"

scene="both texts, in order"
both_answered() { [ "$(answered)" -ge 2 ]; }
wait_for 30 both_answered || fail "the two answers did not both come back"
kept() { [ "$(sqlite3 "$history_db" 'SELECT count(*) FROM dictations' 2>/dev/null)" = 2 ]; }
wait_for 10 kept || fail "the history does not hold both texts"
mapfile -t seconds < <(sqlite3 "$history_db" 'SELECT audio_seconds FROM dictations ORDER BY id')
python3 - "${seconds[@]}" <<'PY' || fail "the texts landed out of order: ${seconds[*]} s recorded"
import sys
first, second = map(float, sys.argv[1:3])
sys.exit(0 if first < 2.5 and second > first + 1 else 1)
PY
! grep -q '録音していません' "$work/out" "$work/err" || fail "a stop found no recording"
echo "ok: $scene (${seconds[*]} s recorded)"
echo "3 passed, 0 failed"
