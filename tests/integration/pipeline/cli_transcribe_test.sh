#!/usr/bin/env bash
# voxtari-cli transcribe against the fake transcription service, from the
# shell: several WAV forms, the request they produce, and the failures.
# Usage: cli_transcribe_test.sh VOXTARI_CLI FAKE_TRANSCRIBER
set -uo pipefail
cli=$1
fake=$2
work=$(mktemp -d)
fake_pid=
cleanup() {
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
unset WHISPER_API_KEY WHISPER_MODEL WHISPER_API_URL http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

failures=0
check() {  # description, condition...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

start_fake() {  # reply [text]
  [ -n "$fake_pid" ] && kill "$fake_pid" && wait "$fake_pid" 2>/dev/null
  rm -f "$work/port" "$work/log"
  if [ $# -ge 2 ]; then
    "$fake" --port-file "$work/port" --log "$work/log" --reply "$1" --text "$2" &
  else
    "$fake" --port-file "$work/port" --log "$work/log" --reply "$1" &
  fi
  fake_pid=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
  export ROZE_API_URL="http://127.0.0.1:$(cat "$work/port")/api/transcribe"
}

field() {  # name: value of name= in the last log line
  tail -n 1 "$work/log" | tr ' ' '\n' | sed -n "s/^$1=//p"
}

# One second of a 440 Hz tone, then one second of silence.
make_wav() {  # file rate channels [sox output options...]
  local file=$1 rate=$2 channels=$3
  shift 3
  sox -D -n -r "$rate" -c "$channels" "$@" "$work/$file" synth 1 sine 440 vol 0.5 pad 0 1
}

start_fake text "テストです"
make_wav mono16k.wav 16000 1 -b 16
make_wav stereo48k.wav 48000 2 -b 16
make_wav stereo44k.wav 44100 2 -b 16
make_wav mono24bit.wav 22050 1 -b 24
make_wav float32.wav 32000 3 -e floating-point -b 32
make_wav unsigned8.wav 8000 1 -e unsigned-integer -b 8

for file in mono16k.wav stereo48k.wav stereo44k.wav mono24bit.wav float32.wav unsigned8.wav; do
  out=$("$cli" transcribe "$work/$file" 2>"$work/err")
  status=$?
  check "$file exits 0" test "$status" -eq 0
  check "$file prints the text" test "$out" = "テストです"
  check "$file sends a clean form" test -z "$(field form_error)"
  check "$file sends 16 kHz mono 16-bit" test "$(field wav_rate)/$(field wav_channels)/$(field wav_bits)" = "16000/1/16"
  check "$file: trimmed_samples is the WAV's sample count" test "$(field trimmed_samples)" = "$(field wav_samples)"
  # Two seconds at 16 kHz; the silent second is cut to half a second.
  check "$file: original_samples is two seconds" test "$(field original_samples)" -ge 31999 -a "$(field original_samples)" -le 32001
  check "$file: the tail is trimmed" test "$(field trimmed_samples)" -ge 23000 -a "$(field trimmed_samples)" -le 24100
  check "$file: progress on standard error" grep -q "^音声レベル: max=" "$work/err"
done
ls "$XDG_RUNTIME_DIR" >"$work/left"
check "no upload file is left behind" test ! -s "$work/left"

"$cli" transcribe "$work/mono16k.wav" --user-id "user-42" >/dev/null 2>&1
check "--user-id reaches the request" grep -q "parts=file,duration_seconds,original_samples,trimmed_samples,user_id" <(tail -n 1 "$work/log")

start_fake text "ご視聴ありがとうございました"
out=$("$cli" transcribe "$work/mono16k.wav" 2>"$work/err")
check "an invented phrase prints nothing and exits 0" test $? -eq 0 -a -z "$out"
check "an invented phrase is reported" grep -q "^ハルシネーション検出（無視）: ご視聴ありがとうございました" "$work/err"

start_fake busy
"$cli" transcribe "$work/mono16k.wav" >"$work/out" 2>"$work/err"
check "a service error exits 1" test $? -eq 1
check "a service error is on standard error" grep -qx "API error: busy" "$work/err"

sox -n -r 16000 -c 1 -b 16 "$work/silence.wav" trim 0 1
"$cli" transcribe "$work/silence.wav" >"$work/out" 2>"$work/err"
check "silence exits 1" test $? -eq 1
check "silence is named" grep -qx "音声が検出されませんでした（無音状態）" "$work/err"

printf 'not a wave file' >"$work/text.wav"
"$cli" transcribe "$work/text.wav" >"$work/out" 2>"$work/err"
check "a file that is not WAV exits 1" test $? -eq 1
check "a file that is not WAV is named" grep -q "not a RIFF/WAVE file" "$work/err"
"$cli" transcribe "$work/missing.wav" >"$work/out" 2>"$work/err"
check "a missing file exits 1" test $? -eq 1

# Headers that no recording has are refused at once and without allocating
# for them: under a 512 MB address-space limit, a rate of 1 Hz or 2^32-1 Hz,
# 0 or 33 channels, and a file longer than the 13 minutes a recording keeps.
patch_header() {  # file offset bytes(printf escapes): a copy of mono16k.wav
  cp "$work/mono16k.wav" "$work/$1"
  printf "$3" | dd of="$work/$1" bs=1 seek="$2" conv=notrunc status=none
}
patch_header rate1.wav 24 '\x01\x00\x00\x00'
patch_header ratemax.wav 24 '\xff\xff\xff\xff'
patch_header channels0.wav 22 '\x00\x00'
patch_header channels33.wav 22 '\x21\x00'
sox -n -r 8000 -c 1 -b 8 -e unsigned-integer "$work/long.wav" synth 840 sine 440 vol 0.5
for hostile in rate1.wav:"sample rate of 1 Hz" ratemax.wav:"sample rate of 4294967295 Hz" \
  channels0.wav:"no channels" channels33.wav:"33 channels (at most 32)" \
  long.wav:"the recording is longer than 13 minutes"; do
  file=${hostile%%:*} text=${hostile#*:}
  (ulimit -v 524288 && timeout 20 "$cli" transcribe "$work/$file") >"$work/out" 2>"$work/err"
  check "$file is refused (exit 1)" test $? -eq 1
  check "$file is refused with '$text'" grep -qF "$text" "$work/err"
done

"$cli" --help >"$work/out"
check "--help explains the command" grep -q "voxtari-cli transcribe FILE.wav" "$work/out"
"$cli" transcribe >/dev/null 2>&1
check "a missing file argument is a usage error" test $? -eq 2

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
