#!/usr/bin/env bash
# The real program's two windows as a user sees them: the main window after
# start, then the overlay pill after the main window is minimised. Pictures
# go to OUTDIR for a look by eye; the test checks that each window is shown
# where it should be and that its page painted something.
set -u
program=$1
outdir=$2
if [ -z "${DISPLAY:-}" ] || [ -z "${PULSE_SERVER:-}" ]; then
  echo "skipped: needs the test desktop (scripts/with-desktop)"
  exit 77
fi

mkdir -p "$outdir"
work=$(mktemp -d)
pid=""
cleanup() {
  # Waited for, so that its grab of the shortcut is gone before the next
  # test on this display starts.
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
fail() { echo "FAIL: $*"; echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; exit 1; }
wait_for() {
  local limit=$1; shift
  for _ in $(seq $((limit * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}
window_id() {
  local id desktop host title
  wmctrl -l | while read -r id desktop host title; do [ "$title" = "$1" ] && echo "$id"; done
}
mapped() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
# Some variation in the picture: a page that failed to paint is one flat colour.
painted() { [ "$(convert "$1" -format '%[fx:standard_deviation > 0.02]' info:)" = 1 ]; }

"$program" >"$work/out" 2>"$work/err" &
pid=$!
main_shown() { [ -n "$(window_id Voxtari)" ]; }
wait_for 30 main_shown || fail "the main window did not appear"
main=$(window_id Voxtari)
sleep 3  # the page's first paint and its start-up log
import -window "$main" "$outdir/main-window.png" || fail "no screenshot of the main window"
painted "$outdir/main-window.png" || fail "the main window shows a blank page"

xdotool windowminimize "$main"
overlay=""
find_overlay() { overlay=$(xdotool search --name '^Voxtari Overlay$' | tail -n 1); [ -n "$overlay" ] && mapped "$overlay"; }
wait_for 10 find_overlay || fail "minimising the main window did not show the overlay"
wait_for 5 bash -c "! xwininfo -id $main | grep -q 'Map State: IsViewable'" || fail "the main window was not hidden"
geometry=$(xwininfo -id "$overlay" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width/{w=$NF} /Height/{h=$NF} END{print x, y, w, h}')
[ "$geometry" = "1700 1000 180 44" ] || fail "the overlay is at $geometry, not 1700 1000 180 44"
sleep 1
import -window root -crop 180x44+1700+1000 "$outdir/overlay.png" || fail "no screenshot of the overlay"
painted "$outdir/overlay.png" || fail "the overlay shows a blank page"

echo "screenshots in $outdir"
echo "1 passed, 0 failed"
