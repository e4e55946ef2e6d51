#!/usr/bin/env bash
# Dictation as a user does it, against the real program with nothing inside
# it replaced: Ctrl+Space through XTest, Japanese speech into the virtual
# microphone, the text pasted into another application's focused field, the
# user's clipboard given back. The transcription service is a loopback fake
# that answers one sentence at once. Five scenes share one program: a
# dictation ended by the second press, a recording of silence, a dictation
# during which the main window is minimised (and then restored from the
# overlay), a dictation ended by the automatic stop set to 4 s through the
# settings panel, and bursts of presses in quick succession. Then the
# history: every text kept on disk (the program found a broken history file
# at start-up and moved it aside), one copied to the clipboard and one
# deleted from the history tab with the keyboard.
#
# Usage: dictation_test.sh PROGRAM TRANSCRIBER MIC_FEEDER SOUND_SPAN TEXT_FIELD
# (run inside scripts/with-desktop; outside it the test reports a skip).
set -u
# shellcheck source=tests/e2e/harness.sh
source "$(dirname "$0")/harness.sh"
program=$1 transcriber=$2 feeder=$3 sound_span=$4 text_field=$5

if [ -z "${DISPLAY:-}" ] || [ -z "${PULSE_SERVER:-}" ] || [ -z "${VOXTARI_TEST_MIC_PIPE:-}" ]; then
  echo "skipped: needs the test desktop with its microphone (scripts/with-desktop)"
  exit 77
fi
for tool in espeak-ng sox xclip xdotool wmctrl xwininfo import convert sqlite3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (run scripts/setup)"; exit 1; }
done

rate=${VOXTARI_TEST_MIC_RATE:-48000}
channels=${VOXTARI_TEST_MIC_CHANNELS:-2}
sentence="今日はとても良い天気ですね。"
earlier_clipboard="clipboard before dictation ✓"
silent_error_color="#f97316"  # the status indicator's error colour
recording_color="#ef4444"     # the status indicator's and the pill's recording colour

work=$(mktemp -d)
children=()
cleanup() {
  exec 4>&- 2>/dev/null
  stop_children
  rm -rf "$work"
}
trap cleanup EXIT

scene="start-up"
fail() {
  echo "FAIL ($scene): $*"
  local log
  for log in out err requests field feeder; do
    [ -s "$work/$log" ] || continue
    echo "--- $log"
    tail -n 40 "$work/$log"
  done
  # What the user would have seen, for the one who reads the failure.
  if [ -n "${VOXTARI_E2E_FAILURE_SHOT:-}" ]; then
    import -window root "$VOXTARI_E2E_FAILURE_SHOT" 2>/dev/null &&
      echo "--- screen saved in $VOXTARI_E2E_FAILURE_SHOT"
  fi
  exit 1
}

# --- The spoken sentence: espeak-ng's Japanese voice, at the microphone's
# rate and channel count, normalised so that it is plainly speech to the
# program's level check.
espeak-ng -v ja -s 160 "こんにちは、せかい" --stdout >"$work/speech.wav" 2>"$work/espeak.err" ||
  fail "espeak-ng: $(cat "$work/espeak.err")"
sox "$work/speech.wav" -t raw -e signed-integer -b 16 -L -r "$rate" -c "$channels" \
  "$work/speech.raw" gain -n -3 || fail "sox could not convert the speech"
read -r _ speech_first speech_last < <("$sound_span" "$work/speech.raw" "$channels" |
  sed 's/frames=\([0-9]*\) first=\([-0-9]*\) last=\([-0-9]*\)/\1 \2 \3/')
[ "${speech_first:--1}" -ge 0 ] || fail "the speech clip is silent"
# Seconds from the first to the last sound of the clip, to 1 ms.
spoken_ms=$(((speech_last - speech_first) * 1000 / rate))

# --- The loopback transcription service.
"$transcriber" --port-file "$work/port" --log "$work/requests" --text "$sentence" \
  >"$work/transcriber.out" 2>&1 &
