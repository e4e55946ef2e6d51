#!/usr/bin/env bash
# A dictation with voxtari.exe under wine, as a user does it: the hot key
# pressed with xdotool while another wine program's edit control has the
# focus, Japanese speech into the test desktop's virtual microphone (which
# wine records from PulseAudio), the Linux build's loopback transcription
# fake answering one sentence, the sentence pasted into the edit control
# once, and the user's clipboard given back. Two scenes, each with the
# settings file of its own: the second press ends the recording; with
# push-to-talk on, the key's release ends it; and the program as the setup
# program installs it, with the engine on this computer (openai/whisper-tiny
# from the Hugging Face cache CACHE) instead of the service, after which the
# uninstaller runs.
# Usage: dictation_test.sh WINE_RUN VOXTARI_EXE TARGET_EXE LINUX_BUILD_DIR SETUP_EXE CACHE
# (inside scripts/with-desktop; outside it, or without the Linux build's
# fake and feeder, the test reports a skip).
set -uo pipefail
wine_run=$1
program=$2
target=$3
linux_build=$4
setup_program=$5
hub_cache=$6
transcriber=$linux_build/tests/e2e/voxtari_e2e_transcriber
feeder=$linux_build/tests/e2e/voxtari_e2e_mic_feeder

if [ -z "${DISPLAY:-}" ] || [ -z "${PULSE_SERVER:-}" ] || [ -z "${VOXTARI_TEST_MIC_PIPE:-}" ]; then
  echo "skipped: needs the test desktop with its microphone (scripts/with-desktop)"
  exit 77
fi
for built in "$transcriber" "$feeder"; do
  [ -x "$built" ] || { echo "skipped: no $built; build the ci preset or set VOXTARI_LINUX_BUILD_DIR"; exit 77; }
done
for tool in espeak-ng sox xdotool; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (run scripts/setup)"; exit 1; }
done

rate=${VOXTARI_TEST_MIC_RATE:-48000}
channels=${VOXTARI_TEST_MIC_CHANNELS:-2}
sentence="今日はとても良い天気ですね。"
earlier_clipboard="clipboard before dictation"

work=$(mktemp -d)
settings_dir=
children=()
cleanup() {
  local pid
  exec 3>&- 4>&- 2>/dev/null
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null; done
  [ -n "$settings_dir" ] && rm -rf "$settings_dir"
  rm -rf "$work"
}
trap cleanup EXIT
unset WHISPER_MODEL ROZE_API_URL

