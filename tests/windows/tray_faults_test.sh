#!/usr/bin/env bash
# voxtari.exe under wine on the test desktop, where the tray is all the user
# sees: what goes wrong outside the program is told there, once.
# - A model download that the hub cuts off (a loopback hub that closes the
#   connection halfway through the weights), started from the tray's model
#   line: one balloon in the download's own words.
# - No microphone at the start (no audio server, and no sound card or no
#   audio driver for wine to fall back on): one balloon.
# - The microphone's audio server dies under the running stream, and comes
#   back: one balloon for each, and the stream runs again without a restart.
# The hub is the Linux build's loopback fake.
# Usage: tray_faults_test.sh WINE_RUN VOXTARI_EXE LINUX_BUILD_DIR
set -uo pipefail
wine_run=$1
program=$2
fake_hub=$3/tests/fakes/voxtari_fake_model_hub

if [ -z "${DISPLAY:-}" ]; then
  echo "skipped: needs the X11 test desktop (scripts/with-desktop)"
  exit 77
fi
[ -x "$fake_hub" ] || { echo "skipped: no $fake_hub; build the ci preset or set VOXTARI_LINUX_BUILD_DIR"; exit 77; }
for tool in xdotool xwininfo pulseaudio pactl; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (run scripts/setup)"; exit 1; }
done