children+=("$!")
wait_for 10 test -s "$work/port" || fail "the fake transcription service did not start"
port=$(cat "$work/port")
: >>"$work/requests"

# --- The program, with its own data, cache and the OpenAI-style endpoint.
# Its history file is garbage, as after a disk fault: the program must move
# it aside and keep a new one.
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
history_db=$work/data/voxtari/history.sqlite3
mkdir -p "$work/data/voxtari"
for ((i = 0; i < 100; i++)); do printf 'not a database, page %d\n' "$i"; done >"$history_db"
cp "$history_db" "$work/broken-history"
# Its settings choose another service, where nothing answers: the
# environment's choice must win.
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/voxtari"
printf '{"service": {"service": "compatible", "url": "%s"}}\n' \
  "http://127.0.0.1:9/v1/audio/transcriptions" >"$XDG_CONFIG_HOME/voxtari/settings.json"
unset WHISPER_MODEL ROZE_API_URL
WHISPER_API_KEY=e2e-test-key \
  WHISPER_API_URL="http://127.0.0.1:$port/v1/audio/transcriptions" \
  "$program" >"$work/out" 2>"$work/err" &
program_pid=$!
children+=("$program_pid")

window_id() {
  local id title
  wmctrl -l | while read -r id _ _ title; do [ "$title" = "$1" ] && echo "$id"; done
}
mapped() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
main_shown() { main=$(window_id Voxtari); [ -n "$main" ]; }
wait_for 30 main_shown || fail "the main window did not appear"
wait_for 15 grep -q '^常駐オーディオストリーム準備完了$' "$work/out" ||
  fail "the resident audio stream did not start"
# The key reaches the service (scene 1 checks the request) and no process
# the program starts: the web engine's are there once the window is.
web_processes=$(pgrep -P "$program_pid" '^WebKit' || true)
[ -n "$web_processes" ] || fail "the program started no web engine process"
for pid in $web_processes; do
  ! tr '\0' '\n' </proc/"$pid"/environ | grep -q '^WHISPER_API_' ||
    fail "the web engine's $(cat /proc/"$pid"/comm) got the endpoint variables"
done
moved_aside() { grep -q '^History database .* was unreadable' "$work/err"; }
wait_for 15 moved_aside || fail "the broken history file was not reported: $(cat "$work/err")"
mapfile -t moved < <(grep '^History database .* was unreadable' "$work/err")
[ "${#moved[@]}" -eq 1 ] || fail "expected one line about the broken history file: $(cat "$work/err")"
aside=$(ls "$work/data/voxtari/" | grep -E '^history\.sqlite3\.corrupt-' || true)
[ "$(wc -w <<<"$aside")" -eq 1 ] && cmp -s "$work/data/voxtari/$aside" "$work/broken-history" ||
  fail "the broken history file was not moved aside whole: $(ls "$work/data/voxtari")"
[[ ${moved[0]} == *"$aside"* ]] || fail "the line does not name where the file went: ${moved[0]}"
[ "$(stat -c %a "$history_db")" = 600 ] || fail "the history file's mode is $(stat -c %a "$history_db")"
[ "$(sqlite3 "$history_db" 'PRAGMA journal_mode')" = wal ] || fail "the history is not in WAL mode"

# shows_color WINDOW COLOUR [CROP]: some pixel of the window (or of the given
# part of the screen) has about that colour.
shows_color() {
  local shot=$work/shot.png
  if [ -n "${3:-}" ]; then
    import -window root -crop "$3" "$shot" 2>/dev/null || return 1
  else
    import -window "$1" "$shot" 2>/dev/null || return 1
  fi
  [ "$(convert "$shot" -alpha off -fuzz 6% -fill black +opaque "$2" -format '%[fx:maxima>0]' info:)" = 1 ]
}
wait_for 30 painted || fail "the main page did not paint"

