#!/usr/bin/env bash
# The microphone list against the real program on the X11 test desktop, with
# two virtual microphones that play different tones: the session's own (the
# default, 440 Hz at a tenth of full scale) and a second pipe source loaded
# for the test (1000 Hz at half scale). The second is chosen in the settings
# page from the keyboard; the page's level preview (written as "[PREVIEW]
# 0.123" with VOXTARI_REPORT_LEVELS) then reads its level only, and a
# dictation sends its tone to the loopback service. Unloading it falls back
# to the default with one line on standard error and a note on the page;
# loading it again moves back.
#
# Usage: microphone_choice_test.sh PROGRAM TRANSCRIBER MIC_FEEDER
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
for tool in sox pactl wmctrl xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (run scripts/setup)"; exit 1; }
done

rate=${VOXTARI_TEST_MIC_RATE:-48000}
channels=${VOXTARI_TEST_MIC_CHANNELS:-2}
second=voxtari_test_mic_second
note_color="#fbbf24" # the settings page's warning notes

work=$(mktemp -d)
children=()
module=
cleanup() {
  exec 4>&- 5>&- 2>/dev/null
  stop_children
  [ -z "$module" ] || pactl unload-module "$module" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

scene="start-up"
fail() {
  echo "FAIL ($scene): $*"
  local log
  for log in out err requests feeder1 feeder2 feeder3; do
    [ -s "$work/$log" ] || continue
    echo "--- $log"
    grep -v '^\[PREVIEW\]' "$work/$log" | tail -n 30
  done
  echo "--- last previews: $(previews | tail -n 8 | tr '\n' ' ')"
  exit 1
}

# --- The loopback transcription service.
"$transcriber" --port-file "$work/port" --log "$work/requests" --text "マイク" \
  >"$work/transcriber.out" 2>&1 &
children+=("$!")
wait_for 10 test -s "$work/port" || fail "the fake transcription service did not start"

# --- The two microphones, each fed at real time with its tone, over and over.
# A feeder whose source nobody records from blocks on its full pipe; its tone
# goes on where it stopped once the source is recorded from again.
sox -n -t raw -e signed-integer -b 16 -L -r "$rate" -c "$channels" "$work/low.raw" \
  synth 20 sine 440 vol 0.1 || fail "sox could not make the tones"
sox -n -t raw -e signed-integer -b 16 -L -r "$rate" -c "$channels" "$work/high.raw" \
  synth 20 sine 1000 vol 0.5 || fail "sox could not make the tones"
load_second() {
  rm -f "$work/second.pipe"
  module=$(pactl load-module module-pipe-source source_name="$second" file="$work/second.pipe" \
    format=s16le rate="$rate" channels="$channels" \
    source_properties=device.description=Second) || fail "could not load the second microphone"
}
# feed NAME PIPE CLIP FD: a feeder on PIPE playing CLIP again and again,
# commanded through file descriptor FD.
feed() {
  mkfifo "$work/$1.in"
  "$feeder" "$2" "$rate" "$channels" <"$work/$1.in" >"$work/$1" 2>&1 &
  children+=("$!")
  eval "exec $4>\"\$work/\$1.in\""
  local i
  for i in 1 2 3 4 5 6 7 8 9 10; do echo "play $3" >&"$4"; done
}
load_second
feed feeder1 "$VOXTARI_TEST_MIC_PIPE" "$work/low.raw" 4
feed feeder2 "$work/second.pipe" "$work/high.raw" 5

# The service comes from the settings file rather than the environment, whose
# variables the page would point out in the same colour as the microphone's
# note.
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
unset WHISPER_MODEL ROZE_API_URL WHISPER_API_KEY WHISPER_API_URL
mkdir -p "$work/config/voxtari"
cat >"$work/config/voxtari/settings.json" <<JSON
{"service": {"service": "compatible", "url": "http://127.0.0.1:$(cat "$work/port")/v1/audio/transcriptions",
             "model": "whisper-1", "language": "ja"}}
JSON
VOXTARI_REPORT_LEVELS=1 "$program" >"$work/out" 2>"$work/err" &
children+=("$!")

wait_for 30 main_shown || fail "the main window did not appear"
readies() { grep -c '^常駐オーディオストリーム準備完了$' "$work/out"; }
ready_count() { (($(readies) >= $1)); }
wait_for 15 ready_count 1 || fail "the resident audio stream did not start"
wait_for 30 painted || fail "the main page did not paint"
shows() {  # shows COLOUR: some pixel of the main window has about that colour
  import -window "$main" "$work/shot.png" 2>/dev/null &&
    [ "$(convert "$work/shot.png" -alpha off -fuzz 4% -fill black +opaque "$1" -format '%[fx:maxima>0]' info:)" = 1 ]
}
previews() { grep '^\[PREVIEW\] ' "$work/out" | cut -d' ' -f2; }
[ "$(previews | wc -l)" = 0 ] || fail "the preview ran before the settings were opened"
echo "ok: $scene"

# previews_between LOW HIGH: the last six readings all lie in LOW..HIGH (the
# one device's level, with no reading of the other among them).
previews_between() {
  [ "$(previews | wc -l)" -ge 6 ] &&
    previews | tail -n 6 | awk -v lo="$1" -v hi="$2" '$1 < lo || $1 > hi {bad = 1} END {exit bad}'
}
low_level() { previews_between 0.07 0.14; }
high_level() { previews_between 0.42 0.58; }
err_count() { grep -c "$1" "$work/err"; }

# --- The settings page: the preview reads the default's level.
scene="preview of the default"
# shellcheck source=tests/e2e/sidebar_tabs.sh
source "$(dirname "$0")/sidebar_tabs.sh"
xdotool windowactivate --sync "$main" 2>/dev/null
open_tab 106
wait_for 15 low_level || fail "the preview did not read the default microphone's level"
echo "ok: $scene"

# --- The second microphone, chosen from the keyboard: Tab past the account
# tab, the shortcut field, its button, the push-to-talk switch and the lists
# of the automatic stop, the sensitivity and the paste keys to the device
# list, whose last entry is the second microphone.
scene="choice"
sleep 0.5
xdotool key Tab Tab Tab Tab Tab Tab Tab Tab
xdotool key End
saved() { grep -q "\"$second\"" "$work/config/voxtari/settings.json" 2>/dev/null; }
wait_for 10 saved || fail "the choice was not saved"
wait_for 15 ready_count 2 || fail "the stream did not move to the chosen microphone"
wait_for 15 high_level || fail "the preview did not follow the chosen microphone alone"
echo "ok: $scene"

# dictate EXPECTED_HZ: one dictation with the toggle command; the service
# must receive a tone of about EXPECTED_HZ.
requests() { [ -s "$work/requests" ] && wc -l <"$work/requests" || echo 0; }
dictate() {
  local before line hz
  before=$(requests)
  "$program" --toggle >/dev/null 2>"$work/toggle.err" || fail "--toggle failed: $(cat "$work/toggle.err")"
  sleep 2
  "$program" --toggle >/dev/null 2>"$work/toggle.err" || fail "--toggle failed: $(cat "$work/toggle.err")"
  more_requests() { (($(requests) > before)); }
  wait_for 30 more_requests || fail "the recording did not reach the service"
  line=$(tail -n 1 "$work/requests")
  hz=$(sed -n 's/.* tone_hz=\([0-9]*\).*/\1/p' <<<"$line")
  awk -v hz="$hz" -v want="$1" 'BEGIN {exit !(hz >= want * 0.95 && hz <= want * 1.05)}' ||
    fail "the service received a tone of ${hz:-no} Hz, expected $1 Hz: $line"
  echo "  received ${hz} Hz"
}

scene="dictation from the chosen microphone"
dictate 1000
echo "ok: $scene"

# --- Unplugged: the default records, with one line and a note on the page.
scene="fall-back"
fallback_line="Input device $second is not available; recording from the default device"
! shows "$note_color" || fail "a note is shown while the chosen microphone is there"
pactl unload-module "$module" || fail "could not unload the second microphone"
module=
wait_for 15 low_level || fail "the preview did not fall back to the default microphone"
err_written() { (($(err_count "$1") == 1)); }
wait_for 10 err_written "^$fallback_line\$" || fail "no line said that the default records"
wait_for 10 shows "$note_color" || fail "the page did not say that the default records"
dictate 440
sleep 2 # several looks for the missing microphone
[ "$(err_count "^$fallback_line\$")" = 1 ] || fail "the fall-back was written more than once"
echo "ok: $scene"

# --- Plugged in again: back to it.
scene="return"
load_second
feed feeder3 "$work/second.pipe" "$work/high.raw" 6
wait_for 15 err_written "^Input device $second is back; recording from it\$" ||
  fail "no line said that the chosen microphone is back"
wait_for 15 high_level || fail "the preview did not return to the chosen microphone"
note_gone() { ! shows "$note_color"; }
wait_for 10 note_gone || fail "the note outlived the fall-back"
dictate 1000
echo "ok: $scene"

echo "5 passed, 0 failed"
