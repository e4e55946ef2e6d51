#!/usr/bin/env python3
"""A checkable pattern for the test desktop's virtual microphone.

Usage: feed_virtual_mic.py pattern RATE CHANNELS SECONDS OUT.raw
       feed_virtual_mic.py feed PIPE RATE CHANNELS IN.raw

pattern: channel c carries a cosine of 1000 + 250 * c Hz at amplitude
0.5 - 0.1 * c (so a swapped, dropped or mixed channel shows), starting at its
peak so that its first frame is not silent; 16-bit little-endian, as the
microphone takes it.

feed: writes IN.raw and then half a second of zeros into PIPE in 10 ms pieces
at the pace of a real microphone: the pipe source has no clock of its own,
and wine's capture buffer would overflow if it were fed faster than it
drains.
"""
import math
import struct
import sys
import time


def pattern(rate, channels, seconds, out_path):
    samples = []
    for k in range(int(rate * seconds)):
        for c in range(channels):
            hz, amplitude = 1000 + 250 * c, 0.5 - 0.1 * c
            samples.append(round(amplitude * 32767 * math.cos(2 * math.pi * hz * k / rate)))
    with open(out_path, "wb") as out:
        out.write(struct.pack("<%dh" % len(samples), *samples))


def feed(pipe, rate, channels, in_path):
    with open(in_path, "rb") as sent:
        data = sent.read() + bytes(2 * channels * (rate // 2))
    piece = 2 * channels * (rate // 100)  # whole frames: the pipe source needs them
    start = time.monotonic()
    with open(pipe, "wb", buffering=0) as mic:
        for i, offset in enumerate(range(0, len(data), piece)):
            mic.write(data[offset:offset + piece])
            delay = start + (i + 1) * 0.01 - time.monotonic()
            if delay > 0:
                time.sleep(delay)


if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "pattern":
        pattern(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), sys.argv[5])
    elif len(sys.argv) == 6 and sys.argv[1] == "feed":
        feed(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
    else:
        sys.exit(__doc__)
