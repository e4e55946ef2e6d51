#!/usr/bin/env python3
"""Character error rate of Japanese transcripts.

Both texts are normalised the same way before they are compared: Unicode NFKC (full-width
letters and digits become ASCII), then every punctuation mark (categories P*) and every space
(categories Z* and whitespace controls) is dropped. Japanese has no spaces between words and a
recogniser's 、 and 。 are a matter of style, so neither should count as an error.

  cer.py                      the reference CER table of tests/speech/reference/<model>/
  cer.py --write              the same, and reference/cer.tsv: every pair scored here, which
                              tests/unit/speech_cer_test.cpp scores again with cer.h
  cer.py REFERENCE HYPOTHESIS  one pair of texts

cer.h does the same in C++ with a small table in place of NFKC.
"""

import json
import pathlib
import sys
import unicodedata

HERE = pathlib.Path(__file__).resolve().parent


def normalise(text: str) -> str:
    text = unicodedata.normalize("NFKC", text)
    return "".join(
        c for c in text if not (unicodedata.category(c)[0] in "PZ" or c.isspace())
    )


def edit_distance(a: str, b: str) -> int:
    """Levenshtein distance over code points (substitution, insertion, deletion all cost 1)."""
    if len(a) < len(b):
        a, b = b, a
    previous = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        current = [i]
        for j, cb in enumerate(b, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (ca != cb)))
        previous = current
    return previous[-1]


def cer(reference: str, hypothesis: str) -> float:
    """Edits per reference character; an empty reference scores 0 if the hypothesis is empty
    too, else 1."""
    ref, hyp = normalise(reference), normalise(hypothesis)
    if not ref:
        return 0.0 if not hyp else 1.0
    return edit_distance(ref, hyp) / len(ref)


def expected_texts() -> dict:
    """Clip id -> the text spoken in it."""
    rows = (HERE / "sentences.tsv").read_text(encoding="utf-8").splitlines()[1:]
    texts = dict(row.split("\t", 1) for row in rows if row)
    # The reference decodes one 30 s window, as the feature extractor cuts the clip there: it
    # holds the first four sentences of the long clip (the fourth ends at 30.29 s, in its
    # trailing silence).
    long_lines = (HERE / "long_40s.txt").read_text(encoding="utf-8").splitlines()
    texts["long_40s"] = "".join(long_lines[:4])
    texts["silence_3s"] = ""
    return texts


def reference_table(pairs: list) -> str:
    """The markdown table; appends (model, clip, cer, expected, transcribed) to `pairs`."""
    texts = expected_texts()
    models = sorted(p for p in (HERE / "reference").iterdir() if p.is_dir())
    lines = ["| clip | " + " | ".join(m.name for m in models) + " |",
             "|---|" + "---:|" * len(models)]
    totals = {m.name: [0, 0] for m in models}  # edits, reference characters over the sentences
    for clip in sorted(texts):
        cells = []
        for model in models:
            path = model / f"{clip}.json"
            if not path.exists():
                cells.append("–")
                continue
            text = json.loads(path.read_text(encoding="utf-8"))["text"]
            score = cer(texts[clip], text)
            pairs.append((model.name, clip, score, texts[clip], text))
            cells.append(f"{score:.3f}")
            if clip.startswith("ja"):
                ref = normalise(texts[clip])
                totals[model.name][0] += edit_distance(ref, normalise(text))
                totals[model.name][1] += len(ref)
        lines.append(f"| {clip} | " + " | ".join(cells) + " |")
    lines.append("| **ja01–ja15 pooled** | "
                 + " | ".join(f"**{e / n:.3f}**" if n else "–" for e, n in totals.values()) + " |")
    return "\n".join(lines)


def main(argv):
    if len(argv) == 3:
        print(f"{cer(argv[1], argv[2]):.4f}")
    elif len(argv) == 1 or argv[1:] == ["--write"]:
        pairs = []
        print(reference_table(pairs))
        if argv[1:] == ["--write"]:
            lines = ["model\tclip\tcer\texpected\ttranscribed"]
            for model, clip, score, expected, text in pairs:
                fields = [model, clip, f"{score:.6f}", expected, text]
                lines.append("\t".join(" ".join(f.split("\t")).replace("\n", " ") for f in fields))
            (HERE / "reference" / "cer.tsv").write_text("\n".join(lines) + "\n", encoding="utf-8")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
