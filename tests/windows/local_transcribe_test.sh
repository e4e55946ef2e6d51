#!/usr/bin/env bash
# `voxtari-cli.exe transcribe --local` under wine with openai/whisper-tiny
# from the Hugging Face cache CACHE (the windows.fetch.whisper-tiny
# fixture): spoken clips give the text that transformers' float computation
# gives, and a model that is not there says so.
# Usage: local_transcribe_test.sh WINE_RUN VOXTARI_CLI_EXE SPEECH_SET CACHE
set -uo pipefail
wine_run=$1 cli=$2 speech_set=$3
export HF_HUB_CACHE=$4
# The model is on disk: nothing may be fetched.
export HF_HUB_OFFLINE=1
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

transcribe() {  # model clip: the text (the last line printed) and the status
  status=0
  timeout 300 "$wine_run" "$cli" transcribe --local --model "$1" "$speech_set/clips/$2.wav" \
    >"$work/out" 2>"$work/err" || status=$?
  text=$(tr -d '\r' <"$work/out" | tail -n 1)
}

# Clips on which the engine as loaded (narrow weights, the cut context) reads
# what the float reference reads, on Linux too.
for clip in ja01 ja15; do
  wanted=$(sed -n 's/^ "text": "\(.*\)",$/\1/p' "$speech_set/reference/whisper-tiny/$clip.json")
  transcribe openai/whisper-tiny "$clip"
  if [ "$status" -eq 0 ] && [ "$text" = "$wanted" ]; then
    echo "ok: $clip reads '$text'"
  else
    echo "FAIL: $clip (status $status) read '$text', not '$wanted':"
    cat "$work/err"
    failures=$((failures + 1))
  fi
done

transcribe voxtari-test/no-such-model ja01
missing="音声認識モデル voxtari-test/no-such-model がまだダウンロードされていません"
if [ "$status" -eq 1 ] && cat "$work/out" "$work/err" | grep -qF "$missing"; then
  echo "ok: a missing model says so"
else
  echo "FAIL: a missing model (status $status) gave '$text' and:"
  cat "$work/err"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "PASS" && exit 0
echo "$failures failed"
exit 1