scene="start-up"
fail() {
  echo "FAIL ($scene): $*"
  local log
  for log in err out target requests feeder; do
    [ -s "$work/$log" ] || continue
    echo "--- $log"
    tr -d '\r' <"$work/$log" | tail -n 30
  done
  exit 1
}
wait_for() {  # wait_for SECONDS COMMAND...
  local limit=$1 i
  shift
  for ((i = 0; i < limit * 10; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}

# --- The spoken sentence, at the microphone's rate and channel count.
espeak-ng -v ja -s 160 "こんにちは、せかい" --stdout >"$work/speech.wav" 2>"$work/espeak.err" ||
  fail "espeak-ng: $(cat "$work/espeak.err")"
sox "$work/speech.wav" -t raw -e signed-integer -b 16 -L -r "$rate" -c "$channels" \
  "$work/speech.raw" gain -n -3 || fail "sox could not convert the speech"

# --- The loopback transcription service.
"$transcriber" --port-file "$work/port" --log "$work/requests" --text "$sentence" \
  >"$work/transcriber.out" 2>&1 &
children+=("$!")
wait_for 10 test -s "$work/port" || fail "the fake transcription service did not start"
port=$(cat "$work/port")
: >>"$work/requests"

# --- The microphone: silence at real time, and the speech when asked for.
mkfifo "$work/feeder.in"
"$feeder" "$VOXTARI_TEST_MIC_PIPE" "$rate" "$channels" <"$work/feeder.in" >"$work/feeder" 2>&1 &
children+=("$!")
exec 4>"$work/feeder.in"
played=0
speak() {
  echo "play $work/speech.raw" >&4
  played=$((played + 1))
  played_enough() { [ "$(grep -c '^played ' "$work/feeder")" -ge "$played" ]; }
  wait_for 20 played_enough || fail "the microphone feeder did not play the speech"
}

# --- The application with the focus, which owns the user's clipboard.
mkfifo "$work/target.in"
"$wine_run" "$target" --clipboard "$earlier_clipboard" <"$work/target.in" >"$work/target" 2>&1 &
children+=("$!")
exec 3>"$work/target.in"
target_says() { tr -d '\r' <"$work/target" | grep -qxF -- "$1"; }
wait_for 60 target_says ready || fail "the edit control's program did not start"
window=$(timeout 60 xdotool search --sync --limit 1 --name '^Voxtari dictation target$') ||
  fail "the edit control's window did not appear"
focus() {
  timeout 30 xdotool windowactivate --sync "$window" >/dev/null 2>&1 ||
    timeout 30 xdotool windowfocus --sync "$window" || fail "cannot focus the edit control"
}
clipboard_is() {
  local before
  before=$(grep -c '^clipboard ' "$work/target")
  echo clipboard >&3
  wait_for 10 bash -c "[ \$(grep -c '^clipboard ' '$work/target') -gt $before ]" ||
    fail "the edit control's program did not read the clipboard"
  [ "$(tr -d '\r' <"$work/target" | grep '^clipboard ' | tail -n 1)" = "clipboard $1" ]
}
clipboard_is "$earlier_clipboard" || fail "the user's clipboard was not set up"

appdata=$("$wine_run" cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
settings_dir=$("$wine_run" winepath -u "$appdata" 2>/dev/null | tr -d '\r')/Voxtari
[ "$settings_dir" != /Voxtari ] || fail "cannot find %APPDATA% in the wine prefix"
mkdir -p "$settings_dir"

# run_program PUSH_TO_TALK: the program with the endpoint of the fake.
program_pid=
run_program() {
  if [ -n "$program_pid" ]; then
    "$wine_run" taskkill /im voxtari.exe >/dev/null 2>&1
    wait "$program_pid"
  fi
  printf '{"dictation": {"autoStopDuration": 0, "pushToTalk": %s}}\n' "$1" >"$settings_dir/settings.json"
  : >"$work/out"
  : >"$work/err"
  VOXTARI_REPORT_TRAY=1 WHISPER_API_KEY=e2e-test-key \
    WHISPER_API_URL="http://127.0.0.1:$port/v1/audio/transcriptions" \
    "$wine_run" "$program" >"$work/out" 2>"$work/err" &
  program_pid=$!
  children+=("$program_pid")
  said() { tr -d '\r' <"$work/err" | grep -qF -- "$1"; }
  wait_for 60 said "Global shortcut registered: CommandOrControl+Space" ||
    fail "the program did not register its shortcut"
  wait_for 30 grep -q '常駐オーディオストリーム準備完了' "$work/out" ||
    fail "the resident audio stream did not start"
}
recording_count() { tr -d '\r' <"$work/err" | grep -c '^Tray icon: recording'; }
idle_count() { tr -d '\r' <"$work/err" | grep -c '^Tray icon: idle'; }

# The program's own pill is up while recording, 180 x 44 at the screen's
# bottom-right corner (20 px from the work area's, which a panel may make
# smaller), and the edit control keeps the keyboard.
pill_is_up() {
  local pill geometry X Y WIDTH HEIGHT
  pill=$(timeout 30 xdotool search --sync --limit 1 --onlyvisible --name '^Voxtari Overlay$') ||
    fail "the pill did not appear while recording"
  geometry=$(xdotool getwindowgeometry --shell "$pill") || fail "cannot read the pill's geometry"
  eval "$(printf '%s\n' "$geometry" | grep -E '^(X|Y|WIDTH|HEIGHT)=[0-9]+$')"
  read -r screen_width screen_height < <(xdotool getdisplaygeometry)
  local right=$((screen_width - X - WIDTH)) bottom=$((screen_height - Y - HEIGHT))
  [ "$WIDTH x $HEIGHT" = "180 x 44" ] && [ "$right" -ge 20 ] && [ "$right" -le 120 ] &&
    [ "$bottom" -ge 20 ] && [ "$bottom" -le 120 ] ||
    fail "the pill is ${WIDTH}x$HEIGHT at $X,$Y on a ${screen_width}x$screen_height screen"
  [ "$(xdotool getwindowfocus)" = "$window" ] || fail "the pill took the keyboard from the edit control"
}

# dictate: one dictation (the recording ended by END) into the emptied field.
dictate() {
  local end=$1 recordings idles requests texts pastes
  recordings=$(recording_count)
  idles=$(idle_count)
  requests=$(wc -l <"$work/requests")
  texts=$(grep -c "^text $sentence" "$work/target")
  pastes=$(grep -c '^pasted ' "$work/target")
  echo clear >&3
  wait_for 10 bash -c "tr -d '\r' <'$work/target' | tail -n 1 | grep -qx 'text '" ||
    fail "the edit control could not be emptied"
  focus
  if [ "$end" = release ]; then xdotool keydown ctrl+space; else xdotool key --clearmodifiers ctrl+space; fi
  wait_for 30 bash -c "[ \$(tr -d '\r' <'$work/err' | grep -c '^Tray icon: recording') -gt $recordings ]" ||
    fail "Ctrl+Space did not start a recording"
  pill_is_up
  speak
  if [ "$end" = release ]; then
    xdotool keyup space
    xdotool keyup ctrl
  else
    xdotool key --clearmodifiers ctrl+space
  fi
  text_arrived() { tr -d '\r' <"$work/target" | grep -c "^text $sentence\$" | grep -qvx "$texts"; }
  wait_for 60 text_arrived || fail "the sentence did not reach the edit control"
  wait_for 30 bash -c "[ \$(tr -d '\r' <'$work/err' | grep -c '^Tray icon: idle') -gt $idles ]" ||
    fail "the tray did not come back to idle"
  sleep 1
  [ "$(($(wc -l <"$work/requests") - requests))" -eq 1 ] || fail "expected one request to the service"
  [ "$(($(grep -c '^pasted ' "$work/target") - pastes))" -eq 1 ] || fail "expected one paste"
  [ "$(tr -d '\r' <"$work/target" | grep '^text ' | tail -n 1)" = "text $sentence" ] ||
    fail "the edit control holds more than the sentence"
  clipboard_is "$earlier_clipboard" || fail "the user's clipboard was not given back"
}

scene="a second press ends it"
run_program false
dictate press

scene="push-to-talk: the release ends it"
run_program true
dictate release

scene="installed, with the engine on this computer"
"$wine_run" taskkill /im voxtari.exe >/dev/null 2>&1
wait "$program_pid"
program_pid=
local_data=$("$wine_run" winepath -u "$("$wine_run" cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')" |
  tr -d '\r')
installed=$local_data/Programs/Voxtari
timeout 120 "$wine_run" "$setup_program" /S || fail "the setup program failed"
[ -f "$installed/voxtari.exe" ] || fail "the setup program installed no voxtari.exe"
printf '%s\n' '{"dictation": {"autoStopDuration": 0, "pushToTalk": false},' \
  ' "service": {"service": "local", "localModel": "openai/whisper-tiny"}}' >"$settings_dir/settings.json"
: >"$work/out"
: >"$work/err"
# No service in the environment: the settings file's choice stands.
HF_HUB_CACHE=$hub_cache HF_HUB_OFFLINE=1 VOXTARI_REPORT_TRAY=1 \
  "$wine_run" "$installed/voxtari.exe" >"$work/out" 2>"$work/err" &
program_pid=$!
children+=("$program_pid")
wait_for 60 bash -c "tr -d '\r' <'$work/err' | grep -qF 'Global shortcut registered: CommandOrControl+Space'" ||
  fail "the installed program did not register its shortcut"
wait_for 120 grep -q '音声認識モデル準備完了' "$work/out" || fail "the engine did not load whisper-tiny"
requests=$(wc -l <"$work/requests")
pastes=$(grep -c '^pasted ' "$work/target")
recordings=$(recording_count)
echo clear >&3
wait_for 10 bash -c "tr -d '\r' <'$work/target' | tail -n 1 | grep -qx 'text '" ||
  fail "the edit control could not be emptied"
focus
xdotool key --clearmodifiers ctrl+space
wait_for 30 bash -c "[ \$(tr -d '\r' <'$work/err' | grep -c '^Tray icon: recording') -gt $recordings ]" ||
  fail "Ctrl+Space did not start a recording"
pill_is_up
speak
xdotool key --clearmodifiers ctrl+space
pasted() { [ "$(grep -c '^pasted ' "$work/target")" -gt "$pastes" ]; }
wait_for 120 pasted || fail "nothing was pasted"
sleep 1
heard=$(tr -d '\r' <"$work/target" | grep '^text ' | tail -n 1)
heard=${heard#text }
[ -n "$heard" ] || fail "the engine's text is empty"
[ "$(($(grep -c '^pasted ' "$work/target") - pastes))" -eq 1 ] || fail "expected one paste"
[ "$(wc -l <"$work/requests")" -eq "$requests" ] || fail "the service was asked, not the engine"
clipboard_is "$earlier_clipboard" || fail "the user's clipboard was not given back"
echo "heard on this computer: $heard"
"$wine_run" taskkill /im voxtari.exe >/dev/null 2>&1
wait "$program_pid"
program_pid=
timeout 120 "$wine_run" "$installed/uninstall.exe" /S || fail "the uninstaller failed"
wait_for 30 bash -c "[ ! -e '$installed/voxtari.exe' ]" || fail "the uninstaller left voxtari.exe"

echo "ok: dictated into a wine edit control three times, pasted once each, the clipboard given back"
