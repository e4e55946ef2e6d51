# Sourced by the desktop dictation tests: what each of them needs to wait,
# fail, look at the main window and end its children. Needs from the
# caller: $work (a scratch folder holding the logs out, err, requests,
# field, feeder as it has them), children=() (the PIDs to end), $main (the
# main window's X id, for painted and shows) and, optionally, $scene.

# wait_for SECONDS COMMAND...: by the clock, since a check may be slow.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# fail TEXT: says it with the scene and the tails of the logs, and ends the test.
fail() {
  echo "FAIL${scene:+ ($scene)}: $*"
  local log
  for log in out err requests field feeder; do
    [ -s "$work/$log" ] || continue
    echo "--- $log"
    tail -n 30 "$work/$log"
  done
  exit 1
}

# The test's children ended, and waited for.
stop_children() {
  local pid
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null; done
}

# The main window as the window manager lists it, in $main.
main_shown() { main=$(wmctrl -l | awk '$4 == "Voxtari" && NF == 4 {print $1; exit}'); [ -n "$main" ]; }

# The main window has been drawn (not one flat colour).
painted() {
  import -window "$main" "$work/shot.png" 2>/dev/null &&
    [ "$(convert "$work/shot.png" -format '%[fx:standard_deviation > 0.02]' info:)" = 1 ]
}

# shows COLOUR: some pixel of the main window has about that colour.
shows() {
  import -window "$main" "$work/shot.png" 2>/dev/null &&
    [ "$(convert "$work/shot.png" -alpha off -fuzz 6% -fill black +opaque "$1" -format '%[fx:maxima>0]' info:)" = 1 ]
}