# --- The microphone: silence at real time, and the speech when asked for.
mkfifo "$work/feeder.in"
"$feeder" "$VOXTARI_TEST_MIC_PIPE" "$rate" "$channels" <"$work/feeder.in" >"$work/feeder" 2>&1 &
children+=("$!")
exec 4>"$work/feeder.in"
played=0
speak() {
  echo "play $work/speech.raw" >&4
  played=$((played + 1))
  local count
  played_enough() { count=$(grep -c '^played ' "$work/feeder"); [ "$count" -ge "$played" ]; }
  wait_for 20 played_enough || fail "the microphone feeder did not play the speech"
}

# --- The application that has the focus: a text field, away from the main
# window so that both can be looked at.
"$text_field" --title "E2E text field" >"$work/field" 2>"$work/field.err" &
children+=("$!")
wait_for 20 grep -qx ready "$work/field" || fail "the text field did not get the focus"
field=$(window_id "E2E text field")
[ -n "$field" ] || fail "the text field's window is not listed"
xdotool windowmove --sync "$field" 0 0 2>/dev/null || xdotool windowmove "$field" 0 0
focus_field() {
  xdotool windowactivate --sync "$field" 2>/dev/null
  wait_for 5 bash -c "[ \"\$(xdotool getactivewindow)\" = \"$((field))\" ]" ||
    fail "the text field did not get the focus back"
}
# The field's content, as its last "text" line says.
field_text() { grep '^text ' "$work/field" | tail -n 1 | cut -c6-; }
clear_field() {
  focus_field
  xdotool key --clearmodifiers ctrl+a BackSpace
  sleep 0.3
  [ "$(grep -c '^text ' "$work/field")" -eq 0 ] || [ -z "$(field_text)" ] ||
    fail "the text field could not be emptied"
}

# --- The user's clipboard, owned by xclip until the program takes it.
xclip -quiet -selection clipboard -i <<<"$earlier_clipboard" >/dev/null 2>&1 &
children+=("$!")
clipboard() { xclip -o -selection clipboard 2>/dev/null; }
wait_for 5 bash -c "[ \"\$(xclip -o -selection clipboard 2>/dev/null)\" = '$earlier_clipboard' ]" ||
  fail "could not put the earlier text on the clipboard"

# The page registers the shortcut as it starts; its first paint comes first.
sleep 1

# --- Helpers of one dictation.
press() { xdotool key --clearmodifiers ctrl+space; }
mark() {
  out_mark=$(wc -l <"$work/out")
  requests_mark=$(wc -l <"$work/requests")
  field_mark=$(wc -l <"$work/field")
}
new_out() { tail -n +$((out_mark + 1)) "$work/out"; }
new_requests() { tail -n +$((requests_mark + 1)) "$work/requests"; }
new_field() { tail -n +$((field_mark + 1)) "$work/field"; }
start_recording() {
  press
  wait_for 30 shows_color "$main" "$recording_color" ||
    fail "Ctrl+Space did not start a recording (no recording status)"
}
text_arrived() { new_field | grep -qxF "text $sentence"; }

# field_of LINE NAME: the value of NAME=... in a request line.
field_of() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p" | head -n 1; }

