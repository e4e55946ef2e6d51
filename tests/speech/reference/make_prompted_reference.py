#!/usr/bin/env python3
"""Reference decoding of Hugging Face transformers' Whisper with a dictionary's terms as the prompt.

The app joins a dictionary's terms with "、" and passes them to the engine as the text before the
transcript. For a few clips of tests/speech/clips this writes reference/<model>/<clip>.prompted.json:
the prompt text, the ids transformers' WhisperTokenizer.get_prompt_ids gives for it
(<|startofprev|>, then " " + the text), the whole decoder input as generate(prompt_ids=...) builds
it (those ids, then <|startoftranscript|><|ja|><|transcribe|><|notimestamps|>), the greedy tokens
after it, their text, the no-speech probability at <|startoftranscript|> and the first two steps'
raw logits, summarised as make_reference.py does.

One more file per model, reference/<model>/long_prompt.json, holds a dictionary too long for half
the model's context: its prompt ids, and the decoder input generate() builds from them when it
conditions on previous text (condition_on_prev_tokens=True): <|startofprev|> and only the last
max_target_positions // 2 - 1 of the text's ids, as OpenAI's decoder cuts them. Without that flag
transformers feeds a short recording's prompt whole, as long as it fits the context.

Run (the venv of ../README.md; about 4 minutes for both models on 15 cores):

    /work/venvs/ref/bin/python tests/speech/reference/make_prompted_reference.py --check-generate

--check-generate decodes each clip once more with model.generate(prompt_ids=...) and stops if its
decoder input (read from the decoder's first call) or its tokens differ from this script's.
"""

import argparse
import hashlib
import pathlib

import torch
import transformers
from huggingface_hub import snapshot_download
from transformers import WhisperFeatureExtractor, WhisperForConditionalGeneration, WhisperTokenizer

from make_reference import CLIPS, HERE, MODELS, SUMMARY_STEPS, logits_summary, read_clip, \
    special_id, to_json

# Terms a user would put in the dictionary for these sentences (names, a title, office words),
# some of which whisper-tiny mishears without them.
TERMS = ["田中", "山田部長", "共有フォルダ", "報告書", "アプリ", "最新版"]
PROMPT = "、".join(TERMS)
PROMPTED_CLIPS = ["ja03", "ja08", "ja13"]
# Far more than half the context: every term above and a long tail of made-up product names.
LONG_TERMS = TERMS + [f"製品{n}号機" for n in range(1, 81)]
LONG_PROMPT = "、".join(LONG_TERMS)
LONG_PROMPT_CLIP = "ja03"


class FirstDecoderInput:
    """Keeps the input ids of the decoder's first call: the sequence generate() starts from."""

    def __init__(self, decoder):
        self.ids = None
        self.handle = decoder.register_forward_pre_hook(self.keep, with_kwargs=True)

    def keep(self, module, args, kwargs):
        if self.ids is None:
            ids = kwargs.get("input_ids", args[0] if args else None)
            self.ids = ids[0].tolist()

    def close(self):
        self.handle.remove()


def prompt_ids_of(tokenizer, text):
    return [int(i) for i in tokenizer.get_prompt_ids(text, return_tensors="np").tolist()]


def generated_by_library(model, features, prompt_ids, **options):
    """generate()'s decoder input and greedy tokens, with the prompt and prefix taken off."""
    gen = model.generation_config
    seen = FirstDecoderInput(model.model.decoder)
    try:
        out = model.generate(
            features, prompt_ids=torch.tensor(prompt_ids), language="ja", task="transcribe",
            num_beams=1, do_sample=False, return_timestamps=False, **options,
        )[0].tolist()
    finally:
        seen.close()
    if out[: len(seen.ids)] == seen.ids:  # some versions return the decoder input too
        out = out[len(seen.ids) :]
    tokens = [t for t in out if t not in (gen.eos_token_id, model.config.pad_token_id)]
    return seen.ids, tokens


