#!/usr/bin/env bash
# Usage: scripts/with-desktop bench/keypress_to_text.sh PROGRAM TRANSCRIBER MIC_FEEDER TEXT_FIELD [RUNS]
#   (the helpers are built in build/<dir>/tests/e2e and tests/integration/platform)
#
# The time from the key press that ends a dictation to the text arriving in
# the focused application, over RUNS dictations (default 7) of one program,
# with the loopback transcription service answering at once. The figure
# holds everything a user waits for: the shortcut's way through X and the
# page, the pipeline's 200 ms wait for the last blocks, conditioning, the
# upload over loopback, the paste queue's 100 ms pause, the Ctrl+V and
# the application reading the clipboard. Times are taken just before
# xdotool starts and as the field's change line is read (bash's
# EPOCHREALTIME, no process start on either side).
set -euo pipefail
program=${1:?usage: $0 PROGRAM TRANSCRIBER MIC_FEEDER TEXT_FIELD [RUNS]}
transcriber=${2:?}
feeder=${3:?}
text_field=${4:?}
runs=${5:-7}
: "${VOXTARI_TEST_MIC_PIPE:?run inside scripts/with-desktop}"
rate=${VOXTARI_TEST_MIC_RATE:-48000}
channels=${VOXTARI_TEST_MIC_CHANNELS:-2}
sentence="今日はとても良い天気ですね。"

work=$(mktemp -d)
children=()
cleanup() {
  local pid
  exec 4>&- 2>/dev/null || true
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
die() { echo "$*" >&2; exit 1; }
wait_for() {
  local limit=$1 i
  shift
  for ((i = 0; i < limit * 10; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}
window_id() {
  local id title
  wmctrl -l | while read -r id _ _ title; do [ "$title" = "$1" ] && echo "$id"; done
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
us() { echo "${1/./}"; }  # EPOCHREALTIME in microseconds

espeak-ng -v ja -s 160 "こんにちは、せかい" --stdout 2>/dev/null |
  sox -t wav - -t raw -e signed-integer -b 16 -L -r "$rate" -c "$channels" "$work/speech.raw" gain -n -3

"$transcriber" --port-file "$work/port" --log "$work/requests" --text "$sentence" >/dev/null 2>&1 &
children+=("$!")
wait_for 10 test -s "$work/port" || die "the fake transcription service did not start"

export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
unset WHISPER_MODEL ROZE_API_URL
WHISPER_API_KEY=bench-key WHISPER_API_URL="http://127.0.0.1:$(cat "$work/port")/v1/audio/transcriptions" \
  "$program" >"$work/out" 2>"$work/err" &
children+=("$!")
main_shown() { [ -n "$(window_id Voxtari)" ]; }
wait_for 30 main_shown || die "the main window did not appear"
wait_for 15 grep -q '^常駐オーディオストリーム準備完了$' "$work/out" || die "the audio stream did not start"
sleep 4  # the page paints and registers the shortcut

mkfifo "$work/feeder.in"
"$feeder" "$VOXTARI_TEST_MIC_PIPE" "$rate" "$channels" <"$work/feeder.in" >"$work/feeder" 2>&1 &
children+=("$!")
exec 4>"$work/feeder.in"

# The field's lines, each with the time it was read.
stamp_lines() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }
"$text_field" --title "Bench text field" > >(stamp_lines >"$work/field") &
children+=("$!")
wait_for 20 grep -q ' ready$' "$work/field" || die "the text field did not get the focus"
xclip -quiet -selection clipboard -i <<<"bench clipboard" >/dev/null 2>&1 &
children+=("$!")

: >"$work/latency"
for run in $(seq "$runs"); do
  seen=$(grep -c ' text ' "$work/field" || true)
  xdotool key --clearmodifiers ctrl+space
  sleep 0.7
  echo "play $work/speech.raw" >&4
  played_enough() { [ "$(grep -c '^played ' "$work/feeder")" -ge "$run" ]; }
  wait_for 20 played_enough || die "the speech was not played"
  sleep 0.5
  pressed=$EPOCHREALTIME
  xdotool key --clearmodifiers ctrl+space
  arrived() { [ "$(grep -c ' text ' "$work/field" || true)" -gt "$seen" ]; }
  wait_for 20 arrived || die "run $run: no text arrived; output: $(tail -n 5 "$work/out")"
  arrived_at=$(grep ' text ' "$work/field" | sed -n "$((seen + 1))p" | cut -d' ' -f1)
  ms=$((($(us "$arrived_at") - $(us "$pressed")) / 1000))
  echo "$ms" >>"$work/latency"
  echo "run $run: key press to text ${ms} ms"
  sleep 1.5  # the clipboard comes back and the page returns to idle
done
grep -c '^request ' "$work/requests" | grep -qx "$runs" || die "the service did not get one request per run"
pipeline_ms() {
  grep "^\[PERF\] $1: " "$work/out" | sed 's/.*: //' |
    awk '/ms$/{sub("ms","");print;next} /µs$/{sub("µs","");print $1/1000;next} /ns$/{print 0;next} /s$/{sub("s","");print $1*1000}' |
    median
}
echo "median of $runs runs:"
echo "  second key press to text in the field: $(median <"$work/latency") ms"
echo "  of which stop_recording (with its 200 ms wait): $(pipeline_ms 'stop_recording 全体') ms"
echo "  and the paste queue (with its 100 ms pause): $(pipeline_ms '貼り付け処理') ms"