elapsed='[0-9]+(\.[0-9]+)?(s|ms|µs|ns)'
# check_pipeline_lines: the new output lines are the pipeline's, in order,
# for a transcription of the sentence that was pasted.
check_pipeline_lines() {
  local expected=(
    '\[PERF\] stop_recording 開始'
    "\[PERF\] 録音停止処理: $elapsed"
    '音声レベル: max=[0-9]+, avg=[0-9]+'
    "\[PERF\] リサンプリング: $elapsed"
    "\[PERF\] トリミング: $elapsed"
    'トリミング前: [0-9]+ samples, トリミング後: [0-9]+ samples'
    "\[PERF\] WAVファイル保存: $elapsed"
    'OpenAI Whisper API使用: model=whisper-1'
    "\[PERF\] API呼び出し（transcribe_audio関数全体）: $elapsed"
    "文字起こし完了: $sentence"
    "\[PERF\] 貼り付けスレッド起動: $elapsed"
    "\[PERF\] stop_recording 全体: $elapsed"
  )
  # The paste queue's own line comes whenever its paste is done.
  local lines i
  mapfile -t lines < <(new_out | grep -v '^\[PERF\] 貼り付け処理: ')
  [ "${#lines[@]}" -eq "${#expected[@]}" ] ||
    fail "expected ${#expected[@]} pipeline lines, got ${#lines[@]}: $(printf '[%s] ' "${lines[@]}")"
  for i in "${!expected[@]}"; do
    [[ ${lines[i]} =~ ^${expected[i]}$ ]] || fail "line $((i + 1)) is '${lines[i]}'"
  done
  # The wait after clearing is_recording is part of the stop.
  [[ ${lines[1]} =~ :\ ([0-9]+)(\.[0-9]+)?(ms|s)$ ]] &&
    { [ "${BASH_REMATCH[3]}" = s ] || [ "${BASH_REMATCH[1]}" -ge 200 ]; } ||
    fail "the stop did not wait 200 ms: ${lines[1]}"
  new_out | grep -qE "^\[PERF\] 貼り付け処理: $elapsed$" || fail "no line from the paste queue"
  ! grep -q '自動入力エラー' "$work/err" || fail "the paste failed: $(cat "$work/err")"
  [[ ${lines[5]} =~ ^トリミング前:\ ([0-9]+)\ samples,\ トリミング後:\ ([0-9]+)\ samples$ ]]
  original_samples=${BASH_REMATCH[1]}
  trimmed_samples=${BASH_REMATCH[2]}
}

# check_request: exactly one new request, well formed, with a 16 kHz mono
# 16-bit WAV of the speech plus at most 0.5 s after its last sound.
check_request() {
  local lines line
  mapfile -t lines < <(new_requests)
  [ "${#lines[@]}" -eq 1 ] || fail "the service got ${#lines[@]} requests, not 1"
  line=${lines[0]}
  [ "$(field_of "$line" path)" = /v1/audio/transcriptions ] || fail "request path: $line"
  [ "$(field_of "$line" parts)" = file,model,language ] || fail "request parts: $line"
  [ "$(field_of "$line" model)" = whisper-1 ] || fail "request model: $line"
  [ "$(field_of "$line" language)" = ja ] || fail "request language: $line"
  [ "$(field_of "$line" authorization)" = Bearer_e2e-test-key ] || fail "request key: $line"
  [ "$(field_of "$line" form_error)" = none ] || fail "request form: $line"
  [ "$(field_of "$line" wav_rate)" = 16000 ] || fail "WAV rate: $line"
  [ "$(field_of "$line" wav_channels)" = 1 ] || fail "WAV channels: $line"
  [ "$(field_of "$line" wav_bits)" = 16 ] || fail "WAV bits: $line"
  wav_samples=$(field_of "$line" wav_samples)
  wav_first=$(field_of "$line" first_sound)
  wav_last=$(field_of "$line" last_sound)
  [ "$wav_samples" = "$trimmed_samples" ] ||
    fail "the WAV holds $wav_samples samples, the program said $trimmed_samples"
  [ "$wav_first" -ge 0 ] || fail "the WAV is silent: $line"
  # The speech, whole: its sound spans what the clip's does (within 30 ms of
  # resampling and level changes), and at most 0.5 s follows it.
  local span_ms=$(((wav_last - wav_first) * 1000 / 16000))
  ((span_ms >= spoken_ms - 30 && span_ms <= spoken_ms + 30)) ||
    fail "the WAV's sound spans $span_ms ms, the speech $spoken_ms ms"
  local tail_samples=$((wav_samples - 1 - wav_last))
  ((tail_samples <= 8000)) || fail "the WAV keeps $tail_samples samples after the last sound"
}

