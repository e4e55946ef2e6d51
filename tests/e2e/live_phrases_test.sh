#!/usr/bin/env bash
# A dictation of three Japanese phrases (espeak-ng, in kana) with pauses,
# with the engine on this computer: the first phrase's text is on the main
# page and in the pill before the third phrase is spoken, nothing reaches
# the text field while the user speaks, and the whole text is pasted once
# at the end.
#
# Usage: live_phrases_test.sh PROGRAM MIC_FEEDER TEXT_FIELD MODEL_FOLDER
# (run inside scripts/with-desktop; outside it the test reports a skip).
set -u
# shellcheck source=tests/e2e/harness.sh
source "$(dirname "$0")/harness.sh"
program=$1 feeder=$2 text_field=$3 model=$4

if [ -z "${DISPLAY:-}" ] || [ -z "${PULSE_SERVER:-}" ] || [ -z "${VOXTARI_TEST_MIC_PIPE:-}" ]; then
  echo "skipped: needs the test desktop with its microphone (scripts/with-desktop)"
  exit 77
fi
for tool in espeak-ng sox xdotool wmctrl xwininfo import convert; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (run scripts/setup)"; exit 1; }
done
[ -f "$model/config.json" ] || { echo "FAIL: no model in $model"; exit 1; }

rate=${VOXTARI_TEST_MIC_RATE:-48000}
channels=${VOXTARI_TEST_MIC_CHANNELS:-2}
# The second one long enough for both views to be looked at while it is said.
phrases=("きょうわ いい てんきです"
  "あしたわ あめが ふるそうなので かさお もって でかけようと おもいます。でんしゃわ こんでいるでしょう"
  "よろしく おねがいします")
live_color="#172554"  # the main page's live region
pill_live_color="#f4f4f5"  # the pill's live text

work=$(mktemp -d)
children=()
cleanup() {
  exec 4>&- 2>/dev/null
  stop_children
  rm -rf "$work"
}
trap cleanup EXIT

scene="start-up"

for i in 0 1 2; do
  espeak-ng -v ja -s 150 "${phrases[$i]}" --stdout >"$work/phrase$i.wav" 2>"$work/espeak.err" ||
    fail "espeak-ng: $(cat "$work/espeak.err")"
  sox "$work/phrase$i.wav" -t raw -e signed-integer -b 16 -L -r "$rate" -c "$channels" \
    "$work/phrase$i.raw" gain -n -3 || fail "sox could not convert phrase $i"
done

# --- The engine on this computer with a small model, chosen in the settings.
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
mkdir -p "$XDG_CONFIG_HOME/voxtari"
printf '{"service": {"service": "local", "localModel": "%s"}}\n' "$model" \
  >"$XDG_CONFIG_HOME/voxtari/settings.json"
unset WHISPER_API_KEY WHISPER_MODEL WHISPER_API_URL ROZE_API_URL
"$program" >"$work/out" 2>"$work/err" &
children+=("$!")

window_id() {
  local id title
  wmctrl -l | while read -r id _ _ title; do [ "$title" = "$1" ] && echo "$id"; done
}
mapped() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
main_shown() { main=$(window_id Voxtari); [ -n "$main" ]; }
wait_for 30 main_shown || fail "the main window did not appear"
wait_for 15 grep -q '^常駐オーディオストリーム準備完了$' "$work/out" ||
  fail "the resident audio stream did not start"
wait_for 120 grep -q '^音声認識モデル準備完了: ' "$work/out" || fail "the model was not loaded"

# shows_color WINDOW COLOUR [CROP]: some pixels of the window (or of the
# given rectangle of the screen) have about that colour.
shows_color() {
  local shot=$work/shot.png count
  if [ -n "${3:-}" ]; then
    import -window root -crop "$3" "$shot" 2>/dev/null || return 1
  else
    import -window "$1" "$shot" 2>/dev/null || return 1
  fi
  count=$(convert "$shot" -alpha off -fuzz 6% -fill black +opaque "$2" -fill white -opaque "$2" \
    -format '%[fx:mean*w*h]' info: 2>/dev/null)
  [ "${count%.*}" -ge "${4:-20}" ]
}

