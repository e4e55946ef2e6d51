#!/usr/bin/env bash
# voxtari.exe under wine on the test desktop: the program loads and answers
# its options; a start holds the instance mutex (a second start says another
# one runs), puts its icon in wine's notification area (the "Wine System
# Tray" window shows the idle colour, and the recording colour while the
# toggle command records), registers the shortcut from the settings file,
# tells a dictation's failure there, offers 録音開始/停止, the login start
# (the Run key) and the service choice (saved in the settings file) in its
# menu, and ends on request (what taskkill sends, its menu open or not) and
# from the menu's 終了 with status 0, its icon gone.
# A shortcut another program holds is said on standard error and in the
# tray, and the toggle command still records.
# Usage: program_start_test.sh WINE_RUN VOXTARI_EXE VERSION HOTKEY_PROBE_EXE
set -uo pipefail
wine_run=$1
program=$2
version=$3
probe=$4

if [ -z "${DISPLAY:-}" ]; then
  echo "skipped: needs the X11 test desktop (scripts/with-desktop)"
  exit 77
fi
for tool in xdotool xwininfo import convert; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (run scripts/setup)"; exit 1; }
done

work=$(mktemp -d)
prefix=${WINEPREFIX:-${TMPDIR:-/tmp}/voxtari-wine-$(id -u)}
# The program's settings in the prefix's %APPDATA%, wherever wine keeps the
# user's folders.
settings_dir=
children=()
cleanup() {
  local pid
  exec 3>&- 2>/dev/null
  # Whatever state a failure left the program in, wine ends it.
  timeout 30 "$wine_run" taskkill /f /im voxtari.exe >/dev/null 2>&1
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null; done
  [ -n "$settings_dir" ] && rm -rf "$settings_dir"
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
scene="options"
fail() {
  echo "FAIL ($scene): $*"
  [ -s "$work/err" ] && { echo "--- program's standard error"; tr -d '\r' <"$work/err" | tail -n 30; }
  failures=$((failures + 1))
}
# A program that does not end when asked (its menu left open, say) must not
# hold the test up: wine ends it, then its wrapper goes.
end_by_force() {
  timeout 30 "$wine_run" taskkill /f /im voxtari.exe >/dev/null 2>&1
  kill -9 "$program_pid" 2>/dev/null
}
wait_for() {  # wait_for SECONDS COMMAND...
  local limit=$1 i
  shift
  for ((i = 0; i < limit * 10; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}

# Arguments, the exit status, and what standard output or standard error must
# hold (a fixed string; standard output must then be exactly that line).
check() {
  local status_wanted=$1 stream=$2 wanted=$3
  shift 3
  local status=0
  timeout 120 "$wine_run" "$program" "$@" >"$work/once.out" 2>"$work/once.err" || status=$?
  local seen
  if [ "$stream" = out ]; then
    seen=$(tr -d '\r' <"$work/once.out")
    [ "$seen" = "$wanted" ] || fail "voxtari $*: printed '$seen', not '$wanted'"
  else
    grep -qF -- "$wanted" "$work/once.err" || fail "voxtari $*: no '$wanted' in: $(cat "$work/once.err")"
  fi
  [ "$status" -eq "$status_wanted" ] || fail "voxtari $*: exit status $status, not $status_wanted"
}

check 0 out "Voxtari $version" --version
check 2 err "--no-such-option" --no-such-option
check 1 err "Voxtari is not running" --toggle

appdata=$("$wine_run" cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
appdata_unix=$("$wine_run" winepath -u "$appdata" 2>/dev/null | tr -d '\r')
[ -n "$appdata_unix" ] || { echo "FAIL: cannot find %APPDATA% in the wine prefix"; exit 1; }
settings_dir=$appdata_unix/Voxtari
mkdir -p "$settings_dir"

# start SHORTCUT: the program in the background, its output in $work.
start() {
  printf '{"dictation": {"shortcut": "%s", "autoStopDuration": 0}}\n' "$1" >"$settings_dir/settings.json"
  # A recording ends at once: nothing answers at that port.
  VOXTARI_REPORT_TRAY=1 WHISPER_API_KEY=test-key \
    WHISPER_API_URL=http://127.0.0.1:9/v1/audio/transcriptions \
    "$wine_run" "$program" >"$work/out" 2>"$work/err" &
  program_pid=$!
  children+=("$program_pid")
  wait_for 60 grep -q '^Tray icon: added' "$work/err" || fail "no tray icon was added"
}
said() { tr -d '\r' <"$work/err" | grep -qF -- "$1"; }
# The notification area's window shows COLOUR somewhere.
tray_window() { xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) "Wine System Tray".*/\1/p' | head -n 1; }
tray_shows() {
  local window
  window=$(tray_window)
  [ -n "$window" ] && import -window "$window" "$work/tray.png" 2>/dev/null &&
    [ "$(convert "$work/tray.png" -alpha off -fuzz 6% -fill black +opaque "$1" -format '%[fx:maxima>0]' info:)" = 1 ]
}
idle_colour="#6b7280"
recording_colour="#ef4444"
stop() {  # what taskkill without /F sends: WM_CLOSE to the program's windows
  "$wine_run" taskkill /im voxtari.exe >/dev/null 2>&1
  local i
  for ((i = 0; i < 300; i++)); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$program_pid" 2>/dev/null; then
    fail "the program did not end within 30 s"
    end_by_force
  fi
  wait "$program_pid"
}

scene="start"
start "CommandOrControl+Space"
wait_for 30 said "Global shortcut registered: CommandOrControl+Space" ||
  fail "the shortcut was not registered"
wait_for 30 tray_shows "$idle_colour" || fail "wine's tray does not show the idle icon"
check 1 err "Another instance is already running"

scene="toggle"
check 0 out "" --toggle
wait_for 30 said "Tray icon: recording" || fail "the toggle command did not start a recording"
wait_for 30 tray_shows "$recording_colour" || fail "wine's tray does not show the recording icon"
check 0 out "" --toggle
wait_for 60 said "Tray icon: idle" || fail "the recording did not end"
# Nobody spoke and nothing answers: the failure is told in the tray.
said "Tray icon: told エラー: " || fail "the dictation's failure was not told in the tray"

scene="the tray's menu"
# The menu opens on the icon, at its place in the tray's window; its entries
# are clicked, since wine gives a menu of a window that is never shown no
# keyboard. Entries are a line apart from the top; 終了 is the last line.
# A window in X's tree need not be on the screen (yet, or any more); a click
# there goes to what lies below it.
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
menus() {  # the program's menu windows on the screen, as "id width height x y", the newest first
  local id w h x y
  xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) (has no name): ("voxtari.exe".* \([0-9]*\)x\([0-9]*\)+\([0-9]*\)+\([0-9]*\) .*/\1 \2 \3 \4 \5/p' |
    awk '$2 > 1 && $3 > 1' | while read -r id w h x y; do
      viewable "$id" && echo "$id $w $h $x $y"
    done
}
menu_line=17
# The icon can be clicked once the tray shows it: wine's explorer takes the
# icon at once but maps its tray window later, and a click before that goes
# to the root window.
icon_in_tray() { tray_shows "$idle_colour" || tray_shows "$recording_colour"; }
open_menu() {
  local window x y i
  wait_for 30 icon_in_tray || fail "the icon is not in the tray to be clicked"
  window=$(tray_window)
  x=$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left X: *//p')
  y=$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left Y: *//p')
  xdotool mousemove $((x + 10)) $((y + 10)) click 3
  for ((i = 0; i < 200; i++)); do [ -n "$(menus)" ] && return 0; sleep 0.1; done
  fail "the menu did not open"
}
menu() {  # ENTRY [SUB_ENTRY]: clicks entry ENTRY (0 first, "last") of the menu, or of its submenu
  local id w h x y
  open_menu
  read -r id w h x y < <(menus | head -n 1)
  if [ "$1" = last ]; then
    xdotool mousemove $((x + w / 2)) $((y + h - 10)) click 1
  elif [ $# -eq 2 ]; then
    xdotool mousemove $((x + w / 2)) $((y + 10 + $1 * menu_line))
    local i
    for ((i = 0; i < 200; i++)); do [ "$(menus | wc -l)" -ge 2 ] && break; sleep 0.1; done
    [ "$(menus | wc -l)" -ge 2 ] || fail "the submenu did not open"
    read -r id w h x y < <(menus | head -n 1)
    xdotool mousemove $((x + w / 2)) $((y + 10 + $2 * menu_line)) click 1
  else
    xdotool mousemove $((x + w / 2)) $((y + 10 + $1 * menu_line)) click 1
  fi
  for ((i = 0; i < 200; i++)); do [ -z "$(menus)" ] && return 0; sleep 0.1; done
  fail "the menu did not close"
}
run_key() { "$wine_run" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v Voxtari 2>/dev/null | tr -d '\r'; }
"$wine_run" reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v Voxtari /f >/dev/null 2>&1
recordings() { tr -d '\r' <"$work/err" | grep -c '^Tray icon: recording'; }
before=$(recordings)
menu 0  # 録音開始
wait_for 30 bash -c "[ \$(tr -d '\r' <'$work/err' | grep -c '^Tray icon: recording') -gt $before ]" ||
  fail "録音開始 did not start a recording"
menu 0  # 録音停止
wait_for 60 bash -c "tr -d '\r' <'$work/err' | tail -n 3 | grep -q '^Tray icon: idle'" ||
  fail "録音停止 did not end the recording"
menu 2  # ログイン時に起動
wait_for 10 bash -c "$(declare -f run_key); wine_run=$wine_run; run_key | grep -qF -- '--hidden'" ||
  fail "ログイン時に起動 did not write the Run key: $(run_key)"
run_key | grep -qiF 'voxtari.exe" --hidden' || fail "the Run key starts something else: $(run_key)"
menu 1 1  # 文字起こしサービス > the second service
wait_for 10 grep -q '"service": *"voxtari"' "$settings_dir/settings.json" ||
  fail "the service was not chosen: $(cat "$settings_dir/settings.json")"
grep -q '"dictation"' "$settings_dir/settings.json" || fail "the save lost the dictation section"
menu 2  # ログイン時に起動, off again
wait_for 10 bash -c "$(declare -f run_key); wine_run=$wine_run; ! run_key | grep -q Voxtari" ||
  fail "ログイン時に起動 did not remove the Run key"

scene="end on request"
# With its menu open, as a user may have left it.
open_menu
stop
status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
! tray_shows "$idle_colour" || fail "the icon is still in the tray"
check 1 err "Voxtari is not running" --toggle

scene="終了"
start "CommandOrControl+Space"
menu last  # 終了
for ((i = 0; i < 300; i++)); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$program_pid" 2>/dev/null; then
  fail "the program did not end within 30 s of 終了"
  end_by_force
fi
wait "$program_pid"
status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"

scene="a hot key another program holds"
mkfifo "$work/probe.in"
"$wine_run" "$probe" --hidden <"$work/probe.in" >"$work/probe.out" 2>&1 &
children+=("$!")
exec 3>"$work/probe.in"
echo "register Alt+Shift+K" >&3
wait_for 60 grep -q '^registered Alt+Shift+K' "$work/probe.out" || fail "the probe did not take the keys"
start "Alt+Shift+K"
wait_for 30 said "The shortcut Alt+Shift+K cannot be used" || fail "the refusal was not reported"
said "Tray icon: told ショートカット Alt+Shift+K を登録できません" || fail "the tray did not say so"
check 0 out "" --toggle
wait_for 30 said "Tray icon: recording" || fail "the toggle command did not start a recording"
stop

[ "$failures" -eq 0 ] && echo "PASS"
exit $((failures > 0))
