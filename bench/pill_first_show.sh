#!/usr/bin/env bash
# Usage: scripts/with-desktop bench/pill_first_show.sh RUNS PROGRAM [PROGRAM...]
#   (PROGRAM: builds of voxtari to compare, e.g. build/ci/app/voxtari and one
#   of the commit before a change)
#
# What the overlay pill costs and how soon it comes, for each program, in one
# run on one desktop; starts alternate between the programs, RUNS each, with
# the virtual microphone fed silence. For each start:
#  - proportional set size of the program and every process below it 30 s
#    after start, the pill never shown, and the part of it private to them
#    (the shared libraries' share of PSS depends on what else runs);
#  - the pill's first appearance after a minimise of the main window (until
#    the pill is viewable and its page has painted, as the page reports it);
#  - the same proportional set size 5 s after that, the pill shown.
# Prints the medians per program.
set -euo pipefail
runs=${1:?usage: $0 RUNS PROGRAM [PROGRAM...]}
shift
[ $# -gt 0 ] || { echo "usage: $0 RUNS PROGRAM [PROGRAM...]" >&2; exit 1; }
: "${VOXTARI_TEST_MIC_PIPE:?run inside scripts/with-desktop}"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/desktop_measure.sh"
for program in "$@"; do
  [ -x "$program" ] || { echo "missing $program" >&2; exit 1; }
done

work=$(mktemp -d)
feeder="" pid=""
cleanup() {
  [ -n "$feeder" ] && kill "$feeder" 2>/dev/null
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
feed_silence &
feeder=$!

# measure INDEX PROGRAM RUN
measure() {
  local index=$1 program=$2 run=$3 start painted="" idle private first shown
  export XDG_DATA_HOME=$work/data-$index-$run XDG_CACHE_HOME=$work/cache-$index-$run
  start=$(now_ms)
  VOXTARI_REPORT_FIRST_PAINT=1 "$program" >"$work/out" 2>"$work/err" &
  pid=$!
  while [ -z "$painted" ]; do
    painted=$(sed -n 's/^first paint: main \([0-9]*\)$/\1/p' "$work/out" | head -n1)
    [ $(($(now_ms) - start)) -lt 60000 ] || { echo "$program: no first paint" >&2; exit 1; }
    [ -n "$painted" ] || sleep 0.05
  done
  sleep "$(awk -v ms=$((30000 - ($(now_ms) - start))) 'BEGIN { print (ms > 0) ? ms / 1000 : 0 }')"
  idle=$(smaps_kb Pss "$pid")
  private=$(($(smaps_kb Private_Clean "$pid") + $(smaps_kb Private_Dirty "$pid")))
  first=$(pill_first_appearance "$pid" "$work/out")
  sleep 5
  shown=$(smaps_kb Pss "$pid")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
  echo "$idle" >>"$work/$index.idle"
  echo "$private" >>"$work/$index.private"
  echo "$first" >>"$work/$index.first"
  echo "$shown" >>"$work/$index.shown"
  echo "$program run $run: PSS ${idle} kB (private ${private} kB) at 30 s, pill after ${first} ms, then PSS ${shown} kB" >&2
}

for run in $(seq "$runs"); do
  index=0
  for program in "$@"; do
    index=$((index + 1))
    measure "$index" "$program" "$run"
  done
done

echo
echo "Medians of $runs alternating starts each:"
printf "%-4s %14s %18s %18s %16s  %s\n" "" "PSS 30 s (MB)" "of it private" "pill shown (ms)" "PSS after (MB)" \
  program
index=0
for program in "$@"; do
  index=$((index + 1))
  printf "%-4s %14.1f %18.1f %18.0f %16.1f  %s\n" "#$index" \
    "$(median <"$work/$index.idle" | awk '{print $1 / 1024}')" \
    "$(median <"$work/$index.private" | awk '{print $1 / 1024}')" \
    "$(median <"$work/$index.first")" \
    "$(median <"$work/$index.shown" | awk '{print $1 / 1024}')" "$program"
done
echo "target for the pill's first appearance: <= 300 ms"
