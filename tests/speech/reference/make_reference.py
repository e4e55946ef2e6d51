#!/usr/bin/env python3
"""Reference outputs of Hugging Face transformers' Whisper for the clips in tests/speech/clips.

For each model and clip it writes reference/<model>/<clip>.json: the greedy tokens after the
prefix <|startoftranscript|><|ja|><|transcribe|><|notimestamps|>, their text, the first two
decoding steps' logits reduced to a comparable summary, and the no-speech probability. For one
clip per model it also keeps a few log-mel rows and, for whisper-tiny, a few encoder outputs.

The decoding loop is written out rather than left to generate() so that exactly one rule
shapes the choice of token: the model's suppress_tokens everywhere and begin_suppress_tokens at
the first step, then argmax. Run on CPU in float32 (see ../README.md for the venv).
"""

import argparse
import hashlib
import json
import pathlib
import sys

import numpy as np
import soundfile
import torch
import transformers
from huggingface_hub import snapshot_download
from transformers import WhisperFeatureExtractor, WhisperForConditionalGeneration, WhisperTokenizer

HERE = pathlib.Path(__file__).resolve().parent
CLIPS = HERE.parent / "clips"
MODELS = ["openai/whisper-tiny", "openai/whisper-small"]
FEATURE_CLIP = "ja01"  # the clip whose log-mel rows and encoder outputs are kept
TOP_K = 20
SUMMARY_STEPS = 2


def rounded(values, digits=5):
    return [round(float(v), digits) for v in values]


def logits_summary(row: torch.Tensor) -> dict:
    """A raw logits row (before any suppression) as a test can compare it."""
    values, ids = torch.topk(row, TOP_K)
    return {
        "top_ids": [int(i) for i in ids],
        "top_values": rounded(values),
        "mean": round(float(row.mean()), 6),
        "std": round(float(row.std(unbiased=False)), 6),
    }


def to_json(record: dict) -> str:
    """One top-level key a line: small files, and diffs that show which figure moved."""
    lines = [f" {json.dumps(k)}: {json.dumps(v, ensure_ascii=False)}" for k, v in record.items()]
    return "{\n" + ",\n".join(lines) + "\n}\n"


def read_clip(path: pathlib.Path) -> np.ndarray:
    samples, rate = soundfile.read(path, dtype="float32")
    if rate != 16000 or samples.ndim != 1:
        sys.exit(f"{path}: expected 16 kHz mono, found {rate} Hz, shape {samples.shape}")
    return samples


def special_id(tokenizer, *names) -> int:
    for name in names:
        token_id = tokenizer.convert_tokens_to_ids(name)
        if token_id is not None and token_id != tokenizer.unk_token_id:
            return token_id
    raise KeyError(f"none of {names} is a token of this tokenizer")


