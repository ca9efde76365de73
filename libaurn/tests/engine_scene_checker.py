#!/usr/bin/python3
"""Checks the engine's demonstration scene (see engine_scene_test.cpp).

Usage: engine_scene_checker.py SCENE.wav

The scene: 48 kHz, four speakers at azimuths 45, 135, -135 and -45 degrees (outputs 1 to 4);
source 1 is noise starting in front and turned clockwise by 3.6 degrees every 50 ms; source 2
clicks four times a second from -45 degrees and is delayed by 20 ms from 2 s on; the inputs stop
at 5 s and the room decays in 1.5 s.

Checks, each printed, exit status 1 when one fails:
  - per 50 ms window from 0.2 s to 5 s, the loudest output is the speaker nearest source 1,
    wherever source 1 is at least 15 degrees from a midpoint between two speakers;
  - after 5.2 s, the 500 Hz, 1 kHz and 2 kHz octave bands of the summed outputs decay with
    T60 = 1.5 s +/- 15% (Schroeder backward integration, fit between -5 and -35 dB);
  - the lag of the clicks on output 4 grows by 20 ms +/- 0.2 ms between 0.5-1.9 s and 3-5 s.
"""
import os
import sys

import numpy as np
from scipy.io import wavfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from decay_checker import band_filter, t60  # noqa: E402

SPEAKERS = np.array([45.0, 135.0, -135.0, -45.0])
STEP_DEG, STEP_S = 3.6, 0.05
CLICK_PERIOD = 0.25


def angular_distance(a, b):
    d = (a - b + 180.0) % 360.0 - 180.0
    return abs(d)


def check_panning(x, rate):
    failures = 0
    checked = 0
    window = int(round(STEP_S * rate))
    for k in range(int(round(0.2 / STEP_S)), int(round(5.0 / STEP_S))):
        azimuth = (k * STEP_DEG + 180.0) % 360.0 - 180.0
        midpoints = [0.0, 90.0, 180.0, -90.0]
        if min(angular_distance(azimuth, m) for m in midpoints) < 15.0:
            continue
        nearest = int(np.argmin([angular_distance(azimuth, s) for s in SPEAKERS]))
        seg = x[k * window:(k + 1) * window]
        loudest = int(np.argmax(np.sum(seg.astype(np.float64) ** 2, axis=0)))
        checked += 1
        if loudest != nearest:
            failures += 1
            print("window %.2f s: azimuth %.1f, loudest output %d, nearest %d"
                  % (k * STEP_S, azimuth, loudest + 1, nearest + 1))
    print("panning: %d windows checked, %d wrong" % (checked, failures))
    return failures == 0 and checked > 0


def check_decay(x, rate):
    tail = np.sum(x[int(5.2 * rate):].astype(np.float64), axis=1)
    ok = True
    for centre in (500.0, 1000.0, 2000.0):
        value = t60(band_filter(tail, rate, centre, "octave"), rate)
        good = abs(value - 1.5) <= 0.15 * 1.5
        ok = ok and good
        print("decay: %g Hz T60 %.3f s %s" % (centre, value, "ok" if good else "out of range"))
    return ok


def click_lag(channel, rate, start, end):
    """The lag of the click response: the clicks of the range are averaged in step (the noise of
    source 1 averages out, the click adds up) and the largest sample of the average is taken."""
    width = int(0.05 * rate)
    segments = []
    k = int(np.ceil(start / CLICK_PERIOD))
    while k * CLICK_PERIOD < end:
        a = int(round(k * CLICK_PERIOD * rate))
        segments.append(channel[a:a + width])
        k += 1
    if not segments:
        return float("nan")
    average = np.mean(np.array(segments), axis=0)
    return np.argmax(average) / rate


def check_doppler(x, rate):
    before = click_lag(x[:, 3], rate, 0.5, 1.9)
    after = click_lag(x[:, 3], rate, 3.0, 5.0)
    growth = (after - before) * 1000.0
    good = abs(growth - 20.0) <= 0.2
    print("doppler: click lag %.3f ms then %.3f ms, growth %.3f ms %s"
          % (before * 1000.0, after * 1000.0, growth, "ok" if good else "out of range"))
    return good


def main(argv):
    rate, x = wavfile.read(argv[1])
    x = np.asarray(x, dtype=np.float64)
    results = [check_panning(x, rate), check_decay(x, rate), check_doppler(x, rate)]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
