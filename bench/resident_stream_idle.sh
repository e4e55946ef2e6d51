#!/usr/bin/env bash
# Usage: scripts/with-desktop bench/resident_stream_idle.sh BUILD_DIR [SECONDS]
#
# Measures, with the virtual microphone fed at about real time like a real
# one:
#  - the CPU time that a process holding the resident input stream spends in
#    SECONDS (default 60) with no recording, as a share of one core;
#  - the delay from start_recording to the first appended block.
# Uses voxtari_resident_stream_probe from BUILD_DIR.
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [SECONDS]}
seconds=${2:-60}
probe=$(find "$build" -name voxtari_resident_stream_probe -type f -perm -u+x | head -n1)
[ -n "$probe" ] || { echo "voxtari_resident_stream_probe not built in $build" >&2; exit 2; }
: "${VOXTARI_TEST_MIC_PIPE:?run inside scripts/with-desktop}"
rate=${VOXTARI_TEST_MIC_RATE:-48000}
channels=${VOXTARI_TEST_MIC_CHANNELS:-2}

# 20 ms of silence about every 20 ms (a little slower than real time, which
# keeps the source delivering in small steps like a microphone).
chunk=$((rate * channels * 2 / 50))
feed() {
  exec 3>"$VOXTARI_TEST_MIC_PIPE"
  while :; do
    head -c "$chunk" /dev/zero >&3
    sleep 0.02
  done
}
feed &
feeder=$!
trap 'kill "$feeder" 2>/dev/null || true' EXIT

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

"$probe" --hold $((seconds + 5)) >"${TMPDIR:-/tmp}/voxtari-probe.$$" &
pid=$!
until grep -q ready "${TMPDIR:-/tmp}/voxtari-probe.$$" 2>/dev/null; do sleep 0.1; done
sleep 2  # let start-up settle
before=$(cpu_ticks "$pid")
sleep "$seconds"
after=$(cpu_ticks "$pid")
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
rm -f "${TMPDIR:-/tmp}/voxtari-probe.$$"
awk -v t=$((after - before)) -v hz="$ticks" -v s="$seconds" \
  'BEGIN { printf "idle CPU with the resident stream open: %.2f s in %d s = %.3f %% of one core\n", t / hz, s, 100 * t / hz / s }'

"$probe" --start-delay 50 | grep -v '^ready$' | grep -v '^常駐'