# --- The application that has the focus, and the microphone.
scene="dictation"
"$text_field" --title "Live text field" >"$work/field" 2>"$work/field.err" &
children+=("$!")
wait_for 20 grep -qx ready "$work/field" || fail "the text field did not get the focus"
field=$(window_id "Live text field")
xdotool windowactivate --sync "$field" 2>/dev/null
mkfifo "$work/feeder.in"
"$feeder" "$VOXTARI_TEST_MIC_PIPE" "$rate" "$channels" <"$work/feeder.in" >"$work/feeder" 2>&1 &
children+=("$!")
exec 4>"$work/feeder.in"
sleep 1
shows_color "$main" "$live_color" && fail "the main page shows a live text before any dictation"

speak() { echo "play $work/phrase$1.raw" >&4; }  # speak N: phrase N begins
spoken() {  # spoken N: until phrase N has been played
  wait_for 30 bash -c "[ \$(grep -c '^played ' '$work/feeder') -ge $(($1 + 1)) ]" ||
    fail "the microphone feeder did not play phrase $1"
}
live_lines() { grep '^録音中の文字起こし: ' "$work/out"; }

# The automatic stop (5 s of quiet by default) must not come between the
# phrases: every look at the views happens while the second one is said.
xdotool key --clearmodifiers ctrl+space
sleep 1
speak 0
spoken 0
sleep 1
speak 1
wait_for 20 live_lines || fail "no phrase was transcribed while the user spoke"
first=$(live_lines | head -n 1 | sed 's/^録音中の文字起こし: //')
[ -n "$first" ] || fail "the first phrase's text is empty"
wait_for 10 shows_color "$main" "$live_color" || fail "the main page does not show the phrases' text"
xdotool windowminimize "$main"
overlay=""
overlay_shown() { overlay=$(xdotool search --name '^Voxtari Overlay$' | tail -n 1); [ -n "$overlay" ] && mapped "$overlay"; }
wait_for 10 overlay_shown || fail "minimising the main window did not show the pill"
pill_live() {
  read -r ox oy ow oh < <(xwininfo -id "$overlay" |
    awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width/ {w=$NF} /Height/ {h=$NF} END {print x, y, w, h}')
  shows_color "$overlay" "$pill_live_color" "${ow}x${oh}+${ox}+${oy}" 8
}
wait_for 10 pill_live || fail "the pill does not show the phrases' text"
spoken 1
[ "$(grep -c '^played ' "$work/feeder")" -eq 2 ] || fail "the third phrase was spoken too soon"
pasted_before=$(grep -c '^text .' "$work/field")
[ "$pasted_before" -eq 0 ] || fail "text reached the field while the user spoke: $(grep '^text ' "$work/field")"

scene="stop"
sleep 0.8
speak 2
spoken 2
sleep 0.5
xdotool key --clearmodifiers ctrl+space
field_text() { grep '^text ' "$work/field" | tail -n 1 | cut -c6-; }
settled() { grep -q '^\[PERF\] 貼り付け処理: ' "$work/out" && [ -n "$(field_text)" ]; }
wait_for 120 settled || fail "no text arrived in the field"
sleep 1
heard=$(field_text)
[ "$(grep -c '^\[PERF\] 貼り付け処理: ' "$work/out")" -eq 1 ] || fail "more than one paste"
grep -q '^\[PERF\] ローカル音声認識: .*録音中に [1-9]' "$work/out" ||
  fail "the stop did not finish the phrases heard while recording: $(grep 'ローカル音声認識' "$work/out")"
final=$(grep '^文字起こし完了: ' "$work/out" | tail -n 1 | sed 's/^文字起こし完了: //')
[ "$heard" = "$final" ] || fail "the field holds '$heard', the transcription was '$final'"
[[ $heard == "$first"* ]] || fail "the text '$heard' does not begin with the first phrase's '$first'"
[ "${#heard}" -gt "${#first}" ] || fail "the text '$heard' has nothing after the first phrase"
echo "ok: '$first' shown while speaking; pasted once: '$heard'"
echo "1 passed, 0 failed"
