#!/usr/bin/python3
"""Renders examples/aurn.json (and a copy without its "channel" messages) through the runner and
checks the result: the loudest speaker follows source 1, the reverberation decays with the asked
T60, source 2's added delay shows in its click lag, the output equaliser cells have the cookbook
responses, and the "info" posts, the exported state and the reference XML are what they must be.
Also renders examples/aurn-binaural.json and checks that the clicks move from the right ear to
the left: at +90 and -90 degrees the near ear leads by 0.3 to 1.0 ms and is at least 6 dB louder.

usage: check_aurn_demo.py RUNNER EXTERNALS_DIR EXAMPLES_DIR OUTPUT_DIR [TESTS_DATA_DIR]
       check_aurn_demo.py --binaural WAV STDERR_FILE   (the binaural checks of a finished render)
"""
import json
import warnings
import os
import re
import shutil
import subprocess
import sys

import numpy as np
from scipy import signal
from scipy.io import wavfile

warnings.filterwarnings("ignore", category=wavfile.WavFileWarning)

SR = 48000
SPEAKERS = np.array([45.0, 135.0, -135.0, -45.0])  # channels 1 to 4, navigation azimuths
FAILURES = []


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL:", message)


def render(runner, externals, patch, out_dir, wav):
    env = dict(os.environ, home=out_dir)
    result = subprocess.run([runner, "--path", externals, "-o", wav, patch], cwd=out_dir, env=env,
                            capture_output=True, text=True, timeout=600)
    if result.returncode != 0:
        print(result.stderr)
        raise SystemExit("render of %s failed" % patch)
    rate, data = wavfile.read(wav)
    return rate, data.astype(np.float64), result.stderr


def wrap(a):
    return (a + 180.0) % 360.0 - 180.0


def source1_azimuth(t):
    """Azimuth of source 1 at time t (s): 3.6 degrees more every 50 ms from 50 ms to 5 s."""
    steps = np.clip(np.floor(t / 0.05 + 1e-9), 0, 100)
    return wrap(3.6 * steps)


def check_loudest_speaker(data):
    window = int(0.05 * SR)
    checked = 0
    for k in range(4, 100):
        t0 = k * 0.05
        # The azimuth over the window and the panner's ramp before it (up to two 30 ms periods).
        azimuths = [source1_azimuth(t) for t in np.arange(t0 - 0.08, t0 + 0.05, 0.01)]
        midpoints = np.array([0.0, 90.0, 180.0, -90.0])
        if min(abs(wrap(a - m)) for a in azimuths for m in midpoints) < 15.0:
            continue
        seg = data[int(t0 * SR):int(t0 * SR) + window]
        loudest = int(np.argmax((seg ** 2).sum(axis=0)))
        nearest = int(np.argmin(np.abs(wrap(SPEAKERS - source1_azimuth(t0)))))
        check(loudest == nearest, "window at %.2f s: loudest channel %d, source 1 nearest to %d"
              % (t0, loudest + 1, nearest + 1))
        checked += 1
    print("%d windows: the loudest speaker follows source 1" % checked)
    check(checked >= 40, "only %d windows checked for the loudest speaker" % checked)


def schroeder_t60(x):
    energy = np.cumsum((x ** 2)[::-1])[::-1]
    edc = 10.0 * np.log10(energy / energy[0] + 1e-30)
    i5 = np.argmax(edc <= -5.0)
    i35 = np.argmax(edc <= -35.0)
    if i35 <= i5:
        return float("nan")
    t = np.arange(i5, i35) / SR
    slope = np.polyfit(t, edc[i5:i35], 1)[0]
    return -60.0 / slope


def check_decay(data):
    tail = data[int(5.2 * SR):].sum(axis=1)
    for centre in (500.0, 1000.0, 2000.0):
        sos = signal.butter(4, [centre / np.sqrt(2), centre * np.sqrt(2)], btype="bandpass", fs=SR, output="sos")
        band = signal.sosfiltfilt(sos, tail)
        t60 = schroeder_t60(band)
        print("T60 at %g Hz: %.3f s" % (centre, t60))
        check(abs(t60 - 1.5) <= 0.15 * 1.5, "T60 at %g Hz is %.3f s, not 1.5 s +- 15%%" % (centre, t60))


def click_lag(channel, clicks, start, stop):
    a, b = int(start * SR), int(stop * SR)
    max_lag = int(0.1 * SR)
    x = clicks[a:b]
    y = channel[a:b + max_lag]
    corr = signal.correlate(y, x, mode="valid", method="fft")
    # Sub-sample peak by parabolic interpolation.
    k = int(np.argmax(np.abs(corr)))
    if 0 < k < len(corr) - 1:
        c0, c1, c2 = np.abs(corr[k - 1:k + 2])
        k = k + 0.5 * (c0 - c2) / (c0 - 2 * c1 + c2)
    return k / SR