work=$(mktemp -d)
settings_dir=
children=()
private_pulse=
program_pid=
cleanup() {
  local pid
  timeout 30 "$wine_run" taskkill /f /im voxtari.exe >/dev/null 2>&1
  [ -z "$private_pulse" ] || kill -KILL "$private_pulse" 2>/dev/null
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null; done
  [ -n "$settings_dir" ] && rm -rf "$settings_dir"
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
scene="setup"
fail() {
  echo "FAIL ($scene): $*"
  [ -s "$work/err" ] && { echo "--- program's standard error"; tr -d '\r' <"$work/err" | tail -n 30; }
  failures=$((failures + 1))
}
wait_for() {  # wait_for SECONDS COMMAND...
  local limit=$1 i
  shift
  for ((i = 0; i < limit * 10; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}
said() { tr -d '\r' <"$work/err" | grep -qF -- "$1"; }
told_count() { tr -d '\r' <"$work/err" | grep -cF -- "Tray icon: told $1"; }
# Told once, and not again a few looks later.
told_once() {
  wait_for 90 said "Tray icon: told $1" || { fail "the tray did not tell '$1'"; return; }
  sleep 3
  [ "$(told_count "$1")" -eq 1 ] || fail "the tray told '$1' $(told_count "$1") times"
}

appdata=$("$wine_run" cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
appdata_unix=$("$wine_run" winepath -u "$appdata" 2>/dev/null | tr -d '\r')
[ -n "$appdata_unix" ] || { echo "FAIL: cannot find %APPDATA% in the wine prefix"; exit 1; }
settings_dir=$appdata_unix/Voxtari
mkdir -p "$settings_dir"

# start [VAR=VALUE]...: the program in the background, with the settings in
# $work/settings.json, its output in $work.
start() {
  cp "$work/settings.json" "$settings_dir/settings.json"
  : >"$work/err"
  env "$@" VOXTARI_REPORT_TRAY=1 "$wine_run" "$program" >"$work/out" 2>"$work/err" &
  program_pid=$!
  children+=("$program_pid")
  wait_for 60 grep -q '^Tray icon: added' "$work/err" || fail "no tray icon was added"
}
stop() {  # what taskkill without /F sends; then what the tray told, for the log
  "$wine_run" taskkill /im voxtari.exe >/dev/null 2>&1
  local i
  for ((i = 0; i < 300; i++)); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$program_pid" 2>/dev/null; then
    fail "the program did not end within 30 s"
    timeout 30 "$wine_run" taskkill /f /im voxtari.exe >/dev/null 2>&1
    kill -9 "$program_pid" 2>/dev/null
  fi
  wait "$program_pid" 2>/dev/null
  echo "($scene) $(tr -d '\r' <"$work/err" | grep -c '^Tray icon: told') told:"
  tr -d '\r' <"$work/err" | sed -n 's/^Tray icon: told /  /p'
}

# The tray's menu, clicked where wine draws it (as in program_start_test.sh).
tray_window() { xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) "Wine System Tray".*/\1/p' | head -n 1; }
menus() {  # the program's menu windows, as "id width height x y", the newest first
  xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) (has no name): ("voxtari.exe".* \([0-9]*\)x\([0-9]*\)+\([0-9]*\)+\([0-9]*\) .*/\1 \2 \3 \4 \5/p' |
    awk '$2 > 1 && $3 > 1'
}
menu_line=17
# Opens the services' submenu (the menu's second entry) and clicks its last
# entry, the model's line.
click_model_line() {
  local window x y i id w h
  window=$(tray_window)
  [ -n "$window" ] || { fail "no tray window"; return; }
  x=$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left X: *//p')
  y=$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left Y: *//p')
  xdotool mousemove $((x + 10)) $((y + 10)) click 3
  wait_for 20 bash -c "$(declare -f menus); [ -n \"\$(menus)\" ]" || { fail "the menu did not open"; return; }
  read -r id w h x y < <(menus | head -n 1)
  xdotool mousemove $((x + w / 2)) $((y + 10 + menu_line))
  wait_for 20 bash -c "$(declare -f menus); [ \$(menus | wc -l) -ge 2 ]" || { fail "the submenu did not open"; return; }
  read -r id w h x y < <(menus | head -n 1)
  xdotool mousemove $((x + w / 2)) $((y + 10 + menu_line)) mousemove $((x + w / 2)) $((y + h - 10)) click 1
  wait_for 20 bash -c "$(declare -f menus); [ -z \"\$(menus)\" ]" || fail "the menu did not close"
}

printf '{"dictation": {"shortcut": "CommandOrControl+Space", "autoStopDuration": 0}}\n' >"$work/settings.json"

scene="a model download cut off"
# The first GET of the weights gets half of them, then the connection closes.
"$fake_hub" --port-file "$work/hub.port" --fault model.safetensors=cut_halfway 2>"$work/hub.log" &
children+=("$!")
wait_for 30 test -s "$work/hub.port" || fail "the hub did not start"
hub_port=$(cat "$work/hub.port")
printf '{"dictation": {"shortcut": "CommandOrControl+Space", "autoStopDuration": 0},
 "service": {"service": "local", "localModel": "acme/whisper-mini"}}\n' >"$work/settings.json"
start -u HF_HUB_OFFLINE -u HF_TOKEN HF_ENDPOINT="http://127.0.0.1:$hub_port" HF_HUB_CACHE="$work/hub-cache"
wait_for 30 said "Global shortcut registered" || fail "the program did not come up"
click_model_line
told_once "モデル acme/whisper-mini: model.safetensors のダウンロードが途中で切れました"
stop
printf '{"dictation": {"shortcut": "CommandOrControl+Space", "autoStopDuration": 0}}\n' >"$work/settings.json"

scene="no microphone at the start"
# With a sound card wine's ALSA driver would find a device: then no driver
# at all, which the audio service cannot start without.
if [ -e /dev/snd ]; then
  start PULSE_SERVER="unix:$work/nobody-listens" WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv,wineoss.drv=d"
  told_once "マイクを使えません: cannot reach the Windows audio service"
else
  start PULSE_SERVER="unix:$work/nobody-listens" WINEDLLOVERRIDES="mscoree,mshtml=;wineoss.drv=d"
  told_once "入力デバイスが見つかりません。マイクをつなぐと、そのまま録音できます"
fi
stop

scene="the microphone gone and back"
mkdir -m 700 "$work/pulse-run"
{
  echo "load-module module-native-protocol-unix socket=\"$work/pulse.socket\" auth-anonymous=1"
  echo "load-module module-pipe-source source_name=mic file=\"$work/mic.pipe\" format=s16le rate=16000 channels=1"
  echo "set-default-source mic"
} >"$work/private.pa"
start_pulse() {
  setsid env -i PATH="$PATH" HOME="$work" XDG_RUNTIME_DIR="$work/pulse-run" \
    pulseaudio --system=false -n -F "$work/private.pa" --daemonize=no --use-pid-file=no \
    --exit-idle-time=-1 --disallow-exit --high-priority=no --realtime=no \
    </dev/null >>"$work/private-pulse.log" 2>&1 &
  private_pulse=$!
  wait_for 30 env PULSE_SERVER="unix:$work/pulse.socket" pactl info >/dev/null 2>&1 ||
    fail "the private audio server did not start"
}
start_pulse
start PULSE_SERVER="unix:$work/pulse.socket"
wait_for 60 grep -q '常駐オーディオストリーム準備完了' "$work/out" || fail "the stream did not start"
[ "$(told_count "マイク")" -eq 0 ] || fail "a working microphone was told about"
kill -KILL "$private_pulse"
{ wait "$private_pulse" || true; } 2>/dev/null
private_pulse=
told_once "マイクが使えなくなりました。つなぎ直すと、そのまま録音できるようになります"
rm -f "$work/mic.pipe"
start_pulse
told_once "マイクが使えるようになりました"
[ "$(grep -c '常駐オーディオストリーム準備完了' "$work/out")" -eq 2 ] ||
  fail "the stream did not run again: $(tr -d '\r' <"$work/out")"
stop

[ "$failures" -eq 0 ] && echo "PASS"
exit $((failures > 0))
