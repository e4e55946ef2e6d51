#!/usr/bin/env bash
# A first run as a new user meets it: no settings, no service variables, an
# empty model cache. The main page offers the default model's download; a
# click on 「ダウンロード」 fetches it from the hub by name, the engine loads
# it, and a dictation of Japanese speech (Open JTalk, a sentence of the
# spoken set) is recognised on this computer and pasted into another
# application's field.
#
# Usage: local_dictation_test.sh PROGRAM MIC_FEEDER TEXT_FIELD
# (run inside scripts/with-desktop; outside it the test reports a skip).
set -u
# shellcheck source=tests/e2e/harness.sh
source "$(dirname "$0")/harness.sh"
program=$1 feeder=$2 text_field=$3
here=$(cd "$(dirname "$0")" && pwd)
speech_set=$here/../speech

if [ -z "${DISPLAY:-}" ] || [ -z "${PULSE_SERVER:-}" ] || [ -z "${VOXTARI_TEST_MIC_PIPE:-}" ]; then
  echo "skipped: needs the test desktop with its microphone (scripts/with-desktop)"
  exit 77
fi
for tool in sox xdotool wmctrl import convert python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (run scripts/setup)"; exit 1; }
done

rate=${VOXTARI_TEST_MIC_RATE:-48000}
channels=${VOXTARI_TEST_MIC_CHANNELS:-2}
clip=ja02
sentence=$(awk -F'\t' -v id=$clip '$1 == id {print $2}' "$speech_set/sentences.tsv")
download_color="#1d4ed8"  # the main page's download button
# At most this share of the sentence's characters may come out wrong.
max_cer=0.15

work=$(mktemp -d)
children=()
cleanup() {
  exec 4>&- 2>/dev/null
  stop_children
  rm -rf "$work"
}
trap cleanup EXIT

scene="start-up"

sox "$speech_set/clips/$clip.wav" -t raw -e signed-integer -b 16 -L -r "$rate" -c "$channels" \
  "$work/speech.raw" || fail "sox could not convert the clip"

# --- A fresh profile: nothing chosen, nothing downloaded.
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export HF_HUB_CACHE=$work/hub
unset WHISPER_API_KEY WHISPER_MODEL WHISPER_API_URL ROZE_API_URL HF_HUB_OFFLINE
"$program" >"$work/out" 2>"$work/err" &
children+=("$!")

window_id() {
  local id title
  wmctrl -l | while read -r id _ _ title; do [ "$title" = "$1" ] && echo "$id"; done
}
main_shown() { main=$(window_id Voxtari); [ -n "$main" ]; }
wait_for 30 main_shown || fail "the main window did not appear"
wait_for 15 grep -q '^常駐オーディオストリーム準備完了$' "$work/out" ||
  fail "the resident audio stream did not start"

# --- The download, from the button the main page shows beside its one line.
scene="download"
# button_box: "W H X Y" of the button's colour in the main window, if shown.
button_box() {
  import -window "$main" "$work/shot.png" 2>/dev/null || return 1
  box=$(convert "$work/shot.png" -alpha off -fuzz 4% -fill black +opaque "$download_color" \
    -fill white -opaque "$download_color" -trim -format '%w %h %X %Y' info: 2>/dev/null)
  read -r bw bh bx by <<<"$box"
  [ "${bw:-0}" -ge 20 ] && [ "${bh:-0}" -ge 10 ]
}
wait_for 30 button_box || fail "the main page offers no download"
xdotool mousemove --window "$main" $((${bx#+} + bw / 2)) $((${by#+} + bh / 2)) click 1
ready() { grep -q '^音声認識モデル準備完了: openai/whisper-small ' "$work/out"; }
wait_for 600 ready || fail "the default model was not downloaded and loaded"
[ -n "$(ls "$HF_HUB_CACHE"/models--openai--whisper-small/snapshots/*/model.safetensors 2>/dev/null)" ] ||
  fail "the model is not in the hub's cache layout: $(ls -R "$HF_HUB_CACHE" | head)"
[ -z "$(find "$HF_HUB_CACHE" -name '*.incomplete')" ] || fail "a partial file was left behind"

# --- The application that has the focus, and the microphone.
scene="dictation"
"$text_field" --title "Local text field" >"$work/field" 2>"$work/field.err" &
children+=("$!")
wait_for 20 grep -qx ready "$work/field" || fail "the text field did not get the focus"
field=$(window_id "Local text field")
xdotool windowactivate --sync "$field" 2>/dev/null
mkfifo "$work/feeder.in"
"$feeder" "$VOXTARI_TEST_MIC_PIPE" "$rate" "$channels" <"$work/feeder.in" >"$work/feeder" 2>&1 &
children+=("$!")
exec 4>"$work/feeder.in"
sleep 1

xdotool key --clearmodifiers ctrl+space
sleep 0.5
echo "play $work/speech.raw" >&4
wait_for 30 grep -q '^played ' "$work/feeder" || fail "the microphone feeder did not play the speech"
sleep 1
xdotool key --clearmodifiers ctrl+space
field_text() { grep '^text ' "$work/field" | tail -n 1 | cut -c6-; }
settled() {  # the paste is done and the field holds text
  grep -q '^\[PERF\] 貼り付け処理: ' "$work/out" && [ -n "$(field_text)" ]
}
wait_for 120 settled || fail "no text arrived in the field"
grep -q '^\[PERF\] ローカル音声認識: ' "$work/out" || fail "the text was not recognised locally"
heard=$(field_text)
cer=$(python3 "$speech_set/cer.py" "$sentence" "$heard") || fail "cer.py failed"
awk -v c="$cer" -v m="$max_cer" 'BEGIN { exit !(c <= m) }' ||
  fail "heard '$heard' for '$sentence' (character error rate $cer)"
echo "ok: heard '$heard' for '$sentence' (character error rate $cer)"
echo "1 passed, 0 failed"
