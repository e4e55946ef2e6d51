#!/usr/bin/env python3
"""Writes the safetensors fuzz target's seeds into the folder given: small
files of every element type the engine reads, one with a type it refuses and
one whose tensors overlap. Made at each fuzz run rather than kept, as files of
model weights are never committed."""

import json
import pathlib
import struct
import sys

folder = pathlib.Path(sys.argv[1])
folder.mkdir(parents=True, exist_ok=True)


def safetensors(name, tensors, data, metadata=True):
    header = {"__metadata__": {"format": "pt"}} if metadata else {}
    header.update(tensors)
    text = json.dumps(header).encode()
    with open(folder / name, "wb") as f:
        f.write(struct.pack("<Q", len(text)) + text + data)


floats = struct.pack("<6f", 0.5, -1, 2, 1e-8, 3.5, -0.0)
safetensors("f32.safetensors", {
    "model.encoder.conv1.weight": {"dtype": "F32", "shape": [2, 1, 3], "data_offsets": [0, 24]}}, floats)
safetensors("mixed.safetensors", {
    "a": {"dtype": "F16", "shape": [2], "data_offsets": [0, 4]},
    "b": {"dtype": "BF16", "shape": [1, 2], "data_offsets": [4, 8]},
    "s": {"dtype": "F32", "shape": [], "data_offsets": [8, 12]},
    "e": {"dtype": "F32", "shape": [0, 5], "data_offsets": [12, 12]}}, b"\x00\x3c\x00\xc0\x80\x3f\x00\x40" + floats[:4])
safetensors("i64.safetensors", {"ids": {"dtype": "I64", "shape": [1], "data_offsets": [0, 8]}}, bytes(8), False)
safetensors("overlap.safetensors", {
    "a": {"dtype": "F32", "shape": [1], "data_offsets": [0, 4]},
    "b": {"dtype": "F32", "shape": [1], "data_offsets": [2, 6]}}, bytes(8), False)

