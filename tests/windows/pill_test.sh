#!/usr/bin/env bash
# The native pill under wine on the test desktop, beside a probe window whose
# edit control has the keyboard: shown while recording at its home corner of
# the work area, topmost, never activated; a click calls its callback and a
# drag moves it, kept on the work area; the edit control keeps the keyboard
# through all of it (keys typed afterwards land there); idle hides it.
#
# Usage: pill_test.sh WINE_RUN PROBE.exe (inside scripts/with-desktop;
# outside it the test reports a skip).
set -u
wine_run=$1
probe=$2

if [ -z "${DISPLAY:-}" ]; then
  echo "skipped: needs the X11 test desktop (scripts/with-desktop)"
  exit 77
fi
command -v xdotool >/dev/null || { echo "FAIL: xdotool is not installed (run scripts/setup)"; exit 1; }

work=$(mktemp -d)
probe_pid=
cleanup() {
  exec 3>&- 4<&- 2>/dev/null
  if [ -n "$probe_pid" ]; then
    kill "$probe_pid" 2>/dev/null
    wait "$probe_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

scene="start-up"
fail() {
  echo "FAIL ($scene): $*"
  [ -s "$work/err" ] && { echo "--- probe's standard error"; tail -n 30 "$work/err"; }
  exit 1
}

mkfifo "$work/in" "$work/out"
"$wine_run" "$probe" <"$work/in" >"$work/out" 2>"$work/err" &
probe_pid=$!
exec 3>"$work/in" 4<"$work/out"

send() { printf '%s\n' "$1" >&3; }
next_line() {
  local line
  IFS= read -r -t 120 -u 4 line || fail "the probe said nothing more (waiting for: $1)"
  printf '%s' "${line%$'\r'}"
}
expect() {
  local got
  got=$(next_line "$1")
  [ "$got" = "$1" ] || fail "expected \"$1\", got \"$got\""
}
answer() {
  send "$1"
  expect "$2"
}
# The pill's place as the probe reads it: sets x y w h visible topmost
# noactivate and the work area's left top right bottom.
place() {
  send place
  local line
  line=$(next_line "the pill's place")
  read -r word x y w h v t n _ area_left area_top area_right area_bottom <<<"$line"
  [ "$word" = pill ] || fail "expected the pill's place, got \"$line\""
  visible=${v#visible=} topmost=${t#topmost=} noactivate=${n#noactivate=}
}
# The pointer pressed on the pill's middle, moved by DX DY, and let go. The
# X server stops the pointer at the screen's edges, so a move past them is
# asked for as one to the edge (xdotool would wait for it to get further).
read -r screen_width screen_height < <(xdotool getdisplaygeometry)
point() {
  local px=$1 py=$2
  ((px < 0)) && px=0
  ((py < 0)) && py=0
  ((px >= screen_width)) && px=$((screen_width - 1))
  ((py >= screen_height)) && py=$((screen_height - 1))
  # No --sync: it waits 15 s for a pointer already where it is asked to go,
  # and for one the pill moves under while dragged. Each xdotool call ends
  # once the X server has its request, so moves and buttons stay in order.
  xdotool mousemove "$px" "$py"
}
press_and_move() {
  local cx=$((x + w / 2)) cy=$((y + h / 2))
  point "$cx" "$cy"
  xdotool mousedown 1
  if [ "$1" != 0 ] || [ "$2" != 0 ]; then
    # In steps, as a hand moves: the first passes the drag threshold.
    point $((cx + $1 / 4)) $((cy + $2 / 4))
    point $((cx + $1 / 2)) $((cy + $2 / 2))
    point $((cx + $1)) $((cy + $2))
  fi
  xdotool mouseup 1
}
keeps_focus() {
  answer focus "focus edit"
}

expect ready
window=$(timeout 60 xdotool search --sync --limit 1 --name '^Voxtari pill test$') ||
  fail "the probe's window did not appear"
timeout 30 xdotool windowactivate --sync "$window" >/dev/null 2>&1 ||
  timeout 30 xdotool windowfocus --sync "$window" || fail "cannot focus the probe's window"
keeps_focus

scene="recording"
answer "show recording" shown
place
[ "$visible $topmost $noactivate" = "1 1 1" ] ||
  fail "visible, topmost, no-activate: $visible $topmost $noactivate"
[ "$w x $h" = "180 x 44" ] || fail "the pill is $w x $h"
[ "$x $y" = "$((area_right - 20 - w)) $((area_bottom - 20 - h))" ] ||
  fail "the pill is at $x,$y in the work area $area_left,$area_top-$area_right,$area_bottom"
# The X server sees the same window there.
pill_window=$(timeout 30 xdotool search --sync --limit 1 --onlyvisible --name '^Voxtari Overlay$') ||
  fail "no visible X window for the pill"
geometry=$(xdotool getwindowgeometry --shell "$pill_window" | tr '\n' ' ')
case "$geometry" in
  *"X=$x Y=$y WIDTH=$w HEIGHT=$h "*) ;;
  *) fail "the X window's geometry is $geometry" ;;
esac
keeps_focus

scene="click"
press_and_move 0 0
expect clicked
keeps_focus
xdotool type --delay 50 "ab"
answer ping pong
answer text "text ab"

scene="drag"
home_x=$x home_y=$y
press_and_move -400 -300
answer ping pong
place
[ "$x $y" = "$((home_x - 400)) $((home_y - 300))" ] || fail "dragged from $home_x,$home_y to $x,$y"
keeps_focus

scene="drag off the screen"
press_and_move 3000 2000
answer ping pong
place
[ "$x $y" = "$((area_right - w)) $((area_bottom - h))" ] ||
  fail "let go at $x,$y, outside the work area's corner $area_right,$area_bottom"
press_and_move -4000 -3000
answer ping pong
place
[ "$x $y" = "$area_left $area_top" ] || fail "let go at $x,$y, outside the work area"
keeps_focus

scene="the other phases and idle"
for phase in stopping result error; do
  answer "show $phase" shown
  place
  [ "$visible" = 1 ] || fail "hidden while $phase"
  [ "$x $y" = "$area_left $area_top" ] || fail "moved to $x,$y while $phase"
done
answer "show idle" shown
place
[ "$visible" = 0 ] || fail "shown while idle"
keeps_focus
xdotool type --delay 50 "c"
answer ping pong
answer text "text abc"

scene="end"
exec 3>&-
wait "$probe_pid"
status=$?
probe_pid=
[ "$status" = 0 ] || fail "the probe ended with status $status"
echo "ok: the pill is placed, topmost, clicked, dragged, kept on screen, and never takes the keyboard"
