#!/usr/bin/env bash
# Usage: scripts/with-desktop bench/desktop_idle.sh PROGRAM [RUNS] [IDLE_SECONDS]
#
# Whole-program figures of the desktop program, medians over RUNS starts
# (default 3), with the virtual microphone fed at about real time:
#  - start to "常駐オーディオストリーム準備完了" on standard output;
#  - start to the main window's first painted page (polled screenshots, so
#    the figure is an upper bound with the poll's resolution, about 0.1 s);
#  - proportional set size of all the program's processes (the program and
#    WebKit's web and network processes) after 30 s idle;
#  - CPU time of all of them over IDLE_SECONDS (default 60) idle, as a share
#    of one core.
set -euo pipefail
program=${1:?usage: $0 PROGRAM [RUNS] [IDLE_SECONDS]}
runs=${2:-3}
idle=${3:-60}
: "${VOXTARI_TEST_MIC_PIPE:?run inside scripts/with-desktop}"
. "$(dirname "$0")/desktop_measure.sh"

feed_silence &
feeder=$!
work=$(mktemp -d)
pid=""
trap 'kill "$feeder" 2>/dev/null; [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

window_id() {
  local id desktop host title
  wmctrl -l | while read -r id desktop host title; do [ "$title" = "$1" ] && echo "$id"; done
}
painted() {
  local id
  id=$(window_id Voxtari)
  [ -n "$id" ] || return 1
  import -window "$id" "$work/shot.png" 2>/dev/null || return 1
  [ "$(convert "$work/shot.png" -format '%[fx:standard_deviation > 0.02]' info:)" = 1 ]
}

ticks=$(getconf CLK_TCK)
: >"$work/ready"; : >"$work/paint"; : >"$work/pss"; : >"$work/cpu"
for run in $(seq "$runs"); do
  export XDG_DATA_HOME=$work/data-$run XDG_CACHE_HOME=$work/cache-$run
  start=$(now_ms)
  "$program" >"$work/out" 2>"$work/err" &
  pid=$!
  ready="" paint=""
  while [ -z "$ready" ] || [ -z "$paint" ]; do
    [ -z "$ready" ] && grep -q '常駐オーディオストリーム準備完了' "$work/out" && ready=$(( $(now_ms) - start ))
    [ -z "$paint" ] && painted && paint=$(( $(now_ms) - start ))
    [ $(( $(now_ms) - start )) -lt 60000 ] || { echo "run $run: program did not start" >&2; exit 1; }
  done
  sleep $(( 30 - ($(now_ms) - start) / 1000 ))
  pss=$(pss_kb "$pid")
  before=$(cpu_ticks "$pid")
  sleep "$idle"
  after=$(cpu_ticks "$pid")
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
  echo "$ready" >>"$work/ready"; echo "$paint" >>"$work/paint"; echo "$pss" >>"$work/pss"
  awk -v t=$((after - before)) -v hz="$ticks" -v s="$idle" 'BEGIN { printf "%.3f\n", 100 * t / hz / s }' >>"$work/cpu"
  echo "run $run: ready ${ready} ms, painted ${paint} ms, PSS ${pss} kB, idle CPU $(tail -n1 "$work/cpu") %"
done
echo "median of $runs runs:"
echo "  start to stream ready:    $(median <"$work/ready") ms"
echo "  start to first paint:     $(median <"$work/paint") ms (upper bound)"
echo "  memory (PSS, all procs):  $(( $(median <"$work/pss" | cut -d. -f1) / 1024 )) MB"
echo "  idle CPU over ${idle} s:      $(median <"$work/cpu") % of one core"
