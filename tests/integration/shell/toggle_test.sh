#!/usr/bin/env bash
# `voxtari --toggle` against the real program on a test desktop, X11
# (scripts/with-desktop) or Wayland (scripts/with-wayland): the start-up line
# that names the desktop's services, presses of the page's shortcut that
# start and stop recordings (on X11 mixed with Ctrl+Space, on Wayland with
# the activation of a desktop portal's shortcut, which must share the page's
# state), a flood of connections that costs the program little and leaves
# the toggle working, and the instance socket's refusals: nothing
# listening, a socket left by a killed program, a link planted at its path,
# a socket and a listener of another user.
#
# Usage: toggle_test.sh PROGRAM x11|wayland
# Skips itself outside a test desktop of that kind. Run as root inside
# scripts/with-wayland, the program and the session's clients run as the
# session's user (scripts/as-session-user) and root plays the other user;
# elsewhere that last scene is skipped.
set -u
program=$1
wanted=$2
repo=$(cd "$(dirname "$0")/../../.." && pwd)
as_user=$repo/scripts/as-session-user

if [ "$wanted" = wayland ]; then
  if [ -z "${WAYLAND_DISPLAY:-}" ] || [ "${GDK_BACKEND:-}" != wayland ]; then
    echo "skipped: needs the Wayland test desktop (scripts/with-wayland)"
    exit 77
  fi
  session=wayland
  for tool in swaymsg grim convert python3 gdbus; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (run scripts/setup)"; exit 1; }
  done
