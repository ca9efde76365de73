#!/usr/bin/python3
"""Writes libaurn/tests/data/spherical_head_reference.txt: the head-shadow filters of the
rigid-sphere head model for a set of head radii, sampling rates and source directions, from the
published form of the model, independently of the panner's code.

The model (C. P. Brown and R. O. Duda, "A structural model for binaural sound synthesis", IEEE
Trans. Speech and Audio Processing 6(5), 1998, after Duda and Martens, JASA 104(5), 1998):
    H(s, theta) = (alpha(theta) s + 2 w0) / (s + 2 w0),   w0 = c / a,
    alpha(theta) = (1 + alpha_min / 2) + (1 - alpha_min / 2) cos(theta / theta_min x 180 deg),
with alpha_min = 0.1, theta_min = 150 degrees, c = 343.2 m/s, a the head radius and theta the
angle between the ear's axis (ears at (-a, 0, 0) and (a, 0, 0)) and the source direction. The
analogue filter is mapped with scipy.signal.bilinear (no prewarping); scipy.signal.freqz gives
its gains at 0 Hz and at the Nyquist frequency.

Lines of the output, values separated by single blanks:
  case <radius m> <rate Hz> <x> <y> <z> <left b0 b1 a1> <right b0 b1 a1> <left |H| at 0 Hz>
       <left |H| at Nyquist> <right |H| at 0 Hz> <right |H| at Nyquist>

Run from the top of the source tree with Debian's /usr/bin/python3 (python3-numpy,
python3-scipy):
    /usr/bin/python3 tools/make_head_model_cases.py
The output is reproducible byte for byte.
"""
import numpy as np
from scipy import signal

OUTPUT = "libaurn/tests/data/spherical_head_reference.txt"
C = 343.2
ALPHA_MIN = 0.1
THETA_MIN = np.deg2rad(150.0)

DIRECTIONS = [(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1), (1, 1, 0), (-2, 1, 0.5),
              (0.3, -0.7, -0.2), (-0.1, -1, 0)]
SETUPS = [(0.0875, 44100.0), (0.0875, 48000.0), (0.0875, 96000.0), (0.12, 44100.0), (0.05, 22050.0)]


def angle(ear, d):
    ear = np.asarray(ear, float)
    d = np.asarray(d, float)
    return np.arccos(np.clip(ear.dot(d) / (np.linalg.norm(ear) * np.linalg.norm(d)), -1.0, 1.0))


def shadow(a, fs, theta):
    alpha = (1 + ALPHA_MIN / 2) + (1 - ALPHA_MIN / 2) * np.cos(theta / THETA_MIN * np.pi)
    w0 = C / a
    b, aa = signal.bilinear([alpha, 2 * w0], [1.0, 2 * w0], fs)
    b, aa = b / aa[0], aa / aa[0]
    _, h = signal.freqz(b, aa, worN=[0.0, np.pi])
    return [b[0], b[1], aa[1]], np.abs(h)


def main():
    lines = []
    for a, fs in SETUPS:
        for d in DIRECTIONS:
            left, hl = shadow(a, fs, angle((-a, 0, 0), d))
            right, hr = shadow(a, fs, angle((a, 0, 0), d))
            values = [a, fs, *d, *left, *right, hl[0], hl[1], hr[0], hr[1]]
            lines.append("case " + " ".join("%.10g" % v for v in values))
    with open(OUTPUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