check_clipboard_given_back() {
  wait_for 30 grep -q '^\[PERF\] 貼り付け処理: ' "$work/out" || fail "the paste did not finish"
  given_back() { [ "$(clipboard)" = "$earlier_clipboard" ]; }
  wait_for 20 given_back || fail "the clipboard holds '$(clipboard)', not the earlier text"
}

# The automatic stop's list in the settings panel, driven from the keyboard
# as a user without a mouse would: the settings tab (third sidebar button),
# then Tab past the account tab, the shortcut field, its button and the
# push-to-talk switch to the list, whose entries begin "無効", "2秒", "3秒", "4秒". Back on the recording
# tab the status can be seen again. set_auto_stop KEYS...: the keys pressed
# after Home on the list (none: 無効; Down Down Down: 4秒).
# shellcheck source=tests/e2e/sidebar_tabs.sh
source "$(dirname "$0")/sidebar_tabs.sh"
set_auto_stop() {
  xdotool windowactivate --sync "$main" 2>/dev/null
  open_tab 106
  sleep 0.5
  xdotool key Tab Tab Tab Tab Tab
  xdotool key Home "$@"
  sleep 0.3
  open_tab 30
  sleep 0.3
}

# Until the last scene the automatic stop is off, so that no scene depends on
# how soon the program shows what the test waits for: with it on, silence
# from the start of a recording ends it while a busy desktop is still drawing.
set_auto_stop

passed=0
texts_total=0  # texts transcribed and pasted so far, each a row of the history

# The history's rows as text|service|pasted, oldest first.
history_rows() { sqlite3 -separator '|' "$history_db" 'SELECT text, service, pasted FROM dictations ORDER BY id'; }
history_count() { sqlite3 "$history_db" 'SELECT count(*) FROM dictations'; }

# --- Scene 1: a dictation ended by the second press.
scene="dictation"
clear_field
mark
start_recording
sleep 0.5
speak
sleep 1.2  # the speaker pauses
press
wait_for 60 text_arrived || fail "the text did not arrive in the field (now '$(field_text)')"
[ "$(field_text)" = "$sentence" ] || fail "the field holds '$(field_text)'"
check_clipboard_given_back
check_pipeline_lines
check_request
texts_total=$((texts_total + 1))
# The text is in the history, marked pasted once its paste is over, with the
# length of the recording as captured (the samples before trimming, at 16 kHz).
kept_pasted() { [ "$(history_rows)" = "$sentence|OpenAI|1" ]; }
wait_for 10 kept_pasted || fail "the history holds: $(history_rows)"
kept_seconds=$(sqlite3 "$history_db" 'SELECT audio_seconds FROM dictations')
awk -v kept="$kept_seconds" -v samples="$original_samples" \
  'BEGIN { d = kept - samples / 16000; exit !(d > -0.05 && d < 0.05) }' ||
  fail "the history keeps $kept_seconds s of audio for $original_samples samples at 16 kHz"
passed=$((passed + 1))
echo "ok: $scene"

# --- Scene 2: a recording of silence is refused and nothing is pasted.
scene="silence"
clear_field
mark
start_recording
sleep 1.5
press
level_written() { new_out | grep -q '^音声レベル: '; }
wait_for 30 level_written || fail "the stop did not measure the recording"
wait_for 20 shows_color "$main" "$silent_error_color" || fail "the page did not show an error"
sleep 1  # time for anything that should not happen
mapfile -t lines < <(new_out)
[ "${#lines[@]}" -eq 3 ] && [ "${lines[0]}" = '[PERF] stop_recording 開始' ] &&
  [[ ${lines[1]} =~ ^\[PERF\]\ 録音停止処理:\ $elapsed$ ]] &&
  [ "${lines[2]}" = '音声レベル: max=0, avg=0' ] ||
  fail "unexpected output for silence: $(printf '[%s] ' "${lines[@]}")"
