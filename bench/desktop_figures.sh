#!/usr/bin/env bash
# Usage: scripts/with-desktop bench/desktop_figures.sh BUILD_DIR [RUNS] [IDLE_SECONDS]
#   (BUILD_DIR: a build of the ci preset, e.g. build/ci)
#
# Voxtari against its floor, measured in one run on one desktop: the bare web
# view (bench/bare_webview.cpp: the same two pages in the same two windows
# through the same shell, and nothing else) and Voxtari are started in turn,
# RUNS times each (default 3), with the virtual microphone fed silence at
# about real time. For each start:
#  - start to the main page's first paint, as the page itself reports it
#    (VOXTARI_REPORT_FIRST_PAINT: its paint timing entry, since the epoch);
#  - proportional set size, its anonymous part and the part private to them,
#    of the program and every process below it (WebKit's web and network
#    processes) 30 s after start (the shared libraries' share of PSS depends
#    on what else runs: the private part does not);
#  - CPU time of all of them over the next IDLE_SECONDS (default 60);
#  - for Voxtari alone (the reference has no hand-over), the pill's first
#    appearance after a minimise of the main window: until it is viewable and
#    its page has painted.
# Then the time from the second press of a dictation to its text in a field,
# as bench/keypress_to_text.sh measures it, against the 300 ms that the
# stop's 200 ms wait and the paste's 100 ms pause impose.
# Prints one table of medians with the ratios Voxtari / reference.
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [RUNS] [IDLE_SECONDS]}
runs=${2:-3}
idle=${3:-60}
: "${VOXTARI_TEST_MIC_PIPE:?run inside scripts/with-desktop}"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/desktop_measure.sh"

voxtari=$build/app/voxtari
reference=$build/bench/voxtari_bare_webview
for program in "$voxtari" "$reference"; do
  [ -x "$program" ] || { echo "missing $program: build the ci preset first" >&2; exit 1; }
done

work=$(mktemp -d)
feeder="" pid=""
stop_feeding() { [ -n "$feeder" ] && kill "$feeder" 2>/dev/null; wait "$feeder" 2>/dev/null || true; feeder=""; }
cleanup() {
  stop_feeding
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
feed_silence &
feeder=$!

ticks=$(getconf CLK_TCK)
# measure NAME PROGRAM RUN: one start, its figures appended to $work/NAME.*
measure() {
  local name=$1 program=$2 run=$3 start painted paint pss anon private before after cpu pill=
  export XDG_DATA_HOME=$work/data-$name-$run XDG_CACHE_HOME=$work/cache-$name-$run
  start=$(now_ms)
  VOXTARI_REPORT_FIRST_PAINT=1 "$program" >"$work/out" 2>"$work/err" &
  pid=$!
  painted=""
  while [ -z "$painted" ]; do
    painted=$(sed -n 's/^first paint: main \([0-9]*\)$/\1/p' "$work/out" | head -n1)
    [ $(($(now_ms) - start)) -lt 60000 ] || { echo "$name run $run: no first paint" >&2; exit 1; }
    [ -n "$painted" ] || sleep 0.05
  done
  paint=$((painted - start))
  sleep "$(awk -v ms=$((30000 - ($(now_ms) - start))) 'BEGIN { print (ms > 0) ? ms / 1000 : 0 }')"
  pss=$(smaps_kb Pss "$pid")
  anon=$(smaps_kb Pss_Anon "$pid")
  private=$(($(smaps_kb Private_Clean "$pid") + $(smaps_kb Private_Dirty "$pid")))
  before=$(cpu_ticks "$pid")
  sleep "$idle"
  after=$(cpu_ticks "$pid")
  if [ "$name" = voxtari ]; then
    pill=$(pill_first_appearance "$pid" "$work/out")
    echo "$pill" >>"$work/$name.pill"
  fi
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
  cpu=$(awk -v t=$((after - before)) -v hz="$ticks" -v s="$idle" 'BEGIN { printf "%.3f", 100 * t / hz / s }')
  echo "$paint" >>"$work/$name.paint"
  echo "$pss" >>"$work/$name.pss"
  echo "$anon" >>"$work/$name.anon"
  echo "$private" >>"$work/$name.private"
  echo "$cpu" >>"$work/$name.cpu"
  echo "$name run $run: first paint ${paint} ms, PSS ${pss} kB (anonymous ${anon} kB, private ${private} kB), idle CPU ${cpu} %${pill:+, pill after a minimise ${pill} ms}" >&2
}

# Alternating, so that a drift of the machine falls on both.
for run in $(seq "$runs"); do
  measure reference "$reference" "$run"
  measure voxtari "$voxtari" "$run"
done

# keypress_to_text.sh feeds the microphone itself.
stop_feeding
"$here/keypress_to_text.sh" "$voxtari" "$build/tests/e2e/voxtari_e2e_transcriber" \
  "$build/tests/e2e/voxtari_e2e_mic_feeder" "$build/tests/integration/platform/voxtari_test_text_field" \
  5 >"$work/keypress" 2>&1 || { cat "$work/keypress" >&2; exit 1; }
press=$(sed -n 's/^  second key press to text in the field: \(.*\) ms$/\1/p' "$work/keypress")

m() { median <"$work/$1"; }
row() {  # LABEL VOXTARI REFERENCE UNIT TARGET [DECIMALS]
  awk -v l="$1" -v v="$2" -v r="$3" -v u="$4" -v t="$5" -v d="${6:-1}" \
    'BEGIN { f = "%-38s %10." d "f %10." d "f  %-6s %6.2fx  %s\n"; printf f, l, v, r, u, (r > 0) ? v / r : 0, t }'
}
echo
echo "Voxtari / reference, medians of $runs alternating starts each (idle CPU over ${idle} s):"
printf "%-38s %10s %10s  %-6s %7s  %s\n" figure Voxtari reference unit ratio target
row "PSS, all processes, 30 s after start" "$(m voxtari.pss | awk '{print $1/1024}')" \
  "$(m reference.pss | awk '{print $1/1024}')" MB "<= 0.95x"
row "  of which anonymous" "$(m voxtari.anon | awk '{print $1/1024}')" \
  "$(m reference.anon | awk '{print $1/1024}')" MB ""
row "  of which private to them" "$(m voxtari.private | awk '{print $1/1024}')" \
  "$(m reference.private | awk '{print $1/1024}')" MB ""
row "start to main page first paint" "$(m voxtari.paint)" "$(m reference.paint)" ms "<= 1.15x"
row "idle CPU, all processes" "$(m voxtari.cpu)" "$(m reference.cpu)" "%core" "" 3
row "second press to text (ref.: 300 ms)" "$press" 300 ms "<= 1.15x"
row "pill after a minimise (ref.: 300 ms)" "$(m voxtari.pill)" 300 ms "<= 300 ms" 0
