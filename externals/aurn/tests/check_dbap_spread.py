#!/usr/bin/python3
"""Renders a click through aurn.aurn_~ with DBAP panning on four speakers and checks the spread
controls: the direct sound (the 20 ms after the click, before the first early reflection) reaches
every speaker with the same energy after "source 1 spread 100", and again after "spreadmode
directional" with "source 1 spreadxyz 100 100 100"; without spread, or in the directional mode
without a directional spread, it does not.

usage: check_dbap_spread.py RUNNER EXTERNALS_DIR OUTPUT_DIR
"""
import json
import os
import subprocess
import sys
import warnings

import numpy as np
from scipy.io import wavfile

warnings.filterwarnings("ignore", category=wavfile.WavFileWarning)

SR = 48000
CLICK = SR // 2  # the second click of two a second, after every setting has ramped in
WINDOW = int(0.020 * SR)

CASES = [
    # name, messages after the layout and the position, equal energies expected
    ("no spread", [], False),
    ("omni spread", ["source 1 spread 100"], True),
    ("directional spread", ["spreadmode directional", "source 1 spreadxyz 100 100 100"], True),
    ("directional mode, omni spread", ["source 1 spread 100", "spreadmode directional"], False),
]


def patch(messages):
    texts = ["speakers ade 45 2 0 135 2 0 -135 2 0 -45 2 0", "source 1 ade 20 1.5 0"] + messages
    return {
        "samplerate": SR,
        "vectorsize": 64,
        "duration": 0.6,
        "boxes": [{"id": 1, "text": "aurn.aurn_~", "rect": [40, 40, 300, 22],
                   "attributes": {"numsources": 1, "numspeakers": 4, "numinternals": 8, "numreverbs": 1,
                                  "numcascades": 1, "stereo": 0, "panning": "dbap", "decoding": "null"}}],
        "lines": [],
        "inputs": [{"to": [1, 0], "signal": "clicks", "rate": 2, "level": -6}],
        "messages": [{"time": 0, "to": [1, 0], "text": t} for t in texts],
        "record": [[1, 0], [1, 1], [1, 2], [1, 3]],
    }


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    runner, externals, out_dir = sys.argv[1:]
    os.makedirs(out_dir, exist_ok=True)
    failures = []
    for k, (name, messages, equal) in enumerate(CASES):
        patch_file = os.path.join(out_dir, "dbap-spread-%d.json" % k)
        wav = os.path.join(out_dir, "dbap-spread-%d.wav" % k)
        with open(patch_file, "w") as f:
            json.dump(patch(messages), f, indent=1)
        result = subprocess.run([runner, "--path", externals, "-o", wav, patch_file], cwd=out_dir,
                                capture_output=True, text=True, timeout=300)
        if result.returncode != 0:
            print(result.stderr)
            sys.exit("render of %s failed" % name)
        rate, data = wavfile.read(wav)
        if rate != SR or data.ndim != 2 or data.shape[1] != 4:
            sys.exit("%s: unexpected WAV (%d Hz, shape %s)" % (name, rate, data.shape))
        energy = (data[CLICK:CLICK + WINDOW].astype(np.float64) ** 2).sum(axis=0)
        spread = energy.max() / energy.min() if energy.min() > 0 else np.inf
        print("%-32s direct energies %s, largest / smallest %.4f"
              % (name, " ".join("%.4g" % e for e in energy), spread))
        if energy.sum() < 1e-3:
            failures.append("%s: no direct sound" % name)
        elif equal and spread > 1.02:
            failures.append("%s: energies differ by a factor %.4f" % (name, spread))
        elif not equal and spread < 2.0:
            failures.append("%s: energies nearly equal (factor %.4f)" % (name, spread))
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
