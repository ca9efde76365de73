#!/usr/bin/python3
"""Checks the rendered string demo against the mono string's closed form.

usage: check_string_demo.py string.wav string.log string-read.wav [string-read.log]
       check_string_demo.py --render RUNNER EXTERNALS_DIR EXAMPLES_DIR OUT_DIR

The first form checks renders made before. The second renders the two demo patches into OUT_DIR
first: examples/string.json (the block patch: zorv.script builds the model, kelvory~ plays it and
the script window saves its text to OUT_DIR/string-script.txt), then examples/string-read.json
(kelvory~ alone reads that file, OUT_DIR first on the search path); exit status 77 (skipped) when
the runner cannot run at all.

The string's defaults (length 1 m, tension 94.66 N, density 1000 kg/m^3, radius 1 mm, Young's
modulus 1e9 Pa) give f_n = n/(2L) sqrt(T/(rho pi r^2)) sqrt(1 + B n^2), B = pi^3 E r^4/(4 T L^2).
After 0.3 s the five largest spectral peaks below 500 Hz must lie within 0.5 Hz of f_1 .. f_5
(the lowest at f_1); the frequency logged for "modefreqloss s 0" must equal f_1 within 1e-4
relative (in each log given); the second render (the script read from a file) must equal the
first sample for sample; both must stay within full scale (peak at most 1.0), so that a player or a
conversion to PCM does not clip them.
"""
import os
import re
import subprocess
import sys
import warnings

import numpy as np
from scipy.io import wavfile
from scipy.signal import find_peaks

L, T, RHO, R, E = 1.0, 94.66, 1000.0, 0.001, 1e9


def modes(count):
    b = np.pi ** 3 * E * R ** 4 / (4 * T * L ** 2)
    n = np.arange(1, count + 1)
    return n / (2 * L) * np.sqrt(T / (RHO * np.pi * R ** 2)) * np.sqrt(1 + b * n ** 2)


def logged_f1(path):
    logged = None
    with open(path) as log:
        for line in log:
            m = re.search(r"modefreqloss s 0 (\S+) (\S+)", line)
            if m:
                logged = float(m.group(1))
    return logged


def check(wav, logs, wav_read):
    warnings.simplefilter("ignore", wavfile.WavFileWarning)  # libsndfile's PEAK chunk
    rate, x = wavfile.read(wav)
    rate2, y = wavfile.read(wav_read)
    failures = []
    f = modes(5)
    seg = x[int(0.3 * rate):].astype(np.float64)
    if not np.all(np.isfinite(seg)) or np.max(np.abs(seg)) == 0:
        failures.append("the render is silent or not finite after 0.3 s")
    else:
        size = 1 << 22  # zero padding: about 0.01 Hz between bins
        spectrum = np.abs(np.fft.rfft(seg * np.hanning(len(seg)), size))
        freqs = np.fft.rfftfreq(size, 1.0 / rate)
        below = freqs < 500
        peaks, _ = find_peaks(spectrum[below])
        largest = peaks[np.argsort(spectrum[below][peaks])[::-1][:5]]
        found = np.sort(freqs[largest])
        print("expected modes (Hz):", " ".join("%.3f" % v for v in f))
        print("largest peaks  (Hz):", " ".join("%.3f" % v for v in found))
        if len(found) != 5 or np.any(np.abs(found - f) > 0.5):
            failures.append("the five largest peaks below 500 Hz are not f_1 .. f_5 within 0.5 Hz")
    for path in logs:
        logged = logged_f1(path)
        if logged is None:
            failures.append("no modefreqloss reply in " + path)
        else:
            print("modefreqloss s 0: %.10g Hz (closed form %.10g Hz) in %s" % (logged, f[0], os.path.basename(path)))
            if abs(logged - f[0]) > 1e-4 * f[0]:
                failures.append("the f_1 logged in %s is off the closed form" % path)
    for path, samples in ((wav, x), (wav_read, y)):
        peak = float(np.max(np.abs(samples.astype(np.float64)))) if samples.size else 0.0
        print("peak %.4f (%.2f dBFS) in %s" % (peak, 20 * np.log10(peak) if peak > 0 else -np.inf,
                                                 os.path.basename(path)))
        if not peak <= 1.0:
            failures.append("%s peaks at %.4f, over full scale" % (path, peak))
    if rate2 != rate or x.shape != y.shape or not np.array_equal(x, y):
        failures.append("the render of the script read from a file differs from the first")
    else:
        print("the two renders are equal sample for sample")
    for message in failures:
        print("FAIL:", message)
    return 1 if failures else 0


def render(runner, externals, examples, out_dir):
    probe = subprocess.run([runner, "--help"], capture_output=True, text=True)
    if probe.returncode != 0 or not (probe.stdout + probe.stderr).strip():
        print("runner not usable (--help gives %d and no text): skipped" % probe.returncode)
        return 77
    os.makedirs(out_dir, exist_ok=True)
    script = os.path.join(out_dir, "string-script.txt")
    if os.path.exists(script):
        os.remove(script)  # the read must hear what this render saves, not an older file
    for name in ("string.json", "string-read.json"):
        wav = os.path.join(out_dir, name.replace(".json", ".wav"))
        cmd = [runner, "--path", out_dir, "--path", externals, "-o", wav, os.path.join(examples, name)]
        done = subprocess.run(cmd, capture_output=True, text=True)
        if done.returncode != 0:
            print("FAIL: %s exited with %d:\n%s" % (" ".join(cmd), done.returncode, done.stderr[-2000:]))
            return 1
        if name == "string.json" and not os.path.exists(script):
            print("FAIL: the block patch saved no " + script)
            return 1
    return check(os.path.join(out_dir, "string.wav"),
                 [os.path.join(out_dir, "string.log"), os.path.join(out_dir, "string-read.log")],
                 os.path.join(out_dir, "string-read.wav"))


def main(argv):
    if len(argv) == 6 and argv[1] == "--render":
        return render(*argv[2:6])
    if len(argv) in (4, 5):
        return check(argv[1], [argv[2]] + argv[4:], argv[3])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