@torch.inference_mode()
def transcribe(model, extractor, tokenizer, samples, keep_features, check_generate):
    # Padded (or cut) to 30 s, 3000 frames, exactly as the model is fed by transformers.
    features = extractor(samples, sampling_rate=16000, return_tensors="pt").input_features
    encoder_out = model.model.encoder(features).last_hidden_state

    gen = model.generation_config
    prefix = [
        gen.decoder_start_token_id,
        gen.lang_to_id["<|ja|>"],
        gen.task_to_id["transcribe"],
        gen.no_timestamps_token_id,
    ]
    suppress = torch.tensor(gen.suppress_tokens or [], dtype=torch.long)
    begin_suppress = torch.tensor(gen.begin_suppress_tokens or [], dtype=torch.long)
    no_speech_id = special_id(tokenizer, "<|nospeech|>", "<|nocaptions|>")
    max_length = model.config.max_target_positions

    ids = list(prefix)
    generated, steps = [], []
    no_speech = {}
    while len(ids) < max_length:
        # The whole sequence every step, no key/value cache: slower, but nothing between steps
        # that a library version could change.
        hidden = model.model.decoder(
            input_ids=torch.tensor([ids]), encoder_hidden_states=encoder_out
        ).last_hidden_state
        logits = model.proj_out(hidden)[0]  # [positions, vocab]
        if not generated:
            # Position 0 is the output after <|startoftranscript|>: where Whisper reads the
            # no-speech probability. The last position is the first decoding step.
            no_speech["at_start_of_transcript"] = float(
                torch.softmax(logits[0], dim=-1)[no_speech_id]
            )
            no_speech["at_first_step"] = float(torch.softmax(logits[-1], dim=-1)[no_speech_id])
        row = logits[-1].clone()
        if len(steps) < SUMMARY_STEPS:
            steps.append(logits_summary(row))
        row[suppress] = -float("inf")
        if not generated:
            row[begin_suppress] = -float("inf")
        token = int(torch.argmax(row))
        if token == gen.eos_token_id:
            break
        generated.append(token)
        ids.append(token)

    if check_generate:
        # The same decoding through the library's own generate(): the tokens must agree.
        theirs = model.generate(
            features, language="ja", task="transcribe", num_beams=1, do_sample=False,
            return_timestamps=False,
        )[0].tolist()
        if theirs[: len(prefix)] == prefix:  # older versions return the prefix too
            theirs = theirs[len(prefix) :]
        theirs = [t for t in theirs if t not in (gen.eos_token_id, model.config.pad_token_id)]
        if theirs != generated:
            sys.exit(f"generate() disagrees:\n ours   {generated}\n theirs {theirs}")

    result = {
        "prefix": prefix,
        "tokens": generated,
        "text": tokenizer.decode(generated, skip_special_tokens=True).strip(),
        "ended_by": "eos" if len(ids) < max_length else "max_length",
        "no_speech_token_id": no_speech_id,
        "no_speech_probability": round(no_speech["at_start_of_transcript"], 6),
        "no_speech_probability_at_first_step": round(no_speech["at_first_step"], 6),
        "first_steps_raw_logits": steps,
    }
    if keep_features:
        mel = features[0]  # [mel bins, 3000]
        last = mel.shape[1] - 1
        result["log_mel"] = {
            "shape": list(mel.shape),
            "padded_to_frames": int(mel.shape[1]),
            "clip_frames": int(len(samples) // extractor.hop_length),
            "frames": {str(f): rounded(mel[:, f], 6) for f in (0, 100, last)},
        }
        result["encoder_output_first_8"] = {
            "shape": list(encoder_out.shape[1:]),
            "frames": {str(f): rounded(encoder_out[0, f, :8], 6) for f in (0, 100)},
        }
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--models", nargs="*", default=MODELS)
    parser.add_argument("--clips", nargs="*", help="clip ids (default: every clip)")
    parser.add_argument(
        "--check-generate", action="store_true",
        help="also decode with model.generate() and stop if its tokens differ",
    )
    args = parser.parse_args()

    torch.manual_seed(0)
    torch.set_num_threads(min(8, torch.get_num_threads()))
    clips = sorted(CLIPS.glob("*.wav"))
    if args.clips:
        clips = [c for c in clips if c.stem in args.clips]

    for name in args.models:
        folder = pathlib.Path(snapshot_download(name))
        extractor = WhisperFeatureExtractor.from_pretrained(name)
        tokenizer = WhisperTokenizer.from_pretrained(name)
        model = WhisperForConditionalGeneration.from_pretrained(
            name, torch_dtype=torch.float32, attn_implementation="eager"
        ).eval()
        out_dir = HERE / name.split("/")[-1]
        out_dir.mkdir(parents=True, exist_ok=True)
        for clip in clips:
            samples = read_clip(clip)
            keep = clip.stem == FEATURE_CLIP
            result = transcribe(model, extractor, tokenizer, samples, keep, args.check_generate)
            if keep and name != "openai/whisper-tiny":
                del result["encoder_output_first_8"]
            record = {
                "model": name,
                "model_revision": folder.name,
                "clip": clip.name,
                "clip_sha256": hashlib.sha256(clip.read_bytes()).hexdigest(),
                "clip_samples": int(len(samples)),
                "made_with": {
                    "transformers": transformers.__version__,
                    "torch": torch.__version__,
                    "dtype": "float32",
                    "device": "cpu",
                },
                **result,
            }
            path = out_dir / f"{clip.stem}.json"
            path.write_text(to_json(record))
            print(f"{name}\t{clip.stem}\t{record['text']}", flush=True)


if __name__ == "__main__":
    main()
