#!/usr/bin/env bash
# Writes the seed inputs of every fuzz target into fuzz/corpus/<target>/.
# The seeds are committed; run this again only to change them. Needs minisign
# (for a real key and signature) besides coreutils.
set -euo pipefail
cd "$(dirname "$0")"

# Little-endian integers as bytes.
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }
# `count` bytes cycling through a short sound-like pattern.
pattern() {
  local count=$1 i
  for ((i = 0; i < count; i++)); do printf "\\x$(printf %02x $(((i * 37 + 11) % 256)))"; done
}

# wav <file> <format tag> <channels> <rate> <bits> <frames> [chunk before the
# data, as a printf format] [its size in bytes]
wav() {
  local file=$1 tag=$2 channels=$3 rate=$4 bits=$5 frames=$6 extra=${7:-} extra_size=${8:-0}
  local align=$((channels * bits / 8)) data_size=$((frames * channels * bits / 8))
  local fmt_size=16
  [ "$tag" = 65534 ] && fmt_size=40
  local riff_size=$((4 + 8 + fmt_size + 8 + data_size + extra_size))
  {
    printf 'RIFF'; le32 $riff_size; printf 'WAVE'
    printf 'fmt '; le32 $fmt_size; le16 "$tag"; le16 "$channels"; le32 "$rate"
    le32 $((rate * align)); le16 $align; le16 "$bits"
    if [ "$tag" = 65534 ]; then
      # cbSize, valid bits, channel mask, then the float sub-format GUID.
      le16 22; le16 "$bits"; le32 3
      printf '\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71'
    fi
    printf "$extra"
    printf 'data'; le32 $data_size; pattern $data_size
  } >"$file"
}

rm -rf wav_reader_fuzz && mkdir wav_reader_fuzz
wav wav_reader_fuzz/pcm16-mono-16k.wav 1 1 16000 16 64
wav wav_reader_fuzz/pcm16-stereo-48k.wav 1 2 48000 16 48
wav wav_reader_fuzz/pcm8-mono-8k.wav 1 1 8000 8 40
wav wav_reader_fuzz/pcm24-mono-44k1.wav 1 1 44100 24 30
wav wav_reader_fuzz/float-extensible-stereo.wav 65534 2 44100 32 16
wav wav_reader_fuzz/pcm32-list-chunk.wav 1 3 22050 32 8 'LIST\x03\x00\x00\x00abc\x00' 12
wav wav_reader_fuzz/one-hertz.wav 1 1 1 16 16
# Written while streaming: the data chunk claims more than the file holds.
{ head -c 40 wav_reader_fuzz/pcm16-mono-16k.wav; le32 2147483647; pattern 32; } \
  >wav_reader_fuzz/streaming-size.wav

# One input per line of the here-document: printf's escapes, the first byte
# chosen as each target reads it.
seeds() {
  local dir=$1 n=0 line
  rm -rf "$dir" && mkdir "$dir"
  while IFS= read -r line; do
    n=$((n + 1))
    printf "$line" >"$dir/seed-$n"
  done
}