def check_click_lag(data):
    n = data.shape[0]
    clicks = np.zeros(n)
    amplitude = 10 ** (-6 / 20)
    for k in range(0, 20):
        clicks[k * SR // 4] = amplitude
    early = click_lag(data[:, 3], clicks, 0.5, 1.9)
    late = click_lag(data[:, 3], clicks, 3.0, 4.9)
    grown = (late - early) * 1000.0
    print("click lag %.3f ms, then %.3f ms" % (early * 1000.0, late * 1000.0))
    check(abs(grown - 20.0) <= 0.2, "the click lag grew by %.3f ms, not 20 ms" % grown)


def cookbook(kind, f0, q, gain_db, freqs):
    w0 = 2 * np.pi * f0 / SR
    alpha = np.sin(w0) / (2 * q)
    if kind == "HighPass":
        b = [(1 + np.cos(w0)) / 2, -(1 + np.cos(w0)), (1 + np.cos(w0)) / 2]
        a = [1 + alpha, -2 * np.cos(w0), 1 - alpha]
    else:
        amp = 10 ** (gain_db / 40)
        b = [1 + alpha * amp, -2 * np.cos(w0), 1 - alpha * amp]
        a = [1 + alpha / amp, -2 * np.cos(w0), 1 - alpha / amp]
    _, h = signal.freqz(b, a, worN=freqs, fs=SR)
    return 20 * np.log10(np.abs(h))


def check_equaliser(with_eq, without_eq):
    a, b = int(0.2 * SR), int(5.0 * SR)
    for ch in (1, 3):
        x = without_eq[a:b, ch]
        y = with_eq[a:b, ch]
        if np.max(np.abs(x)) == 0:
            check(False, "channel %d silent without the equaliser" % (ch + 1))
            continue
    for ch, (kind, f0, q, g) in {0: ("HighPass", 80.0, 1.0, 0.0), 2: ("PeakingEQ", 4000.0, 2.0, -12.0)}.items():
        x = without_eq[a:b, ch]
        y = with_eq[a:b, ch]
        f, pxy = signal.csd(x, y, fs=SR, nperseg=16384)
        _, pxx = signal.welch(x, fs=SR, nperseg=16384)
        band = (f >= 50) & (f <= 16000)
        measured = 20 * np.log10(np.abs(pxy[band] / pxx[band]))
        expected = cookbook(kind, f0, q, g, f[band])
        worst = float(np.max(np.abs(measured - expected)))
        print("channel %d: %s within %.3f dB of the cookbook" % (ch + 1, kind, worst))
        check(worst <= 0.5, "channel %d departs from the cookbook %s by %.2f dB" % (ch + 1, kind, worst))
    for ch in (1, 3):
        diff = float(np.max(np.abs(with_eq[:, ch] - without_eq[:, ch])))
        check(diff <= 1e-6, "channel %d changed by %.3g without an equaliser cell" % (ch + 1, diff))


def check_info(stderr, golden_path):
    lines = [l for l in stderr.splitlines() if l.startswith("aurn.aurn_~: ")]
    # The information block starts with the general summary.
    start = next((i for i, l in enumerate(lines) if "sources processed" in l), None)
    if start is None:
        check(False, "no \"info\" posts")
        return
    golden = open(golden_path).read().splitlines()
    got = lines[start:start + len(golden)]
    check(len(got) == len(golden), "%d info lines, %d expected" % (len(got), len(golden)))
    for g, l in zip(golden, got):
        if " * " in g:
            head, tail = g.split(" * ")
            numbers = l[len(l.split(" = ")[0]) + 3:].split()
            ok = l.startswith(head) and l.endswith(tail) and len(numbers) == 8 and all(
                re.fullmatch(r"\d+\.\d\d", n) for n in numbers)
            check(ok, "info line %r does not match %r" % (l, g))
        else:
            check(l == g, "info line %r, expected %r" % (l, g))


def same_json(a, b, where=""):
    if isinstance(a, dict):
        if not isinstance(b, dict) or list(a.keys()) != list(b.keys()):
            check(False, "keys of %s differ: %s / %s" % (where or "the state", list(a), list(b) if isinstance(b, dict) else b))
            return
        for k in a:
            same_json(a[k], b[k], where + "." + k)
    elif isinstance(a, list):
        if not isinstance(b, list) or len(a) != len(b):
            check(False, "%s: %r / %r" % (where, a, b))
            return
        for i, (x, y) in enumerate(zip(a, b)):
            same_json(x, y, "%s[%d]" % (where, i))
    elif isinstance(a, (int, float)) and not isinstance(a, bool):
        check(isinstance(b, (int, float)) and abs(a - b) <= 1e-4, "%s: %r, expected %r" % (where, a, b))
    else:
        check(a == b, "%s: %r, expected %r" % (where, a, b))


def check_state(out_dir, golden_path):
    path = os.path.join(out_dir, "aurn-state.json")
    check(os.path.exists(path), "no exported state")
    if os.path.exists(path):
        same_json(json.load(open(path)), json.load(open(golden_path)))


def check_xml(out_dir):
    path = os.path.join(out_dir, "aurn.aurn_~.maxref.xml")
    check(os.path.exists(path), "no reference XML")
    if not os.path.exists(path):
        return
    if shutil.which("xmllint"):
        result = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
        check(result.returncode == 0, "xmllint refuses the reference XML: " + result.stderr)
    text = open(path).read()
    for name in ("numsources", "sourcespositions", "outputfilterstype", "interpolationtime", "automute"):
        check('name="%s"' % name in text, "the reference XML lacks the attribute %s" % name)


def check_binaural(rate, data, stderr):
    """The set loads, "info" shows its header, and the clicks move from the right ear to the left."""
    check(rate == 44100 and data.shape[1] == 2, "binaural render: %d Hz, %d channels" % (rate, data.shape[1]))
    check("Loaded hrtf from kemar" in stderr, "binaural: no \"Loaded hrtf from kemar\"")
    check("Error loading file" not in stderr, "binaural: the built-in set was refused")
    check("Binaural info : points : 710" in stderr, "binaural: \"info\" does not show the set's header")
    period = rate // 4
    summary = []
    for start, stop, lead_right, side in ((0.5, 2.0, True, "+90"), (2.5, 4.0, False, "-90")):
        leads, levels = [], []
        for k in range(int(start * 4), int(stop * 4)):
            a = k * period
            seg = data[a:a + int(0.01 * rate)]
            left, right = seg[:, 0], seg[:, 1]
            corr = signal.correlate(left, right, mode="full")
            lag = (np.argmax(np.abs(corr)) - (len(right) - 1)) / rate * 1000.0
            near, far = (right, left) if lead_right else (left, right)
            level = 10 * np.log10(np.sum(near ** 2) / max(np.sum(far ** 2), 1e-30))
            lead = lag if lead_right else -lag
            check(0.3 <= lead <= 1.0, "binaural click at %.2f s: near-ear lead %.2f ms" % (a / rate, lead))
            check(level >= 6.0, "binaural click at %.2f s: level difference %.1f dB" % (a / rate, level))
            leads.append(lead)
            levels.append(level)
        summary.append("%s deg: the %s ear leads by %.2f ms and is %.1f dB louder" %
                       (side, "right" if lead_right else "left", min(leads), min(levels)))
    print("binaural: " + "; ".join(summary))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--binaural":
        rate, data = wavfile.read(sys.argv[2])
        check_binaural(rate, data.astype(np.float64), open(sys.argv[3]).read())
        if FAILURES:
            print("%d check(s) failed" % len(FAILURES))
            return 1
        return 0
    if len(sys.argv) < 5:
        raise SystemExit(__doc__)
    runner, externals, examples, out_dir = sys.argv[1:5]
    data_dir = sys.argv[5] if len(sys.argv) > 5 else os.path.join(os.path.dirname(__file__), "data")
    os.makedirs(out_dir, exist_ok=True)
    patch = os.path.join(examples, "aurn.json")

    rate, data, stderr = render(runner, externals, patch, out_dir, os.path.join(out_dir, "aurn.wav"))
    check(rate == SR and data.shape == (8 * SR, 4), "render shape %r at %d Hz" % (data.shape, rate))
    check_loudest_speaker(data)
    check_decay(data)
    check_click_lag(data)
    check_info(stderr, os.path.join(data_dir, "aurn-info.golden.txt"))
    check_state(out_dir, os.path.join(data_dir, "aurn-state.golden.json"))
    check_xml(out_dir)

    # The same scene without the output equaliser cells.
    scene = json.load(open(patch))
    scene["messages"] = [m for m in scene["messages"] if not m["text"].startswith("channel ")]
    plain_dir = os.path.join(out_dir, "plain")
    os.makedirs(plain_dir, exist_ok=True)
    plain = os.path.join(plain_dir, "aurn-plain.json")
    json.dump(scene, open(plain, "w"), indent=1)
    _, flat, _ = render(runner, externals, plain, plain_dir, os.path.join(plain_dir, "aurn-plain.wav"))
    check_equaliser(data, flat)

    brate, bdata, bstderr = render(runner, externals, os.path.join(examples, "aurn-binaural.json"), out_dir,
                                   os.path.join(out_dir, "aurn-binaural.wav"))
    check_binaural(brate, bdata, bstderr)

    if FAILURES:
        print("%d check(s) failed" % len(FAILURES))
        return 1
    print("all demo checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
