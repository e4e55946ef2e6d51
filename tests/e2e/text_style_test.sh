#!/usr/bin/env bash
# The text style on the whole program: the settings file asks for fillers to
# be removed and full-width digits, the loopback service answers with the
# fillers a speaker leaves in and half-width digits, and what is pasted into
# the focused field of another application is the cleaned sentence; the
# history keeps that same text.
#
# Usage: text_style_test.sh PROGRAM TRANSCRIBER MIC_FEEDER TEXT_FIELD
# (run inside scripts/with-desktop; outside it the test reports a skip).
set -u
# shellcheck source=tests/e2e/harness.sh
source "$(dirname "$0")/harness.sh"
program=$1 transcriber=$2 feeder=$3 text_field=$4

if [ -z "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ -z "${PULSE_SERVER:-}" ] ||
  [ -z "${VOXTARI_TEST_MIC_PIPE:-}" ]; then
  echo "skipped: needs the X11 test desktop with its microphone (scripts/with-desktop)"
  exit 77
fi
for tool in espeak-ng sox xdotool wmctrl import convert sqlite3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (run scripts/setup)"; exit 1; }
done

rate=${VOXTARI_TEST_MIC_RATE:-48000}
channels=${VOXTARI_TEST_MIC_CHANNELS:-2}
answer="えーと、今日は、あのー、10時から会議です。まあまあ順調です。"
cleaned="今日は、１０時から会議です。まあまあ順調です。"
recording_color="#ef4444"  # the status indicator's recording colour

work=$(mktemp -d)
children=()
cleanup() {
  exec 4>&- 2>/dev/null
  stop_children
  rm -rf "$work"
}
trap cleanup EXIT

# --- Speech for the microphone, so that the recording is sent at all.
espeak-ng -v ja -s 160 "きょうはかいぎです" --stdout >"$work/speech.wav" 2>"$work/espeak.err" ||
  fail "espeak-ng: $(cat "$work/espeak.err")"
sox "$work/speech.wav" -t raw -e signed-integer -b 16 -L -r "$rate" -c "$channels" \
  "$work/speech.raw" gain -n -3 || fail "sox could not convert the speech"

# --- The loopback transcription service, answering with fillers.
"$transcriber" --port-file "$work/port" --log "$work/requests" --text "$answer" \
  >"$work/transcriber.out" 2>&1 &
children+=("$!")
wait_for 10 test -s "$work/port" || fail "the fake transcription service did not start"
: >>"$work/requests"

# --- The program, with data of its own and the style in its settings file.
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/voxtari"
cat >"$XDG_CONFIG_HOME/voxtari/settings.json" <<'JSON'
{"dictionary": {"terms": [], "replacements": [],
                "textStyle": {"removeFillers": true, "digits": "fullWidth"}}}
JSON
unset WHISPER_MODEL ROZE_API_URL
WHISPER_API_KEY=e2e-test-key \
  WHISPER_API_URL="http://127.0.0.1:$(cat "$work/port")/v1/audio/transcriptions" \
  "$program" >"$work/out" 2>"$work/err" &
children+=("$!")

wait_for 30 main_shown || fail "the main window did not appear"
wait_for 15 grep -q '^常駐オーディオストリーム準備完了$' "$work/out" ||
  fail "the resident audio stream did not start"
wait_for 30 painted || fail "the main page did not paint"

# --- The microphone: silence at real time, and the speech when asked for.
mkfifo "$work/feeder.in"
"$feeder" "$VOXTARI_TEST_MIC_PIPE" "$rate" "$channels" <"$work/feeder.in" >"$work/feeder" 2>&1 &
children+=("$!")
exec 4>"$work/feeder.in"

# --- The application that has the focus.
"$text_field" --title "E2E text field" >"$work/field" 2>"$work/field.err" &
children+=("$!")
wait_for 20 grep -qx ready "$work/field" || fail "the text field did not get the focus"
field=$(wmctrl -l | awk '$4 == "E2E" {print $1; exit}')
[ -n "$field" ] || fail "the text field's window is not listed"
xdotool windowactivate --sync "$field" 2>/dev/null
field_text() { grep '^text ' "$work/field" | tail -n 1 | cut -c6-; }
# The page registers the shortcut as it starts; its first paint comes first.
sleep 1

# --- One dictation.
xdotool key --clearmodifiers ctrl+space
wait_for 30 shows "$recording_color" || fail "Ctrl+Space did not start a recording"
sleep 0.5
echo "play $work/speech.raw" >&4
played() { grep -q '^played ' "$work/feeder"; }
wait_for 20 played || fail "the microphone feeder did not play the speech"
sleep 1.2
xdotool key --clearmodifiers ctrl+space
arrived() { [ -n "$(field_text)" ]; }
wait_for 60 arrived || fail "no text arrived in the field"
sleep 0.5  # a paste in pieces would show more lines
[ "$(field_text)" = "$cleaned" ] || fail "the field holds '$(field_text)', not '$cleaned'"
grep -qxF "文字起こし完了: $answer" "$work/out" || fail "the service's own text is not in the lines"
grep -qxF "文字を整形: $cleaned" "$work/out" || fail "no line for the restyled text"
[ "$(wc -l <"$work/requests")" -eq 1 ] || fail "the service got $(wc -l <"$work/requests") requests"
kept() {
  [ "$(sqlite3 "$work/data/voxtari/history.sqlite3" 'SELECT text FROM dictations' 2>/dev/null)" = "$cleaned" ]
}
wait_for 10 kept || fail "the history does not hold the cleaned text"
echo "ok: the pasted text is '$cleaned'"
