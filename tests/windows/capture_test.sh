#!/usr/bin/env bash
# Usage: capture_test.sh WINE_RUN CAPTURE_PROBE.exe
#
# The Windows microphone under wine, whose audio driver records from the test
# desktop's PulseAudio: a pattern written into the virtual microphone must come
# through WASAPI (and through the program's resident stream) sample for
# sample, at the source's own rate and channel count. Wine opens its capture
# stream at the source's rate and channel count as 32-bit float, and 16-bit
# samples become float without loss, so any resampling, remixing, lost or
# doubled frame shows as a difference.
set -euo pipefail

if [ -z "${VOXTARI_TEST_MIC_PIPE:-}" ] || [ ! -p "$VOXTARI_TEST_MIC_PIPE" ]; then
  echo "SKIP: no virtual microphone; run under scripts/with-desktop" >&2
  exit 77
fi
wine_run=$1
probe=$2
feeder=$(dirname "$0")/feed_virtual_mic.py
rate=$VOXTARI_TEST_MIC_RATE
channels=$VOXTARI_TEST_MIC_CHANNELS

work=$(mktemp -d)
children=()
module=
private_pulse=
cleanup() {
  local pid
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -z "$private_pulse" ] || kill -KILL "$private_pulse" 2>/dev/null || true
  if [ -n "$module" ]; then
    pactl set-default-source voxtari_test_mic || true
    pactl unload-module "$module" || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The probe sees the file system through wine's drive Z:.
windows_path() { echo "Z:${1//\//\\}"; }

# field FILE KEY: the value of the probe's "KEY: value" line.
field() { sed -n "s/^$2: //p" "$1" | head -n 1; }

# expect_line FILE LINE: FILE holds exactly that line.
expect_line() {
  grep -qxF -- "$2" "$1" || { cat "$1" >&2; fail "expected the line '$2'"; }
}

# wait_for_ready FILE PID: until the probe has printed "ready".
wait_for_ready() {
  local deadline=$((SECONDS + 60))
  until grep -qx ready "$1" 2>/dev/null; do
    kill -0 "$2" 2>/dev/null || { cat "$1" >&2; fail "the probe ended before it was ready"; }
    ((SECONDS < deadline)) || fail "the probe was not ready after 60 s"
    sleep 0.1
  done
}

# run_fed NAME PIPE RATE CHANNELS MODE: runs the probe's MODE (record or
# resident) against a 1 s pattern fed into PIPE once it is ready; its output
# ends in $work/NAME.out. The feeder, blocked once nobody records, is
# stopped when the probe has all it wanted.
run_fed() {
  local name=$1 pipe=$2 r=$3 c=$4 mode=$5
  python3 "$feeder" pattern "$r" "$c" 1 "$work/$name.raw"
  "$wine_run" "$probe" "$mode" "$(windows_path "$work/$name.raw")" 30 >"$work/$name.out" \
    2>"$work/$name.err" &
  local probe_pid=$!
  children+=("$probe_pid")
  wait_for_ready "$work/$name.out" "$probe_pid"
  python3 "$feeder" feed "$pipe" "$r" "$c" "$work/$name.raw" &
  local feeder_pid=$!
  children+=("$feeder_pid")
  wait "$probe_pid" || { cat "$work/$name.out" "$work/$name.err" >&2; fail "$name: the probe failed"; }
  kill "$feeder_pid" 2>/dev/null || true
  wait "$feeder_pid" 2>/dev/null || true
  echo "--- $name"
  cat "$work/$name.out"
}