[ -z "$(new_requests)" ] || fail "silence was sent to the service"
[ -z "$(new_field)" ] || fail "something reached the field: $(new_field)"
[ "$(clipboard)" = "$earlier_clipboard" ] || fail "the clipboard changed to '$(clipboard)'"
[ "$(history_count)" -eq "$texts_total" ] || fail "silence reached the history: $(history_rows)"
# The page's wording of the refusal reaches it unchanged; the program keeps
# it to the page, so the history's entry is what a user reads. The error
# state itself was seen above.
passed=$((passed + 1))
echo "ok: $scene"

# --- Scene 3: minimise the main window during a recording; the overlay
# stands in for it, mirrors the recording, and the dictation completes.
scene="minimise and restore"
sleep 2  # the error status returns to idle
clear_field
mark
start_recording
xdotool windowminimize "$main"
overlay=""
overlay_shown() { overlay=$(xdotool search --name '^Voxtari Overlay$' | tail -n 1); [ -n "$overlay" ] && mapped "$overlay"; }
wait_for 30 overlay_shown || fail "minimising the main window did not show the overlay"
wait_for 20 bash -c "! xwininfo -id $main | grep -q 'Map State: IsViewable'" ||
  fail "the main window stayed on screen"
# Where the overlay is, read again at each look: a busy window manager may
# still be placing it when it is first mapped.
overlay_recording() {
  read -r ox oy ow oh < <(xwininfo -id "$overlay" |
    awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width/{w=$NF} /Height/{h=$NF} END{print x, y, w, h}')
  shows_color "$overlay" "$recording_color" "${ow}x${oh}+${ox}+${oy}"
}
wait_for 20 overlay_recording || fail "the overlay does not show the recording"
[ "$(xdotool getactivewindow)" = "$((field))" ] || fail "showing the overlay took the focus"
speak
sleep 1.2
press
wait_for 60 text_arrived || fail "the text did not arrive in the field (now '$(field_text)')"
check_clipboard_given_back
check_pipeline_lines
check_request
texts_total=$((texts_total + 1))
# A click on the pill brings the main window back and hides the pill.
xdotool mousemove $((ox + ow / 2)) $((oy + oh / 2))
sleep 0.2
xdotool click 1
wait_for 30 mapped "$main" || fail "a click on the overlay did not restore the main window"
wait_for 20 bash -c "! xwininfo -id $overlay | grep -q 'Map State: IsViewable'" ||
  fail "the overlay stayed after the restore"
passed=$((passed + 1))
echo "ok: $scene"

# --- Scene 4: the automatic stop at 4 s, chosen in the settings panel. The
# silence is counted from the start of the recording until the speech
# begins, so the time the page takes to show the recording must stay well
# inside it: 4 s leaves room for a busy desktop.
scene="automatic stop"
set_auto_stop Down Down Down
clear_field
mark
start_recording
speak
# No second press: 4 s of silence end the recording.
wait_for 60 text_arrived || fail "the automatic stop did not deliver the text (field '$(field_text)')"
check_clipboard_given_back
check_pipeline_lines
check_request
texts_total=$((texts_total + 1))
# The recording ran on for the silence after the speech: 4 s of it, plus
# the page's 500 ms poll and the stop's own latency (longer on a busy
# machine); with the setting not taken there would have been no automatic
# stop at all.
silence_ms=$(((original_samples - 1 - wav_last) * 1000 / 16000))
((silence_ms >= 4000 && silence_ms < 7000)) ||
  fail "the recording went on for $silence_ms ms of silence after the speech"
passed=$((passed + 1))
echo "ok: $scene"

# --- Scene 5: presses in quick succession while the user speaks, 2, 3 and
# 10 at a time. Whatever each press lands on (a start, a recording, a stop's
# wait, a transcription, a paste), the program stays up, every text that the
# service returned is pasted once and never twice, nothing else reaches the
# field, and the clipboard ends with the user's text.
scene="quick presses"
# Quiet: no new output line for 3 s and no recording under way.
quiet() {
  local before
  before=$(wc -l <"$work/out")
  sleep 3
  [ "$(wc -l <"$work/out")" = "$before" ] && ! shows_color "$main" "$recording_color"
}
settle() {
  local i
  for ((i = 0; i < 10; i++)); do
    quiet && return 0
    # A burst may end on a start: the user's next press stops it.
    shows_color "$main" "$recording_color" && press
  done
  fail "the program did not come to rest after the presses"
}
for presses in 2 3 10; do
  clear_field
  mark
  echo "play $work/speech.raw" >&4
  sleep 0.3
  keys=()
  for ((i = 0; i < presses; i++)); do keys+=(ctrl+space); done
  xdotool key --clearmodifiers --delay 150 "${keys[@]}"
  settle
  kill -0 "$program_pid" 2>/dev/null || fail "the program ended after $presses presses"
  sent=$(new_requests | wc -l)
  transcribed=$(new_out | grep -c '^文字起こし完了: ')
  pasted=$(new_out | grep -c '^\[PERF\] 貼り付け処理: ')
  [ "$transcribed" = "$sent" ] && [ "$pasted" = "$sent" ] ||
    fail "$presses presses: $sent requests, $transcribed texts, $pasted pastes"
  # The field holds one copy of the sentence per text, also of those pasted
  # while a press was still held down, and never the user's clipboard.
  copies=$(field_text | grep -oF "$sentence" | wc -l)
  [ -z "$(field_text | sed "s/$sentence//g")" ] ||
    fail "$presses presses: the field holds '$(field_text)'"
  ((copies == sent)) || fail "$presses presses: $copies copies in the field after $sent texts"
  texts_total=$((texts_total + sent))
  given_back() { [ "$(clipboard)" = "$earlier_clipboard" ]; }
  wait_for 20 given_back || fail "$presses presses: the clipboard holds '$(clipboard)'"
  echo "ok: $presses presses, $sent texts pasted once each"
done
! grep -q '自動入力エラー' "$work/err" || fail "a paste failed: $(cat "$work/err")"
passed=$((passed + 1))
echo "ok: $scene"

# --- Scene 6: the history kept every text, pasted, and its tab copies and
# deletes from the keyboard: the history tab (second sidebar button), then
# Tab past the settings and account tabs and the session's log (scrolled by
# keyboard) to the search field, the retention list, "すべて削除" and the
# newest entry's copy and delete buttons.
scene="history"
all_kept() {
  [ "$(history_count)" -eq "$texts_total" ] &&
    [ -z "$(history_rows | grep -vxF "$sentence|OpenAI|1")" ]
}
wait_for 10 all_kept || fail "$texts_total texts, but the history holds: $(history_rows)"
newest=$(sqlite3 "$history_db" 'SELECT max(id) FROM dictations')
xdotool windowactivate --sync "$main" 2>/dev/null
open_tab 68
sleep 1  # the list is read when the tab is first shown
xdotool key Tab Tab Tab Tab Tab Tab Tab
sleep 0.3
xdotool key Return
copied() { [ "$(clipboard)" = "$sentence" ]; }
wait_for 10 copied || fail "the copy button left '$(clipboard)' on the clipboard"
xdotool key Tab Return
deleted() { [ "$(history_count)" -eq $((texts_total - 1)) ]; }
wait_for 10 deleted || fail "the delete button left $(history_count) of $texts_total rows"
[ -z "$(sqlite3 "$history_db" "SELECT id FROM dictations WHERE id = $newest")" ] ||
  fail "the delete button deleted another entry than the newest"
kill -0 "$program_pid" 2>/dev/null || fail "the program ended"
passed=$((passed + 1))
echo "ok: $scene, $texts_total texts kept"

echo "$passed passed, 0 failed"
