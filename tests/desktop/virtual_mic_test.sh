#!/usr/bin/env bash
# A tone written into the virtual microphone of scripts/with-desktop must come
# out of the default PulseAudio source intact: same level, same pitch (a rate
# or channel mismatch would shift it) and nothing before it.
set -euo pipefail

if [ -z "${VOXTARI_TEST_MIC_PIPE:-}" ] || [ ! -p "$VOXTARI_TEST_MIC_PIPE" ]; then
  echo "SKIP: no virtual microphone; run under scripts/with-desktop" >&2
  exit 77
fi
rate=$VOXTARI_TEST_MIC_RATE
channels=$VOXTARI_TEST_MIC_CHANNELS
raw=(-t raw -r "$rate" -c "$channels" -b 16 -e signed-integer)

work=$(mktemp -d)
recorder=
writer=
cleanup() {
  [ -z "$recorder" ] || kill "$recorder" 2>/dev/null || true
  [ -z "$writer" ] || kill "$writer" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# wait_until SECONDS CHECK...
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# 0.5 s of silence, 2 s of 1 kHz at half scale, 0.5 s of silence.
sox -n "${raw[@]}" "$work/sent.raw" synth 2 sine 1000 vol 0.5 pad 0.5 0.5
expected=$(stat -c %s "$work/sent.raw")

stream=virtual-mic-test-$$
parecord --raw --format=s16le --rate="$rate" --channels="$channels" --latency-msec=20 \
  --stream-name="$stream" >"$work/recorded.raw" &
recorder=$!
stream_connected() { LC_ALL=C pactl list source-outputs | grep -q "media.name = \"$stream\""; }
wait_until 20 stream_connected || fail "parecord never connected to PulseAudio"

cat "$work/sent.raw" >"$VOXTARI_TEST_MIC_PIPE" &
writer=$!
all_recorded() { (($(stat -c %s "$work/recorded.raw") >= expected)); }
wait_until 30 all_recorded ||
  fail "recorded $(stat -c %s "$work/recorded.raw") of $expected bytes written into the pipe"
wait "$writer"
writer=
kill "$recorder"
wait "$recorder" || true
recorder=

# stat_of START LENGTH FIELD: one line of sox's stat over a mono mix of a
# stretch of the recording.
stat_of() {
  sox "${raw[@]}" "$work/recorded.raw" -n trim "$1" "$2" remix - stat 2>&1 |
    sed -n "s/^$3: *//p"
}
in_range() { awk -v x="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(x >= lo && x <= hi) }'; }

peak=$(stat_of 0.6 1.8 'Maximum amplitude')
rms=$(stat_of 0.6 1.8 'RMS     amplitude')
pitch=$(stat_of 0.6 1.8 'Rough   frequency')
lead=$(stat_of 0 0.4 'Maximum amplitude')
echo "tone: peak $peak, RMS $rms, ${pitch} Hz; lead-in peak $lead"

in_range "$peak" 0.45 0.55 || fail "tone peak $peak, expected about 0.5"
in_range "$rms" 0.32 0.39 || fail "tone RMS $rms, expected about 0.354"
in_range "$pitch" 950 1050 || fail "tone at $pitch Hz, expected 1000 Hz"
in_range "$lead" 0 0.01 || fail "lead-in is not silent (peak $lead)"
echo "PASS"