# check_record NAME RATE CHANNELS: the stream gave the pattern exactly, at
# RATE with CHANNELS, in blocks of about 10 ms, with the level and pitch of
# each channel's tone.
check_record() {
  local name=$1 r=$2 c=$3 out=$work/$1.out
  local samples=$((r * c))
  [ "$(field "$out" rate)" = "$r" ] || fail "$name: stream rate $(field "$out" rate), source $r"
  [ "$(field "$out" channels)" = "$c" ] || fail "$name: $(field "$out" channels) channels, source $c"
  expect_line "$out" "pattern frames: $r sent, $r compared, $samples samples equal of $samples"
  # Only zeros were written after the pattern: a frame too many or too few
  # would put a pattern sample here.
  (($(field "$out" "silent frames after") >= r / 10)) || fail "$name: the pattern does not end where written"
  local blocks
  blocks=$(field "$out" "block frames")
  ((${blocks#*..} <= r / 50)) || fail "$name: blocks of up to ${blocks#*..} frames, expected about 10 ms"
  ! grep -q '^stream error' "$out" || fail "$name: $(grep '^stream error' "$out")"
  local ch hz amplitude line
  for ((ch = 0; ch < c; ch++)); do
    hz=$((1000 + 250 * ch))
    amplitude=$(awk -v ch="$ch" 'BEGIN { printf "%.6f", (0.5 - 0.1 * ch) / sqrt(2) }')
    line=$(field "$out" "channel $ch")
    # One second of the tone: its frequency in rising zero crossings.
    [[ $line == *"rising zero crossings $hz over $r frames" ]] ||
      fail "$name: channel $ch: '$line', expected $hz crossings"
    awk -v got="${line#rms }" -v want="$amplitude" \
      'BEGIN { exit !(got + 0 > want * 0.99 && got + 0 < want * 1.01) }' ||
      fail "$name: channel $ch: level '${line%%,*}', expected $amplitude"
  done
}

# --- The session's microphone: the device, its format, a sample-exact
# recording.
"$wine_run" "$probe" info >"$work/info.out" 2>/dev/null || { cat "$work/info.out" >&2; fail "info"; }
cat "$work/info.out"
[ -n "$(field "$work/info.out" device)" ] || fail "the default capture device has no name"
expect_line "$work/info.out" "config: $rate Hz, $channels channels"
# WAVE_FORMAT_EXTENSIBLE float: wine converts the source's 16 bits, not its rate.
expect_line "$work/info.out" "mix: 0xFFFE 32 $rate $channels"
# The capture devices listed (wine lists a default of its own and every
# PulseAudio source), the first opened again by its id.
grep -q '^input: ' "$work/info.out" || fail "no capture device was listed"
expect_line "$work/info.out" "named: $rate Hz, $channels channels"
expect_line "$work/info.out" "unknown: none"

run_fed session "$VOXTARI_TEST_MIC_PIPE" "$rate" "$channels" record
check_record session "$rate" "$channels"

# --- The program's resident stream on the same device: its lines, and a
# recording that holds the pattern mixed down exactly as the capture
# callback mixes.
run_fed resident "$VOXTARI_TEST_MIC_PIPE" "$rate" "$channels" resident
out=$work/resident.out
expect_line "$out" "out: 常駐オーディオストリーム起動: ${rate}Hz, ${channels}チャンネル"
expect_line "$out" "out: 常駐オーディオストリーム準備完了"
expect_line "$out" "start_recording: 録音開始"
expect_line "$out" "sample_rate: $rate"
expect_line "$out" "pattern samples: $rate expected, $rate equal of $rate compared, largest difference 0"
! grep -q '^err: ' "$out" || fail "resident: $(grep '^err: ' "$out")"

# --- A format the device cannot give: the engine's refusal, in our form.
"$wine_run" "$probe" build-fails 48000 64 >"$work/refused.out" 2>/dev/null
cat "$work/refused.out"
grep -qE '^error: cannot set up the capture stream: .+ \(os error 0x88890008\)$' \
  "$work/refused.out" || fail "no unsupported-format text"

# --- Another source, 44100 Hz mono, as the default: wine follows it, and
# the stream takes its rate and channel count unchanged.
module=$(pactl load-module module-pipe-source source_name=voxtari_test_mic_mono \
  file="$work/mono.pipe" format=s16le rate=44100 channels=1)
pactl set-default-source voxtari_test_mic_mono
"$wine_run" "$probe" info >"$work/mono-info.out" 2>/dev/null
expect_line "$work/mono-info.out" "config: 44100 Hz, 1 channels"
run_fed mono "$work/mono.pipe" 44100 1 record
check_record mono 44100 1
pactl set-default-source voxtari_test_mic
pactl unload-module "$module"
module=

# --- The audio server dies under a running stream (a private server, so the
# session's own stays): one error with the system's code, then nothing.
mkdir -m 700 "$work/pulse-run"
{
  echo "load-module module-native-protocol-unix socket=\"$work/pulse.socket\" auth-anonymous=1"
  echo "load-module module-pipe-source source_name=doomed file=\"$work/doomed.pipe\" format=s16le rate=16000 channels=1"
  echo "set-default-source doomed"
} >"$work/private.pa"
setsid env -i PATH="$PATH" HOME="$work" XDG_RUNTIME_DIR="$work/pulse-run" \
  pulseaudio --system=false -n -F "$work/private.pa" --daemonize=no --use-pid-file=no \
  --exit-idle-time=-1 --disallow-exit --high-priority=no --realtime=no \
  </dev/null >"$work/private-pulse.log" 2>&1 &
private_pulse=$!
for ((i = 0; i < 300; i++)); do
  PULSE_SERVER=unix:$work/pulse.socket pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
PULSE_SERVER=unix:$work/pulse.socket "$wine_run" "$probe" events 6 >"$work/lost.out" 2>/dev/null &
lost_pid=$!
children+=("$lost_pid")
wait_for_ready "$work/lost.out" "$lost_pid"
sleep 0.5
kill -KILL "$private_pulse"
{ wait "$private_pulse" || true; } 2>/dev/null
private_pulse=
wait "$lost_pid" || fail "events: the probe failed"
cat "$work/lost.out"
grep -qE '^stream error: the capture stream stopped: .+ \(os error 0x88890004\)$' "$work/lost.out" ||
  fail "no device-loss text"
expect_line "$work/lost.out" "errors: 1"

# --- No audio driver at all: the service's failure, in our form, once.
PULSE_SERVER=unix:$work/nobody-listens \
  WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv,wineoss.drv=d" \
  "$wine_run" "$probe" resident-fails >"$work/nodriver.out" 2>/dev/null
cat "$work/nodriver.out"
[ "$(grep -c '^err: ' "$work/nodriver.out")" = 1 ] || fail "no driver: expected one failure line"
grep -qE '^err: Failed to start audio stream: cannot reach the Windows audio service: .+ \(os error 0x80040154\)$' \
  "$work/nodriver.out" || fail "no driver: no service text"

# --- No audio server and no sound card: wine's ALSA driver finds no device,
# and the resident stream fails with the missing-device text, once, and keeps
# refusing to record. A machine with sound cards would give wine one.
if [ -e /dev/snd ]; then
  echo "(not checked here: /dev/snd exists, so wine may find a sound card)"
else
  PULSE_SERVER=unix:$work/nobody-listens WINEDLLOVERRIDES="mscoree,mshtml=;wineoss.drv=d" \
    "$wine_run" "$probe" info >"$work/none-info.out" 2>/dev/null
  expect_line "$work/none-info.out" "no device"
  PULSE_SERVER=unix:$work/nobody-listens WINEDLLOVERRIDES="mscoree,mshtml=;wineoss.drv=d" \
    "$wine_run" "$probe" resident-fails >"$work/none.out" 2>/dev/null
  cat "$work/none.out"
  [ "$(grep -c '^err: ' "$work/none.out")" = 1 ] || fail "no device: expected one failure line"
  expect_line "$work/none.out" "err: Failed to start audio stream: 入力デバイスが見つかりません"
  expect_line "$work/none.out" "stream_ready: false"
  [ "$(grep -cx 'start_recording: オーディオストリームがまだ準備できていません' "$work/none.out")" = 2 ] ||
    fail "no device: start_recording did not refuse twice"
fi
echo PASS
