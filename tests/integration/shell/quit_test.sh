#!/usr/bin/env bash
# Ending the real program while a dictation is being transcribed, on the X11
# test desktop, against a loopback service that answers only seconds after
# the request: the program waits for the text (saying so on standard
# error), pastes it into the focused field, gives the user's clipboard back,
# keeps the text in the history and leaves neither the recording's WAV file
# nor the history's write-ahead log behind. Three scenes, one program each:
# the page's process is killed during the transcription (the program must
# go on, load the page again and still paste), the main window is closed,
# and SIGTERM arrives. (What becomes of the clipboard once the program has
# ended is the clipboard manager's part, not looked at here.)
#
# Usage: quit_test.sh PROGRAM TRANSCRIBER MIC_FEEDER TEXT_FIELD
# (run inside scripts/with-desktop; outside it the test reports a skip).
set -u
program=$1 transcriber=$2 feeder=$3 text_field=$4

if [ -z "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ -z "${PULSE_SERVER:-}" ] ||
  [ -z "${VOXTARI_TEST_MIC_PIPE:-}" ] || [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  echo "skipped: needs the X11 test desktop with its microphone (scripts/with-desktop)"
  exit 77
fi
for tool in sox xclip xdotool wmctrl sqlite3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (run scripts/setup)"; exit 1; }
done

rate=${VOXTARI_TEST_MIC_RATE:-48000}
channels=${VOXTARI_TEST_MIC_CHANNELS:-2}
sentence="終了の間際に話した文です。"
earlier_clipboard="the user's own clipboard ✓"
answer_delay_ms=5000
wav=$XDG_RUNTIME_DIR/roze_temp.wav

work=$(mktemp -d)
children=()
program_pid=""
cleanup() {
  local pid
  exec 4>&- 2>/dev/null
  [ -n "$program_pid" ] && kill -KILL "$program_pid" 2>/dev/null
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

scene="start-up"
passed=0
failed=0
# Tells what went wrong in this scene; the scene then returns 1.
broke() {
  echo "FAIL ($scene): $*"
  local log
  for log in out err requests field feeder; do
    [ -s "$work/$log" ] || continue
    echo "--- $log"
    tail -n 25 "$work/$log"
  done
  return 1
}
fail() { broke "$@"; exit 1; }
wait_for() {  # wait_for SECONDS COMMAND...: by the clock, since a check may be slow
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# --- The slow loopback service.
"$transcriber" --port-file "$work/port" --log "$work/requests" --text "$sentence" \
  --delay-ms "$answer_delay_ms" >"$work/transcriber.out" 2>&1 &
children+=("$!")
wait_for 10 test -s "$work/port" || fail "the fake transcription service did not start"
: >>"$work/requests"

# --- The microphone: a steady tone for longer than the test runs, so that
# every recording is sound and none ends by itself.
sox -n -t raw -e signed-integer -b 16 -L -r "$rate" -c "$channels" "$work/tone.raw" \
  synth 10 sine 440 gain -n -6 || fail "sox could not make the tone"
mkfifo "$work/feeder.in"
"$feeder" "$VOXTARI_TEST_MIC_PIPE" "$rate" "$channels" <"$work/feeder.in" >"$work/feeder" 2>&1 &
children+=("$!")
exec 4>"$work/feeder.in"
for ((i = 0; i < 30; i++)); do echo "play $work/tone.raw" >&4; done

# --- The focused application and the user's clipboard.
"$text_field" --title "Quit text field" >"$work/field" 2>"$work/field.err" &
children+=("$!")
wait_for 20 grep -qx ready "$work/field" || fail "the text field did not get the focus"
field=$(xdotool search --name '^Quit text field$' | head -n 1)
[ -n "$field" ] || fail "the text field's window is not found"
focus_field() {
  xdotool windowactivate --sync "$field" 2>/dev/null
  wait_for 5 bash -c "[ \"\$(xdotool getactivewindow)\" = \"$((field))\" ]"
}
xclip -quiet -selection clipboard -i <<<"$earlier_clipboard" >/dev/null 2>&1 &
children+=("$!")
clipboard() { xclip -o -selection clipboard 2>/dev/null; }
given_back() { [ "$(clipboard)" = "$earlier_clipboard" ]; }
wait_for 5 given_back || fail "could not put the user's text on the clipboard"

export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache VOXTARI_REPORT_LEVELS=1
unset WHISPER_MODEL ROZE_API_URL
export WHISPER_API_KEY=quit-test-key
export WHISPER_API_URL="http://127.0.0.1:$(cat "$work/port")/v1/audio/transcriptions"

# start_program NAME: a program with data of its own under $work/NAME.
start_program() {
  export XDG_DATA_HOME=$work/$1
  history_db=$XDG_DATA_HOME/voxtari/history.sqlite3
  : >"$work/out"
  : >"$work/err"
  "$program" >"$work/out" 2>"$work/err" &
  program_pid=$!
  wait_for 30 bash -c "wmctrl -l | grep -q ' Voxtari$'" || broke "the main window did not appear" || return 1
  wait_for 15 grep -q '^常駐オーディオストリーム準備完了$' "$work/out" ||
    broke "the resident audio stream did not start"
}
toggle() { "$program" --toggle >/dev/null 2>"$work/toggle.err"; }
requests() { wc -l <"$work/requests"; }
# dictate: a recording of a second or so, stopped, and its request at the
# service, whose answer is still to come.
dictate() {
  local before
  before=$(requests)
  wait_for 30 toggle || broke "the page did not take the toggle: $(cat "$work/toggle.err")" || return 1
  wait_for 20 grep -q '^\[LEVEL\] ' "$work/out" || broke "the toggle did not start a recording" || return 1
  # The tone heard, not only the recording begun: a slow first start may
  # begin with what the microphone held before.
  heard() { grep -qE '^\[LEVEL\] 0\.[0-9]*[1-9]' "$work/out"; }
  wait_for 20 heard || broke "the recording hears nothing" || return 1
  sleep 1
  toggle || broke "the second toggle failed: $(cat "$work/toggle.err")" || return 1
  sent() { [ "$(requests)" -gt "$before" ]; }
  wait_for 20 sent || broke "no request reached the service"
}
# The field is emptied at the start of each scene; its log then grows.
clear_field() {
  xdotool key --clearmodifiers ctrl+a BackSpace
  sleep 0.3
  field_mark=$(wc -l <"$work/field")
}
text_arrived() { tail -n +$((field_mark + 1)) "$work/field" | grep -qxF "text $sentence"; }
kept_pasted() { [ "$(sqlite3 "$history_db" 'SELECT text, pasted FROM dictations' 2>/dev/null)" = "$sentence|1" ]; }
# check_delivered: the text in the field, the paste over (the clipboard
# given back), the text kept as pasted.
check_delivered() {
  wait_for 30 text_arrived || broke "the text did not arrive (field: $(tail -n 1 "$work/field"))" || return 1
  wait_for 10 grep -q '^\[PERF\] 貼り付け処理: ' "$work/out" || broke "the paste did not end" || return 1
  wait_for 10 kept_pasted || broke "the history holds: $(sqlite3 "$history_db" 'SELECT * FROM dictations')"
}
# check_ended_cleanly: after the end, the wait was said, the status is 0,
# and neither the WAV file nor the history's log is left.
check_ended_cleanly() {
  local status
  wait_for 40 bash -c "! kill -0 $program_pid 2>/dev/null" || broke "the program did not end" || return 1
  wait "$program_pid"
  status=$?
  program_pid=""
  [ "$status" -eq 0 ] || broke "the program ended with status $status" || return 1
  grep -q '^Waiting up to [0-9]* s for the dictation under way' "$work/err" ||
    broke "nothing said that the end waits for the dictation" || return 1
  [ ! -e "$wav" ] || broke "the recording's file outlived the program" || return 1
  [ ! -e "$history_db-wal" ] || broke "the history's write-ahead log outlived the program"
}

# --- Scene 1: the page's process dies while the transcription runs. The
# program goes on, loads the page again, and the text is still pasted and
# the clipboard given back.
scene_page_process() {
  scene="page process killed"
  start_program page-crash || return 1
  focus_field || broke "the text field did not get the focus" || return 1
  clear_field
  dictate || return 1
  local pages
  pages=$(ps -o pid= -o comm= --ppid "$program_pid" | awk '$2 ~ /^WebKitWebProces/ {print $1}')
  [ -n "$pages" ] || broke "the program has no page process to kill" || return 1
  # shellcheck disable=SC2086
  kill -KILL $pages
  check_delivered || return 1
  wait_for 10 given_back || broke "the clipboard holds '$(clipboard)'" || return 1
  kill -0 "$program_pid" 2>/dev/null || broke "the program ended with its page process" || return 1
  grep -q '^The page process of window .* loading the page again$' "$work/err" ||
    broke "the page's end was not told" || return 1
  # The page works again: a new recording starts from it.
  : >"$work/out"
  wait_for 30 toggle || broke "the page loaded again does not take the toggle" || return 1
  wait_for 20 grep -q '^\[LEVEL\] ' "$work/out" || broke "the page loaded again started no recording" ||
    return 1
  kill -TERM "$program_pid"
  wait_for 40 bash -c "! kill -0 $program_pid 2>/dev/null" || broke "the program did not end"
  program_pid=""
}

# scene_end NAME HOW: the program told to end (HOW: close or term) while
# the transcription runs.
scene_end() {
  scene=$1
  start_program "$2" || return 1
  focus_field || broke "the text field did not get the focus" || return 1
  clear_field
  dictate || return 1
  case $2 in
    close) wmctrl -c Voxtari ;;
    term) kill -TERM "$program_pid" ;;
  esac
  focus_field || broke "the text field did not get the focus back" || return 1
  local requests_before
  requests_before=$(requests)
  check_delivered || return 1
  check_ended_cleanly || return 1
  [ "$(requests)" = "$requests_before" ] || broke "the wait sent more requests"
}

run_scene() {
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $scene"
  else
    failed=$((failed + 1))
    [ -n "$program_pid" ] && kill -KILL "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
    program_pid=""
  fi
}

run_scene scene_page_process
run_scene scene_end "main window closed" close
run_scene scene_end "SIGTERM" term

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
