#!/usr/bin/python3
"""Writes the overlap-add example patches examples/ola*.json.

Run from the repository root with Debian's Python (numpy):  /usr/bin/python3 tools/make_ola_examples.py

A 512-frame, 2-column grain (column 0 the periodic Hann window w[i] = 0.5 - 0.5 cos(2 pi i / 512)
as 32-bit floats, column 1 half of it) is sent to wov.ola~ every 256 samples (50 % overlap) from
0 ms until 1500 ms, at 48 kHz with vector size 64 and the scheduler in the audio interrupt (lag 64),
for 2 s. The variants change the wov.ola~ box (interpolation, a fractional delay, the output
channel) or add a time offset before each grain. Parameters are repeated under "comment", which
the runner ignores.
"""
import json
import os

import numpy as np

RATE = 48000
VECTOR = 64
DURATION = 2.0
GRAIN = 512
HOP = 256
UNTIL_MS = 1500.0
HOP_MS = HOP * 1000.0 / RATE

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "examples")


def grain_text():
    i = np.arange(GRAIN)
    w = (0.5 - 0.5 * np.cos(2.0 * np.pi * i / GRAIN)).astype(np.float32)
    rows = np.stack([w, w * np.float32(0.5)], axis=1).astype(np.float32)
    return "set " + " ".join(repr(float(v)) for v in rows.ravel())


def patch(ola_text, name, note, jitter=False):
    messages = [{"time": 0, "to": [1, 0], "text": grain_text()}]
    if jitter:
        # Grain k gets a time offset of -0.25 * (k mod 4) samples, sent just before its bang.
        for j in range(4):
            messages.append({"time": j * HOP_MS, "to": [1, 0], "text": "offset %s" % repr(-0.25 * j + 0.0),
                             "every": 4 * HOP_MS, "until": UNTIL_MS})
    messages.append({"time": 0, "to": [1, 0], "text": "bang", "every": HOP_MS, "until": UNTIL_MS})
    return {
        "comment": {
            "made by": "tools/make_ola_examples.py",
            "what": note,
            "grain": "512 x 2 floats: periodic Hann window, and half of it",
            "hop": "%d samples (%r ms)" % (HOP, HOP_MS),
            "pastes": "from 0 ms every hop until %g ms: 282 grains, the last at frame 71936" % UNTIL_MS,
            "boxes": {"1": "grain", "2": "ola"},
        },
        "samplerate": RATE,
        "vectorsize": VECTOR,
        "interrupt": 1,
        "duration": DURATION,
        "boxes": [
            {"id": 1, "text": "jxmtest.fmat %d 2" % GRAIN},
            {"id": 2, "text": ola_text},
        ],
        "lines": [{"source": [1, 0], "destination": [2, 0]}],
        "messages": messages,
        "record": [[2, 0], [2, 1]],
        "output": name.replace(".json", ".wav"),
    }


VARIANTS = [
    ("ola.json", "wov.ola~ 2 100", "plain overlap-add: channel 0 sums to 1.0 between the first rise and the last fall", False),
    ("ola-interp.json", "wov.ola~ 2 100 0.2 1 @interp 1", "delay 0.2 ms (9.6 frames) with cubic interpolation", False),
    ("ola-jitter.json", "wov.ola~ 2 100 @interp 1", "time offsets of -0.25 * (k mod 4) samples, interpolated", True),
    ("ola-off.json", "wov.ola~ 2 100 0 0", "output channel 0 switches pasting off: silence", False),
    ("ola-ch5.json", "wov.ola~ 2 100 0 5", "output channel 5 is limited to 2: the columns swap channels", False),
]


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, text, note, jitter in VARIANTS:
        with open(os.path.join(OUT, name), "w") as f:
            json.dump(patch(text, name, note, jitter), f, indent=1)
            f.write("\n")


if __name__ == "__main__":
    main()