# First byte: bit 0 the OpenAI service, 1 a broken-off body, 2 too large, 3 a
# time-out; second byte: the status (0 is 200, 8 is 400, 12 is 500).
seeds transcription_answer_fuzz <<'SEEDS'
\x00\x00application/json\n{"text":"\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf"}
\x01\x08application/json; charset=utf-8\n{"error":{"message":"Invalid file format.","type":"invalid_request_error"}}
\x00\x0ctext/html; charset=Shift_JIS\n<h1>\x83\x54\x81\x5b\x83\x6f\x81\x5b\x83\x47\x83\x89\x81\x5b</h1>
\x00\x0btext/plain; charset="EUC-JP"\n\xa5\xa8\xa5\xe9\xa1\xbc
\x00\x0ctext/plain;charset=ISO-8859-1\nCaf\xe9 ferm\xe9
\x00\x09text/plain; charset=utf-16le\nU\x00n\x00a\x00u\x00t\x00h\x00
\x02\x00application/json\n{"te
\x04\x00application/json\n{"text":"
\x08\x00application/json\nOperation timed out after 60000 milliseconds
\x00\x00application/json\n{"language":"ja","duration":3.5}
\x00\x00application/json\n[1,2,{"text":null}]
\x00\x0ctext/plain; charset=UTF-16\n\xff\xfe\x00\xd8A\x00=\xd8\x00\xde
\x00\x0ctext/plain; charset=UCS-4\n\x00\x00\x00A\x00\x11\x00\x00\x00\x00\xd8\x00
\x00\x0ctext/plain; charset=UTF-7\nHi +ZeVnLIqe- +2D3eAA-
\x00\x0ctext/plain; charset=ISO-2022-JP\n\x1b$B$3$s\x1b(B ok
\x00\x0ctext/plain; charset=GB18030\n\x81\x30\x81\x30\x95\x32\x82\x36
SEEDS

# First byte: bit 0 the overlay window, bit 1 a sender address on the first line.
seeds page_bridge_fuzz <<'SEEDS'
\x00{"id":1,"kind":"invoke","command":"echo","args":{"a":[1,2.5,{"b":null}],"s":"\\u3042"}}
\x01{"id":2,"kind":"emit","event":"recording-state","payload":{"isRecording":true}}
\x00{"id":3,"kind":"shortcut.register","accelerator":"CommandOrControl+Shift+K"}
\x00{"id":4,"kind":"shortcut.unregister","accelerator":"Alt+F9"}
\x00{"id":5,"kind":"window","label":"main","op":"hide"}
\x01{"id":6,"kind":"window.exists","label":"overlay"}
\x02about:blank\n{"id":7,"kind":"invoke","command":"echo","args":{}}
\x03voxtari://app/overlay.html#x\n{"id":8,"kind":"invoke","command":"fail"}
\x00{"id":9,"kind":"emit","event":"x","payload":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}
\x00{"id":10,"kind":"nothing"}
\x00{"id":18446744073709551615,"kind":"invoke","command":"echo"}
SEEDS

# First byte: bit 0 asks for windows-x86_64 instead of linux-x86_64.
seeds release_manifest_fuzz <<'SEEDS'
\x00{"version":"1.5.4","notes":"Fixes","pub_date":"2024-02-29T12:00:00Z","platforms":{"linux-x86_64":{"url":"https://voxtari.app/releases/voxtari_1.5.4_amd64.deb","signature":"dW50cnVzdGVk"},"windows-x86_64":{"url":"https://voxtari.app/releases/voxtari_1.5.4_x64-setup.exe","signature":"c2ln","with_elevated_task":true}}}
\x01{"version":"1.6.0-beta.2+build.7","pub_date":"2024-12-31T23:59:60.123+09:00","platforms":{"windows-x86_64":{"url":"http://example.com/x.msi","signature":""}}}
\x00{"name":"2.0.0","url":"https://voxtari.app/voxtari.AppImage","signature":"c2ln","notes":null}
\x00{"version":"1.5.4","pub_date":"2023-02-29T00:00:00Z","url":"https://a","signature":"x"}
\x00{"version":"01.5.4","url":"ftp://x","signature":1}
\x00[{"version":"1.5.4"}]
SEEDS

seeds semver_fuzz <<'SEEDS'
1.5.3\n1.5.4-beta.1\n1.5.4+build.7
1.0.0-alpha\n1.0.0-alpha.1\n1.0.0-alpha.beta
1.0.0-beta.2\n1.0.0-beta.11\n1.0.0-rc.1
0.0.0\n18446744073709551615.0.0\n1.5.3+1
1.5.3-0.3.7\n1.5.3-x.7.z.92\n1.5.3-x-y-z.--+001.sha-5114f85
SEEDS

seeds accelerator_fuzz <<'SEEDS'
CommandOrControl+Shift+K
Alt+F9
ctrl + alt + Delete
Super+Space
Shift+`
Option+MediaPlayPause
F35
CmdOrCtrl+Shift+\\
Control+Alt+Shift+Super+ArrowLeft
SEEDS

seeds zip_entry_name_fuzz <<'SEEDS'
voxtari_1.5.4_x64-setup.exe
bin/voxtari.msi
docs\\readme.txt
./a/b/
a/../b
C:\\Windows\\x.exe
/etc/passwd
....//x/..
SEEDS

# First byte: bit 0 the legacy algorithm; the first line is a trusted
# comment, the rest the signed bytes. The others are real minisign files.
seeds minisign_fuzz <<'SEEDS'
\x00timestamp:1717000000\tfile:voxtari_1.5.4_amd64.deb\tversion:1.5.4\n!<arch>\ndebian-binary   
\x01timestamp:1717000000 file:voxtari.AppImage version:1.5.4+build.2\n\x7fELF
\x00version:\n
SEEDS
# Update archives: stored, deflated and folder entries, and a comment after
# the directory.
rm -rf zip_reader_zlib_fuzz && mkdir zip_reader_zlib_fuzz
python3 - <<'PYTHON'
import zipfile
with zipfile.ZipFile("zip_reader_zlib_fuzz/installer.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("readme.txt", "Voxtari 1.5.4\n" * 20)
    z.writestr("bin/", "")
    z.writestr("bin/Voxtari_1.5.4_x64-setup.exe", b"MZ\x90\x00" + bytes(range(256)) * 4)
with zipfile.ZipFile("zip_reader_zlib_fuzz/stored.zip", "w", zipfile.ZIP_STORED) as z:
    z.comment = b"a comment"
    z.writestr("voxtari.msi", b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1 package")
PYTHON

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
minisign -G -W -p "$scratch/key.pub" -s "$scratch/key.sec" >/dev/null
printf 'payload' >"$scratch/payload"
minisign -S -s "$scratch/key.sec" -m "$scratch/payload" -t 'timestamp:1717000000	version:1.5.4' >/dev/null
minisign -S -l -s "$scratch/key.sec" -m "$scratch/payload" -x "$scratch/legacy.minisig" >/dev/null
base64 -w0 "$scratch/key.pub" >minisign_fuzz/public-key
base64 -w0 "$scratch/payload.minisig" >minisign_fuzz/signature
base64 -w76 "$scratch/legacy.minisig" >minisign_fuzz/legacy-signature-wrapped

# The engine's model files: Whisper configs and tokenizers of a few
# byte-level tokens with text to encode. The safetensors seeds are not kept
# here: scripts/fuzz writes them (make_safetensors_seeds.py) at each run.
rm -rf whisper_config_fuzz bpe_tokenizer_fuzz
mkdir whisper_config_fuzz bpe_tokenizer_fuzz
python3 - <<'PYTHON'
import json
import struct


config = {"model_type": "whisper", "architectures": ["WhisperForConditionalGeneration"],
          "activation_function": "gelu", "d_model": 384, "num_mel_bins": 80, "encoder_layers": 4,
          "encoder_attention_heads": 6, "encoder_ffn_dim": 1536, "decoder_layers": 4,
          "decoder_attention_heads": 6, "decoder_ffn_dim": 1536, "max_source_positions": 1500,
          "max_target_positions": 448, "vocab_size": 51865, "scale_embedding": False}
generation = {"decoder_start_token_id": 50258, "eos_token_id": 50257, "no_timestamps_token_id": 50363,
              "prev_sot_token_id": 50361, "lang_to_id": {"<|en|>": 50259, "<|ja|>": 50266},
              "task_to_id": {"transcribe": 50359, "translate": 50358}, "suppress_tokens": [1, 2, 7],
              "begin_suppress_tokens": [220, 50257], "forced_decoder_ids": [[1, None], [2, 50359]]}
with open("whisper_config_fuzz/config", "w") as f:
    f.write("\x00" + json.dumps(config))
with open("whisper_config_fuzz/generation", "w") as f:
    f.write("\x01" + json.dumps(generation))


def printable(b):
    return ord("!") <= b <= ord("~") or 0xA1 <= b <= 0xAC or 0xAE <= b <= 0xFF


alphabet, extra = {}, 256
for b in range(256):
    if printable(b):
        alphabet[b] = chr(b)
    else:
        alphabet[b] = chr(extra)
        extra += 1
spell = lambda text: "".join(alphabet[b] for b in text.encode())
vocab = {alphabet[b]: b for b in range(256)}
kon = spell("今")
merges = [("a", "b"), ("ab", "c"), (spell(" "), "a"), (kon[0], kon[1]), (kon[:2], kon[2])]
for left, right in merges:
    vocab[left + right] = len(vocab)
added = {"<|endoftext|>": len(vocab), "<|ja|>": len(vocab) + 1}
tokenizer = {"model": {"type": "BPE", "vocab": vocab, "merges": [f"{l} {r}" for l, r in merges]},
             "added_tokens": [{"id": i, "content": c, "special": True} for c, i in added.items()]}
with open("bpe_tokenizer_fuzz/tokenizer-json", "w", encoding="utf-8") as f:
    f.write("\x00" + json.dumps(tokenizer, ensure_ascii=False) + "\x00abcab 今日は、 it's  a\n")
tokenizer["model"]["merges"] = [[l, r] for l, r in merges]
with open("bpe_tokenizer_fuzz/tokenizer-json-pairs", "w", encoding="utf-8") as f:
    f.write("\x00" + json.dumps(tokenizer, ensure_ascii=False) + "\x00 東京特許許可局")
with open("bpe_tokenizer_fuzz/files", "w", encoding="utf-8") as f:
    f.write("\x01" + json.dumps(vocab, ensure_ascii=False) + "\x00#version: 0.2\n"
            + "".join(f"{l} {r}\n" for l, r in merges) + "\x00" + json.dumps(added)
            + "\x00Voxtari 1.5で音声入力 \xff")
PYTHON
