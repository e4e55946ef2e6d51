#!/usr/bin/env bash
# voxtari-cli.exe transcribe under wine against the Linux build's loopback
# transcription fake: both request forms as the fake saw them, a 44.1 kHz
# file through the resampler, a Japanese file name, and the error texts,
# compared with what the Linux voxtari-cli prints for the same case.
# Usage: cli_transcribe_test.sh VOXTARI_CLI_EXE WINE_RUN LINUX_BUILD_DIR
# Exits 77 (skipped) when the Linux build has no fake transcriber.
set -uo pipefail
cli_exe=$1
wine_run=$2
linux_build=$3
fake=$linux_build/tests/fakes/voxtari_fake_transcriber
linux_cli=$linux_build/cli/voxtari-cli
if [ ! -x "$fake" ]; then
  echo "SKIP: no transcription fake at $fake; build it with" \
    "'cmake --build --preset ci --target voxtari_fake_transcriber' or set VOXTARI_LINUX_BUILD_DIR"
  exit 77
fi
command -v sox >/dev/null || { echo "SKIP: sox is not installed"; exit 77; }

work=$(mktemp -d)
fake_pid=
cleanup() {
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
unset WHISPER_API_KEY WHISPER_MODEL WHISPER_API_URL ROZE_API_URL
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY
# Wine names Unix files in the locale's character set: Japanese names need
# UTF-8.
export LC_ALL=C.UTF-8
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
prefix=${WINEPREFIX:-${TMPDIR:-/tmp}/voxtari-wine-$(id -u)}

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
  port=$(cat "$work/port")
}

field() {  # name: value of name= in the last log line
  tail -n 1 "$work/log" | tr ' ' '\n' | sed -n "s/^$1=//p"
}

# The program under wine, with a Windows path for the file; its standard
# output and error in $work/out and $work/err, with the line ends that a
# Windows program writes in text mode (CR LF) made Unix ones.
cli() {  # FILE [arguments...]
  local file=$1 status
  shift
  "$wine_run" "$cli_exe" transcribe "Z:$work/$file" "$@" >"$work/out.crlf" 2>"$work/err.crlf"
  status=$?
  tr -d '\r' <"$work/out.crlf" >"$work/out"
  tr -d '\r' <"$work/err.crlf" >"$work/err"
  return "$status"
}

# The Linux program on the same file, for the texts that must match.
linux_cli() {  # FILE [arguments...]
  local file=$1
  shift
  "$linux_cli" transcribe "$work/$file" "$@" >"$work/linux_out" 2>"$work/linux_err"
}

# One second of a 440 Hz tone, then one second of silence.
make_wav() {  # file rate channels
  sox -D -n -r "$2" -c "$3" -b 16 "$work/$1" synth 1 sine 440 vol 0.5 pad 0 1
}
make_wav mono16k.wav 16000 1
make_wav stereo44k.wav 44100 2
cp "$work/mono16k.wav" "$work/日本語の録音.wav"

# The product's endpoint, with a user id that is not ASCII.
start_fake text "テストです"
export ROZE_API_URL="http://127.0.0.1:$port/api/transcribe"
cli mono16k.wav --user-id "ユーザー-42"
check "own endpoint: exits 0" test $? -eq 0
check "own endpoint: prints the text" test "$(cat "$work/out")" = "テストです"
check "own endpoint: the path" test "$(field path)" = /api/transcribe
check "own endpoint: the fields in order" \
  test "$(field parts)" = "file,duration_seconds,original_samples,trimmed_samples,user_id"
check "own endpoint: the user id as given" test "$(field user_id)" = "ユーザー-42"
check "own endpoint: the file part" test "$(field file_name) $(field file_type)" = "audio.wav audio/wav"
check "own endpoint: a well-formed form" test -z "$(field form_error)"
check "own endpoint: 16 kHz mono 16-bit" \
  test "$(field wav_rate)/$(field wav_channels)/$(field wav_bits)" = "16000/1/16"
check "own endpoint: the counts" \
  test "$(field original_samples)/$(field trimmed_samples)/$(field duration_seconds)" = "32000/24000/1.5"
check "own endpoint: no Authorization header" test -z "$(field authorization)"
check "own endpoint: progress on standard error" grep -q "^音声レベル: max=" "$work/err"
check "own endpoint: Windows line ends" grep -q $'テストです\r$' "$work/out.crlf"