elif [ -n "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  session=x11
  for tool in wmctrl xdotool import convert python3; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (run scripts/setup)"; exit 1; }
  done
else
  echo "skipped: needs the X11 test desktop (scripts/with-desktop)"
  exit 77
fi
if [ -z "${PULSE_SERVER:-}" ] || [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  echo "skipped: needs the test desktop's sound server and runtime folder"
  exit 77
fi
socket=$XDG_RUNTIME_DIR/voxtari-app-instance.sock

# Owned by the session's user, who writes the program's data there.
work=$("$as_user" mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  local pid
  # Waited for, so that its grab of the shortcut is gone before the next
  # test on this display starts.
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
  rm -f "$socket"
}
trap cleanup EXIT
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache

scene="start-up"
fail() {
  local log
  echo "FAIL ($session, $scene): $*"
  for log in out err toggle.err listener; do
    [ -s "$work/$log" ] || continue
    echo "--- $log"
    tail -n 30 "$work/$log"
  done
  exit 1
}
wait_for() {  # wait_for SECONDS COMMAND...: by the clock, since a check may be slow
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

start_program() {
  # Emptied here: the redirection below happens in the child, perhaps only
  # after the wait has read the last program's line.
  : >"$work/err"
  "$as_user" "$program" >"$work/out" 2>"$work/err" &
  program_pid=$!
  pids+=("$program_pid")
  wait_for 30 grep -q '^Desktop session: ' "$work/err" || fail "no desktop session line"
}
stop_program() {
  kill "$program_pid" 2>/dev/null
  wait "$program_pid" 2>/dev/null
}
main_windows() {
  if [ "$session" = wayland ]; then
    swaymsg -t get_tree | grep -c '"name": "Voxtari"'
  else
    wmctrl -l | grep -c ' Voxtari$'
  fi
}
main_shown() { [ "$(main_windows)" = 1 ]; }

# toggle: runs `voxtari --toggle`, leaving its status in toggle_status and
# its standard error in toggle.err.
toggle() {
  "$as_user" "$program" --toggle >"$work/toggle.out" 2>"$work/toggle.err"
  toggle_status=$?
  [ ! -s "$work/toggle.out" ] || fail "--toggle wrote on standard output: $(cat "$work/toggle.out")"
}
expect_refusal() {  # expect_refusal TEXT
  toggle
  [ "$toggle_status" = 1 ] || fail "--toggle exited $toggle_status, not 1"
  [ "$(cat "$work/toggle.err")" = "$1" ] || fail "--toggle said '$(cat "$work/toggle.err")', not '$1'"
}
stops() { grep -c '^\[PERF\] stop_recording 開始$' "$work/out"; }

# The status indicator's colours while recording and while a stop is under
# way; after a stop the page shows neither.
recording_color="#ef4444"
processing_color="#3b82f6"
# take_shot: a picture of the main window in $shot.
take_shot() {
  if [ "$session" = wayland ]; then
    # The only window, tiled over the whole output; uncompressed is quicker.
    shot=$work/shot.ppm
    "$as_user" grim -t ppm "$shot" 2>/dev/null
  else
    shot=$work/shot.png
    import -window "$(wmctrl -l | awk '/ Voxtari$/ {print $1; exit}')" "$shot" 2>/dev/null
  fi
}
# has_color COLOUR: some pixel of the last picture has about that colour.
has_color() {
  [ "$(convert "$shot" -alpha off -fuzz 6% -fill black +opaque "$1" -format '%[fx:maxima>0]' info:)" = 1 ]
}
recording() { take_shot && has_color "$recording_color"; }
stop_done() { take_shot && ! has_color "$recording_color" && ! has_color "$processing_color"; }

# listen_at PATH [PREFIX...]: a listener at PATH, run through PREFIX (of the
# caller's user without one), that logs its connections and what they send
# to listener; its pid in listener_pid.
listen_at() {
  local path=$1
  shift
  : >"$work/listener"
  "$@" python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen()
print("listening", flush=True)
while True:
    c, _ = s.accept()
    print("connection", flush=True)
    c.settimeout(2)
    try:
        print("got", c.recv(64), flush=True)
    except OSError:
        pass
    c.close()
' "$path" >"$work/listener" 2>&1 &
  listener_pid=$!
  pids+=("$listener_pid")
  wait_for 10 grep -q '^listening$' "$work/listener" || fail "the listener at $path did not start"
}

passed=0

# --- Nothing listens: the toggle says so and opens nothing.
scene="not running"
rm -f "$socket"
expect_refusal "Voxtari is not running"
passed=$((passed + 1))
echo "ok: $scene"

# --- The program: its services named in one line, its window native.
scene="start-up"
start_program
if [ "$session" = wayland ]; then
  line="Desktop session: wayland (shortcut: none — bind voxtari --toggle, paste: "
  grep -q "^$line" "$work/err" || fail "the session line is '$(grep '^Desktop session' "$work/err")'"
  wait_for 30 main_shown || fail "the main window did not appear"
  # No XWayland here: a window at all is a Wayland one; its page must paint.
  swaymsg -t get_tree | grep -q '"app_id": "voxtari"' || fail "the window has no Wayland app id"
  painted() {
    take_shot && [ "$(convert "$shot" -format '%[fx:standard_deviation > 0.02]' info:)" = 1 ]
  }
  wait_for 30 painted || fail "the main window shows a blank page"
else
  grep -qx "Desktop session: x11 (shortcut: x11, paste: xtest)" "$work/err" ||
    fail "the session line is '$(grep '^Desktop session' "$work/err")'"
  wait_for 30 main_shown || fail "the main window did not appear"
fi
[ "$(stat -c '%a %U' "$socket")" = "600 $("$as_user" id -un)" ] ||
  fail "the socket is $(stat -c '%a %U' "$socket")"
wait_for 30 grep -q '^常駐オーディオストリーム準備完了$' "$work/out" || fail "the audio stream did not start"
passed=$((passed + 1))
echo "ok: $scene"

# --- Toggles: the first starts a recording, the second stops it, as the
# page shows. A press delivered twice would stop at once; one lost would
# never stop.
scene="toggle"
page_ready() {
  toggle
  [ "$toggle_status" = 0 ] && return 0
  [ "$(cat "$work/toggle.err")" = "no shortcut is registered" ] ||
    fail "--toggle exited $toggle_status: $(cat "$work/toggle.err")"
  return 1
}
wait_for 30 page_ready || fail "the page did not register its shortcut"
wait_for 30 recording || fail "the first toggle did not start a recording"
sleep 1
[ "$(stops)" = 0 ] || fail "the first toggle also stopped the recording"
toggle
[ "$toggle_status" = 0 ] || fail "the second toggle exited $toggle_status: $(cat "$work/toggle.err")"
has_stops() { [ "$(stops)" = "$1" ]; }
wait_for 20 has_stops 1 || fail "the second toggle did not stop the recording"
wait_for 30 stop_done || fail "the page did not finish the stop"
main_shown || fail "--toggle changed the windows to $(main_windows)"
passed=$((passed + 1))
echo "ok: $scene"

# --- The key and the toggle press one shortcut: the key starts, the toggle
# stops. (X11 only; no key reaches a global shortcut on Wayland yet.)
if [ "$session" = x11 ]; then
  scene="key then toggle"
  xdotool key --clearmodifiers ctrl+space
  wait_for 30 recording || fail "Ctrl+Space did not start a recording"
  [ "$(stops)" = 1 ] || fail "Ctrl+Space stopped instead of starting"
  toggle
  [ "$toggle_status" = 0 ] || fail "the toggle exited $toggle_status: $(cat "$work/toggle.err")"
  wait_for 20 has_stops 2 || fail "the toggle did not stop what Ctrl+Space started"
  passed=$((passed + 1))
  echo "ok: $scene"
fi

# --- A flood of connections from another process of the user, held open
# without a word, for a few seconds: the program spends little time on it
# (a listener that spun would spend the whole flood), writes a line or two
# about it, and then answers toggles as before. It runs with the limit of
# descriptors desktop sessions commonly give, which such a flood exhausts.
scene="flood"
flood_seconds=3
if [ "$(prlimit --pid "$program_pid" --nofile --noheadings --output SOFT)" -gt 1024 ]; then
  prlimit --pid "$program_pid" --nofile=1024: || fail "could not lower the program's descriptor limit"
fi
cpu_ticks() { sed 's/^.*) //' "/proc/$program_pid/stat" | awk '{print $12 + $13}'; }
flood_lines() { grep -ciE 'toggle|GLib-GIO' "$work/err"; }
lines_before=$(flood_lines)
ticks_before=$(cpu_ticks)
"$as_user" python3 -c '
import resource, socket, sys, time
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
held = []
end = time.monotonic() + float(sys.argv[2])
while time.monotonic() < end:
    try:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    except OSError:
        held.pop(0).close()
        continue
    s.setblocking(False)
    try:
        s.connect(sys.argv[1])
    except OSError:
        s.close()
        continue
    held.append(s)
    if len(held) > 3000:
        held.pop(0).close()
' "$socket" "$flood_seconds" || fail "the flood did not run"
ticks=$(($(cpu_ticks) - ticks_before))
limit=$((flood_seconds * $(getconf CLK_TCK) * 3 / 10))
((ticks < limit)) || fail "the program used $ticks clock ticks over the flood (limit $limit)"
lines=$(($(flood_lines) - lines_before))
((lines <= 4)) || fail "the flood brought $lines lines of warnings"
toggle
[ "$toggle_status" = 0 ] || fail "the toggle after the flood exited $toggle_status: $(cat "$work/toggle.err")"
wait_for 30 recording || fail "the toggle after the flood did not start a recording"
toggle
[ "$toggle_status" = 0 ] || fail "the second toggle after the flood exited $toggle_status: $(cat "$work/toggle.err")"
wait_for 30 stop_done || fail "the page did not finish the stop after the flood"
passed=$((passed + 1))
echo "ok: $scene ($ticks clock ticks, $lines lines)"

# --- A program that was killed leaves its socket behind: nobody listens.
scene="left behind"
kill -KILL "$program_pid"
wait "$program_pid" 2>/dev/null
[ -S "$socket" ] || fail "the killed program's socket is gone; this scene tests nothing"
expect_refusal "Voxtari is not running"
passed=$((passed + 1))
echo "ok: $scene"

# --- A link planted at the socket's path: the program leaves it alone and
# runs on without the toggle, which refuses it instead of following it.
scene="planted link"
rm -f "$socket"
listen_at "$work/decoy.sock" "$as_user"
"$as_user" ln -s "$work/decoy.sock" "$socket"
start_program
refusal="$socket is a symbolic link; not using it"
wait_for 30 grep -qxF "The toggle command cannot reach this program: $refusal" "$work/err" ||
  fail "the program did not refuse the link"
wait_for 30 main_shown || fail "the main window did not appear beside the refused link"
expect_refusal "$refusal"
[ "$(readlink "$socket")" = "$work/decoy.sock" ] || fail "the link was changed"
! grep -q connection "$work/listener" || fail "something connected through the link"
stop_program
kill "$listener_pid"
rm -f "$socket"
passed=$((passed + 1))
echo "ok: $scene"

# --- Another user's socket and listener, planted by root in the session
# user's folder: the program refuses the file, the toggle refuses both the
# file and, once the file looks like the user's own, the listener behind it.
scene="another user"
if [ "$(id -u)" = 0 ] && [ "$("$as_user" id -u)" != 0 ]; then
  listen_at "$socket"
  expect_refusal "$socket belongs to another user; not using it"
  ! grep -q connection "$work/listener" || fail "the toggle connected to another user's socket"
  start_program
  wait_for 30 grep -qxF \
    "The toggle command cannot reach this program: $socket belongs to another user; not using it" \
    "$work/err" || fail "the program did not refuse another user's socket"
  [ "$(stat -c %U "$socket")" = root ] || fail "the program changed another user's socket"
  chown "$("$as_user" id -un):" "$socket"
  expect_refusal "$socket: the other end runs as user 0, not as us; not using it"
  ! grep -q "got b'toggle" "$work/listener" || fail "the toggle told another user's listener"
  stop_program
  passed=$((passed + 1))
  echo "ok: $scene"
else
  echo "skipped: $scene (needs root and a session of another user)"
fi

# --- With a desktop portal on the session bus (the fake one of tests/fakes),
# the page's shortcut is bound through it, and the portal's activation and
# the toggle press that one shortcut: the portal starts, the toggle stops.
if [ "$session" = wayland ]; then
  scene="portal"
  rm -f "$socket"
  "$as_user" /usr/bin/python3 -m dbusmock --session -t "$repo/tests/fakes/portal_global_shortcuts.py" \
    >"$work/portal" 2>&1 &
  pids+=("$!")
  on_bus() {
    # Its name is taken before the template has added the interface.
    "$as_user" gdbus call --session --dest org.freedesktop.portal.Desktop \
      --object-path /org/freedesktop/portal/desktop --method org.freedesktop.DBus.Properties.Get \
      org.freedesktop.portal.GlobalShortcuts version >/dev/null 2>&1
  }
  wait_for 30 on_bus || fail "the fake portal did not start: $(cat "$work/portal")"
  portal() {
    "$as_user" gdbus call --session --dest org.freedesktop.portal.Desktop \
      --object-path /org/freedesktop/portal/desktop --method "org.freedesktop.DBus.Mock.$1" "${@:2}"
  }
  start_program
  line="Desktop session: wayland (shortcut: portal, paste: "
  grep -q "^$line" "$work/err" || fail "the session line is '$(grep '^Desktop session' "$work/err")'"
  bound() { portal Bound 2>/dev/null | grep -q "'CTRL+space'"; }
  wait_for 30 bound || fail "the page's shortcut was not bound through the portal"
  wait_for 30 main_shown || fail "the main window did not appear"
  portal Activate CTRL+space >/dev/null || fail "the fake portal did not take the activation"
  wait_for 30 recording || fail "the portal's activation did not start a recording"
  [ "$(stops)" = 0 ] || fail "the activation also stopped the recording"
  toggle
  [ "$toggle_status" = 0 ] || fail "the toggle exited $toggle_status: $(cat "$work/toggle.err")"
  wait_for 20 has_stops 1 || fail "the toggle did not stop what the portal started"
  stop_program
  passed=$((passed + 1))
  echo "ok: $scene"
fi

echo "$passed passed, 0 failed"
