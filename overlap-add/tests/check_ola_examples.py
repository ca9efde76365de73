#!/usr/bin/python3
"""Renders the overlap-add example patches with the runner and checks them against closed forms.

usage: check_ola_examples.py RUNNER EXTERNALS_DIR EXAMPLES_DIR OUT_DIR
Exit status 77 (skipped) when the runner cannot run at all.
"""
import os
import subprocess
import sys

import numpy as np
from scipy.io import wavfile

RATE, LAG, GRAIN, HOP, PASTES = 48000, 64, 512, 256, 282
FRAMES = 2 * RATE


def hann(x):
    x = np.asarray(x, dtype=np.float64)
    return np.where((x >= 0) & (x < GRAIN), 0.5 - 0.5 * np.cos(2 * np.pi * x / GRAIN), 0.0)


def overlap_sum(start, offsets=None):
    """Sum over grains k of h(n - start - 256 k - offsets[k])."""
    n = np.arange(FRAMES, dtype=np.float64)
    total = np.zeros(FRAMES)
    for k in range(PASTES):
        shift = 0.0 if offsets is None else offsets[k]
        total += hann(n - start - HOP * k - shift)
    return total


def render(runner, externals, examples, out_dir, name):
    wav = os.path.join(out_dir, name.replace(".json", ".wav"))
    cmd = [runner, "--path", externals, os.path.join(examples, name), "-o", wav]
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (" ".join(cmd), done.returncode, done.stderr[-2000:]))
    rate, data = wavfile.read(wav)
    assert rate == RATE, rate
    assert data.dtype == np.float32, data.dtype
    assert data.shape == (FRAMES, 2), data.shape
    return data.astype(np.float64)


def near(got, want, tol, what):
    err = np.max(np.abs(got - want))
    if not err <= tol:
        at = int(np.argmax(np.abs(got - want)))
        raise AssertionError("%s: error %g at frame %d (got %r, want %r)" % (what, err, at, got[at], want[at]))


def zero_from(data, frame, what):
    tail = data[frame:]
    if np.any(tail != 0.0):
        at = frame + int(np.argmax(np.any(tail != 0.0, axis=1)))
        raise AssertionError("%s: non-zero sample at frame %d" % (what, at))


def main():
    runner, externals, examples, out_dir = sys.argv[1:5]
    probe = subprocess.run([runner, "--help"], capture_output=True, text=True)
    if probe.returncode != 0 or not (probe.stdout + probe.stderr).strip():
        print("runner not usable (--help gives %d and no text): skipped" % probe.returncode)
        return 77
    os.makedirs(out_dir, exist_ok=True)

    d = render(runner, externals, examples, out_dir, "ola.json")
    want = overlap_sum(LAG)
    near(d[:, 0], want, 1e-6, "ola channel 0")
    near(d[:, 1], want / 2, 1e-6, "ola channel 1")
    assert np.all(np.abs(d[320:72256, 0] - 1.0) <= 1e-6), "ola: 1.0 between the first rise and the last fall"
    zero_from(d, 72512, "ola")

    d = render(runner, externals, examples, out_dir, "ola-interp.json")
    want = overlap_sum(LAG + 9.6)
    near(d[:, 0], want, 1e-4, "ola-interp channel 0")
    near(d[:, 1], want / 2, 1e-4, "ola-interp channel 1")
    zero_from(d, 72522, "ola-interp")

    d = render(runner, externals, examples, out_dir, "ola-jitter.json")
    full = slice(1024, 71936)
    near(d[full, 0], np.ones(full.stop - full.start), 1e-2, "ola-jitter channel 0")
    near(d[full, 1], np.full(full.stop - full.start, 0.5), 1e-2, "ola-jitter channel 1")
    # each grain is pasted with the offset sent just before its bang (both due at one frame)
    want = overlap_sum(LAG, [-0.25 * (k % 4) for k in range(PASTES)])
    near(d[:, 0], want, 1e-4, "ola-jitter channel 0 against its offsets")
    near(d[:, 1], want / 2, 1e-4, "ola-jitter channel 1 against its offsets")

    d = render(runner, externals, examples, out_dir, "ola-off.json")
    zero_from(d, 0, "ola-off")

    d = render(runner, externals, examples, out_dir, "ola-ch5.json")
    want = overlap_sum(LAG)
    near(d[:, 1], want, 1e-6, "ola-ch5 channel 1")
    near(d[:, 0], want / 2, 1e-6, "ola-ch5 channel 0")
    zero_from(d, 72512, "ola-ch5")
    print("all five examples pass")
    return 0


if __name__ == "__main__":
    sys.exit(main())