# The OpenAI form, with its key and the default model.
export WHISPER_API_KEY=test-key-123
export WHISPER_API_URL="http://127.0.0.1:$port/v1/audio/transcriptions"
cli mono16k.wav
check "OpenAI: exits 0" test $? -eq 0
check "OpenAI: prints the text" test "$(cat "$work/out")" = "テストです"
check "OpenAI: the path" test "$(field path)" = /v1/audio/transcriptions
check "OpenAI: the fields in order" test "$(field parts)" = "file,model,language"
check "OpenAI: model and language" test "$(field model)/$(field language)" = "whisper-1/ja"
check "OpenAI: the key as a bearer token" test "$(field authorization)" = "Bearer+test-key-123"
check "OpenAI: a well-formed form" test -z "$(field form_error)"
check "OpenAI: the model line" grep -qx "OpenAI Whisper API使用: model=whisper-1" "$work/err"
unset WHISPER_API_KEY WHISPER_API_URL

# 44.1 kHz stereo goes through the Media Foundation resampler.
cli stereo44k.wav
check "44.1 kHz: exits 0" test $? -eq 0
check "44.1 kHz: sent at 16 kHz" test "$(field wav_rate)/$(field wav_channels)" = "16000/1"
check "44.1 kHz: two seconds before trimming" test "$(field original_samples)" = 32000
check "44.1 kHz: the tail trimmed to half a second" \
  test "$(field trimmed_samples)" -ge 23000 -a "$(field trimmed_samples)" -le 24100
check "44.1 kHz: a well-formed form" test -z "$(field form_error)"

cli 日本語の録音.wav
check "a Japanese file name: exits 0" test $? -eq 0
check "a Japanese file name: the text" test "$(cat "$work/out")" = "テストです"
check "a Japanese file name: the samples sent" test "$(field wav_samples)" = 24000
cli 存在しない.wav
check "a missing Japanese file: exits 1" test $? -eq 1
check "a missing Japanese file: named in UTF-8 with the system's error" \
  grep -q "存在しない.wav: .*(os error 2)$" "$work/err"

left=$(find "$prefix/drive_c" -path '*/voxtari/voxtari-cli-*' 2>/dev/null)
check "no upload file is left behind" test -z "$left"

# Error texts, beside the Linux program's where it is built.
start_fake busy
export ROZE_API_URL="http://127.0.0.1:$port/api/transcribe"
cli mono16k.wav
check "500: exits 1" test $? -eq 1
check "500: the body in the error" test "$(tail -n 1 "$work/err")" = "API error: busy"

start_fake shift-jis
export ROZE_API_URL="http://127.0.0.1:$port/api/transcribe"
cli mono16k.wav
check "503 in Shift_JIS: decoded" test "$(tail -n 1 "$work/err")" = "API error: 混雑しています"

start_fake unauthorized
export WHISPER_API_KEY=wrong-key WHISPER_API_URL="http://127.0.0.1:$port/v1/audio/transcriptions"
cli mono16k.wav
check "401: exits 1" test $? -eq 1
check "401: the OpenAI form with the body" grep -q "^OpenAI API error: {.*Incorrect API key provided" "$work/err"
if [ -x "$linux_cli" ]; then
  linux_cli mono16k.wav
  check "401: the same error line as on Linux" \
    test "$(tail -n 1 "$work/err")" = "$(tail -n 1 "$work/linux_err")"
fi
unset WHISPER_API_KEY WHISPER_API_URL

# A port where nothing listens: the fake's, once it is gone.
kill "$fake_pid" && wait "$fake_pid" 2>/dev/null
fake_pid=
export ROZE_API_URL="http://127.0.0.1:$port/api/transcribe"
cli mono16k.wav
check "unreachable: exits 1" test $? -eq 1
error=$(tail -n 1 "$work/err")
check "unreachable: says it could not connect, where, and the system's number" \
  test "${error#Couldn\'t connect to server: 127.0.0.1 port $port: }" != "$error" -a \
  "${error%(os error 12029)}" != "$error"
if [ -x "$linux_cli" ]; then
  linux_cli mono16k.wav
  linux_error=$(tail -n 1 "$work/linux_err")
  check "unreachable: the same summary as on Linux" test "${error%%:*}" = "${linux_error%%:*}"
fi
echo "Windows: $error"
[ -x "$linux_cli" ] && echo "Linux:   $linux_error"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