@torch.inference_mode()
def transcribe_prompted(model, extractor, tokenizer, samples, check_generate):
    features = extractor(samples, sampling_rate=16000, return_tensors="pt").input_features
    encoder_out = model.model.encoder(features).last_hidden_state

    gen = model.generation_config
    prefix = [
        gen.decoder_start_token_id,
        gen.lang_to_id["<|ja|>"],
        gen.task_to_id["transcribe"],
        gen.no_timestamps_token_id,
    ]
    prompt_ids = prompt_ids_of(tokenizer, PROMPT)
    start = prompt_ids + prefix
    suppress = torch.tensor(gen.suppress_tokens or [], dtype=torch.long)
    begin_suppress = torch.tensor(gen.begin_suppress_tokens or [], dtype=torch.long)
    no_speech_id = special_id(tokenizer, "<|nospeech|>", "<|nocaptions|>")
    max_length = model.config.max_target_positions

    # Written out as in make_reference.py: the whole sequence every step, one rule per token.
    ids = list(start)
    generated, steps = [], []
    no_speech = None
    while len(ids) < max_length:
        hidden = model.model.decoder(
            input_ids=torch.tensor([ids]), encoder_hidden_states=encoder_out
        ).last_hidden_state
        logits = model.proj_out(hidden)[0]
        if no_speech is None:
            no_speech = float(torch.softmax(logits[len(prompt_ids)], dim=-1)[no_speech_id])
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
        their_start, theirs = generated_by_library(model, features, prompt_ids)
        if their_start != start:
            raise SystemExit(f"generate() starts elsewhere:\n ours   {start}\n theirs {their_start}")
        if theirs != generated:
            raise SystemExit(f"generate() disagrees:\n ours   {generated}\n theirs {theirs}")

    return {
        "prompt_text": PROMPT,
        "prompt_ids": prompt_ids,
        "decoder_input_ids": start,
        "tokens": generated,
        "text": tokenizer.decode(generated, skip_special_tokens=True).strip(),
        "ended_by": "eos" if len(ids) < max_length else "max_length",
        "no_speech_token_id": no_speech_id,
        "no_speech_probability": round(no_speech, 6),
        "first_steps_raw_logits": steps,
    }


@torch.inference_mode()
def long_prompt(model, extractor, tokenizer, samples):
    """The decoder input generate() builds for a prompt longer than half the context."""
    features = extractor(samples, sampling_rate=16000, return_tensors="pt").input_features
    prompt_ids = prompt_ids_of(tokenizer, LONG_PROMPT)
    keep = model.config.max_target_positions // 2 - 1
    if len(prompt_ids) - 1 <= keep:
        raise SystemExit(f"the long prompt has {len(prompt_ids) - 1} ids, not more than {keep}")
    start, _ = generated_by_library(
        model, features, prompt_ids, condition_on_prev_tokens=True, max_new_tokens=32
    )
    return {
        "prompt_text": LONG_PROMPT,
        "prompt_ids": prompt_ids,
        "kept_text_ids": keep,
        "decoder_input_ids": start,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--models", nargs="*", default=MODELS)
    parser.add_argument(
        "--check-generate", action="store_true",
        help="also decode with model.generate(prompt_ids=...) and stop if it differs",
    )
    args = parser.parse_args()

    torch.manual_seed(0)
    torch.set_num_threads(min(8, torch.get_num_threads()))
    for name in args.models:
        folder = pathlib.Path(snapshot_download(name))
        extractor = WhisperFeatureExtractor.from_pretrained(name)
        tokenizer = WhisperTokenizer.from_pretrained(name)
        model = WhisperForConditionalGeneration.from_pretrained(
            name, torch_dtype=torch.float32, attn_implementation="eager"
        ).eval()
        out_dir = HERE / name.split("/")[-1]
        made_with = {
            "transformers": transformers.__version__,
            "torch": torch.__version__,
            "dtype": "float32",
            "device": "cpu",
        }

        def write(path, clip, samples, result):
            record = {
                "model": name,
                "model_revision": folder.name,
                "clip": clip.name,
                "clip_sha256": hashlib.sha256(clip.read_bytes()).hexdigest(),
                "clip_samples": int(len(samples)),
                "made_with": made_with,
                **result,
            }
            path.write_text(to_json(record))

        for clip_id in PROMPTED_CLIPS:
            clip = CLIPS / f"{clip_id}.wav"
            samples = read_clip(clip)
            result = transcribe_prompted(model, extractor, tokenizer, samples, args.check_generate)
            write(out_dir / f"{clip_id}.prompted.json", clip, samples, result)
            print(f"{name}\t{clip_id}\t{result['text']}", flush=True)

        clip = CLIPS / f"{LONG_PROMPT_CLIP}.wav"
        samples = read_clip(clip)
        result = long_prompt(model, extractor, tokenizer, samples)
        write(out_dir / "long_prompt.json", clip, samples, result)
        print(f"{name}\tlong prompt: {len(result['prompt_ids'])} ids, "
              f"{len(result['decoder_input_ids'])} fed", flush=True)


if __name__ == "__main__":
    main()
