#!/usr/bin/python3
"""Renders examples/aurn-surround.json through the runner: noise circling once around L C R S
(clockwise from the front, 72 degrees a second), matrixed to Lt/Rt by one box and decoded back to
L C R S by a second. Checks that the recording stays within full scale and that, while the source
passes +90 degrees (around 1.25 s) and -90 degrees (around 3.75 s), the near side is the louder one
in Lt/Rt and in the decoded L/R, and that the decoded centre leads while it passes the front.

usage: check_surround_example.py RUNNER EXTERNALS_DIR EXAMPLES_DIR OUTPUT_DIR
"""
import os
import subprocess
import sys
import warnings

import numpy as np
from scipy.io import wavfile

warnings.filterwarnings("ignore", category=wavfile.WavFileWarning)

SR = 48000


def level(data, start, channel):
    """dB of a channel over the quarter second from start (seconds)."""
    a = int(start * SR)
    block = data[a:a + SR // 4, channel].astype(np.float64)
    return 10.0 * np.log10(np.mean(block ** 2) + 1e-30)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    runner, externals, examples, out_dir = sys.argv[1:]
    os.makedirs(out_dir, exist_ok=True)
    wav = os.path.join(out_dir, "aurn-surround.wav")
    result = subprocess.run([runner, "--path", externals, "-o", wav, os.path.join(examples, "aurn-surround.json")],
                            cwd=out_dir, capture_output=True, text=True, timeout=300)
    if result.returncode != 0:
        print(result.stderr)
        sys.exit("render failed")
    if "error" in result.stderr or "warning" in result.stderr:
        print(result.stderr)
        sys.exit("the example posts errors or warnings")
    rate, data = wavfile.read(wav)
    if rate != SR or data.ndim != 2 or data.shape[1] != 6:
        sys.exit("unexpected WAV (%d Hz, shape %s)" % (rate, data.shape))
    failures = []
    peak = float(np.abs(data).max())
    print("peak %.3f" % peak)
    if not 0.05 < peak < 1.0:
        failures.append("peak %.3f outside (0.05, 1)" % peak)
    lt, rt, l, c, r = 0, 1, 2, 3, 4
    for name, start, near, far, near_out, far_out in (("+90", 1.125, rt, lt, r, l), ("-90", 3.625, lt, rt, l, r)):
        matrix = level(data, start, near) - level(data, start, far)
        decoded = level(data, start, near_out) - level(data, start, far_out)
        print("source at %s: near/far Lt/Rt %.2f dB, decoded %.2f dB" % (name, matrix, decoded))
        if matrix < 3.0 or decoded < 3.0:
            failures.append("source at %s: the near side leads by %.2f / %.2f dB only" % (name, matrix, decoded))
    centre = level(data, 5.0, c) - max(level(data, 5.0, l), level(data, 5.0, r))
    print("source in front: C over L and R %.2f dB" % centre)
    if centre < 1.0:
        failures.append("source in front: the centre leads by %.2f dB only" % centre)
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
