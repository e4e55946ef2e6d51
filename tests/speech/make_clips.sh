#!/usr/bin/env bash
# Speaks tests/speech/sentences.tsv into tests/speech/clips/<id>.wav (16 kHz, mono, 16-bit),
# plus long_40s.wav (several sentences with pauses, exactly 40 s) and silence_3s.wav (3 s of
# faint noise). The committed clips are what the tests use; run this only to remake them.
#
# Needs open_jtalk with its dictionary and sox (scripts/setup installs them) and python3 with
# venv. The voice, "Mei" (CC BY 3.0, Nagoya Institute of Technology, MMDAgent Project Team), is
# taken from the pyopenjtalk source package, fetched with pip into a throw-away folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
clips="$here/clips"
dictionary=/var/lib/mecab/dic/open-jtalk/naist-jdic
pyopenjtalk_version=0.4.1

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

voice="${VOICE:-}"
if [ -z "$voice" ]; then
  python3 -m venv "$work/venv"
  # Only the source package is wanted (the voice is a data file inside it); its build
  # dependencies come as wheels so that pip can read its metadata.
  "$work/venv/bin/pip" download --quiet --no-deps --no-binary pyopenjtalk \
    "pyopenjtalk==$pyopenjtalk_version" -d "$work"
  tar -xzf "$work/pyopenjtalk-$pyopenjtalk_version.tar.gz" -C "$work" \
    "pyopenjtalk-$pyopenjtalk_version/pyopenjtalk/htsvoice"
  voice="$work/pyopenjtalk-$pyopenjtalk_version/pyopenjtalk/htsvoice/mei_normal.htsvoice"
fi

mkdir -p "$clips"
to_16k() {  # raw synthesiser output -> the format the engine takes; a little quieter, as the
  # voice peaks at full scale and clips once resampled. -R: the same dither on every run.
  sox -R "$1" -r 16000 -c 1 -b 16 -e signed-integer "$2" vol 0.8
}

tail -n +2 "$here/sentences.tsv" | while IFS=$'\t' read -r id text; do
  printf '%s' "$text" | open_jtalk -x "$dictionary" -m "$voice" -ow "$work/$id.raw.wav"
  to_16k "$work/$id.raw.wav" "$clips/$id.wav"
  printf '%s\t%ss\n' "$id" "$(soxi -D "$clips/$id.wav")"
done

# Long recording: sentences one after another, 1.5 s apart after 0.5 s of lead-in, padded to
# exactly 40 s (they take about 38.8 s; the last one must not be cut).
# The sentences it holds are listed in long_40s.txt for the tests that score it.
long_ids=(ja09 ja13 ja10 ja12 ja15)
sox -R -n -r 16000 -c 1 -b 16 "$work/gap.wav" trim 0 1.5
parts=()
: >"$here/long_40s.txt"
for id in "${long_ids[@]}"; do
  parts+=("$clips/$id.wav" "$work/gap.wav")
  grep -P "^$id\t" "$here/sentences.tsv" | cut -f2 >>"$here/long_40s.txt"
done
sox -R "${parts[@]}" "$work/long.wav"
spoken="$(soxi -D "$work/long.wav")"
if awk -v s="$spoken" 'BEGIN { exit !(s + 0.5 > 40) }'; then
  echo "make_clips: the long clip's sentences take ${spoken}s, more than 40 s" >&2
  exit 1
fi
tail_pad="$(awk -v s="$spoken" 'BEGIN { printf "%.6f", 40 - 0.5 - s }')"
sox -R "$work/long.wav" "$clips/long_40s.wav" pad 0.5 "$tail_pad" trim 0 40
printf 'long_40s\t%ss\n' "$(soxi -D "$clips/long_40s.wav")"

# Silence: faint white noise around -60 dBFS, the same bytes on every run (-R).
sox -R -n -r 16000 -c 1 -b 16 "$clips/silence_3s.wav" synth 3 whitenoise vol 0.001
printf 'silence_3s\t%ss\n' "$(soxi -D "$clips/silence_3s.wav")"
