#!/usr/bin/python3
"""Reverberation decay checker: band T60 of a recorded impulse response.

Usage: decay_checker.py FILE RATE BAND... [--start=SECONDS] [--level-drop]
  FILE   raw little-endian float32 samples (one channel: the summed outputs)
  RATE   sample rate in Hz
  BAND   CENTRE:octave or CENTRE:third (e.g. 50:octave 800:octave 12800:third)

For every band the signal is filtered with a 4th-order Butterworth band-pass
(scipy.signal.butter, output='sos', applied forwards and backwards with sosfiltfilt), its
energy decay curve is formed by Schroeder backward integration, a line is fitted to the curve
between -5 and -35 dB, and T60 = -60 / slope is printed as "CENTRE T60" (seconds).

--start=SECONDS drops the beginning of the response before the integration: for a delay
network, the time its longest line takes to deliver its first pass. Until then the first
arrivals build up and the curve falls more slowly than the tail; for short decays the -5 to
-35 dB range would lie largely inside that build-up.

With --level-drop it prints instead "CENTRE DROP": the band's level in its last second minus its
level in the second after the first one, in dB (about 0 for a tail that does not decay).
"""
import sys

import numpy as np
from scipy import signal


def band_filter(x, rate, centre, width):
    half = 2.0 ** (0.5 if width == "octave" else 1.0 / 6.0)
    lo, hi = centre / half, min(centre * half, 0.49 * rate)
    sos = signal.butter(4, [lo, hi], btype="band", fs=rate, output="sos")
    return signal.sosfiltfilt(sos, x)


def t60(y, rate):
    energy = np.cumsum((y.astype(np.float64) ** 2)[::-1])[::-1]
    edc = 10.0 * np.log10(energy / energy[0] + 1e-300)
    idx = np.nonzero((edc <= -5.0) & (edc >= -35.0))[0]
    if len(idx) < 2:
        return float("nan")
    t = idx / rate
    slope, _ = np.polyfit(t, edc[idx], 1)
    return -60.0 / slope


def level_drop(y, rate):
    r = int(rate)
    early = np.mean(y[r:2 * r].astype(np.float64) ** 2)
    late = np.mean(y[-r:].astype(np.float64) ** 2)
    return 10.0 * np.log10(late / early)


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    drop = "--level-drop" in argv
    start = 0.0
    for a in argv[1:]:
        if a.startswith("--start="):
            start = float(a[len("--start="):])
    x = np.fromfile(args[0], dtype="<f4").astype(np.float64)
    rate = float(args[1])
    for band in args[2:]:
        centre, width = band.split(":")
        y = band_filter(x, rate, float(centre), width)[int(start * rate):]
        value = level_drop(y, rate) if drop else t60(y, rate)
        print("%s %.6f" % (centre, value))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
