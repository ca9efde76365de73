#!/usr/bin/python3
"""Writes libvelomdsp/tests/data/harmonic_cases.txt: reference values of associated Legendre
functions and spherical harmonics from scipy, for the spherical-harmonic tests.

Run with Debian's /usr/bin/python3 (python3-numpy, python3-scipy):
    tools/make_harmonic_cases.py > libvelomdsp/tests/data/harmonic_cases.txt

Directions (theta colatitude, phi azimuth in radians, both rounded to single precision so that the
float and double code read the same inputs): the poles, points near them, the equator and random
points. Orders 0..8 with every degree, and higher orders (past the tables at 30 and 60) with a few
degrees each.

Columns of a case line: n m direction lpmv re im sn3d fuma
  lpmv      scipy.special.lpmv(|m|, n, cos theta) (Condon-Shortley phase included)
  re, im    scipy.special.sph_harm(m, n, phi, theta) (unnormalised complex harmonic, orthonormal
            with the phase)
  sn3d      the real SN3D harmonic: sqrt((2 - d(m,0)) (n-|m|)!/(n+|m|)!) P(n, |m|, cos theta)
            times cos(m phi), or sin(|m| phi) for m < 0, with P without the phase:
            P = (-1)^m lpmv
  fuma      the Furse-Malham harmonic: sn3d times its weight (orders 0..3: W 1/sqrt(2); order 2
            sqrt(4/3) for m != 0; order 3 sqrt(45/32), 3/sqrt(5), sqrt(8/5) for |m| = 1, 2, 3),
            0 above order 3
"""
import math
import sys

import numpy as np
import scipy
from scipy.special import gammaln, lpmv, sph_harm

SEED = 20240613


def directions():
    rng = np.random.default_rng(SEED)
    pts = [(0.0, 0.0), (math.pi, 0.3), (1e-3, 1.0), (math.pi - 1e-3, -2.0), (0.05, -0.7),
           (math.pi / 2, 0.0), (math.pi / 2, math.pi / 2), (math.pi / 2, -math.pi),
           (math.pi / 2, 2.5), (math.pi / 4, math.pi / 4), (3 * math.pi / 4, -math.pi / 3)]
    while len(pts) < 40:
        z = rng.uniform(-1.0, 1.0)
        pts.append((math.acos(z), rng.uniform(-math.pi, math.pi)))
    return [(float(np.float32(t)), float(np.float32(p))) for t, p in pts]


def cases():
    out = [(n, m) for n in range(0, 9) for m in range(-n, n + 1)]
    for n in (12, 20, 30, 31, 60, 61, 64):
        for m in sorted({0, 1, -1, 2, n // 2, -(n // 2), n - 1, -n, n}):
            out.append((n, m))
    return out


FUMA = {(0, 0): 1 / math.sqrt(2), (2, 1): math.sqrt(4 / 3), (2, 2): math.sqrt(4 / 3),
        (3, 1): math.sqrt(45 / 32), (3, 2): 3 / math.sqrt(5), (3, 3): math.sqrt(8 / 5)}


def fuma_weight(n, m):
    if n > 3:
        return 0.0
    return FUMA.get((n, abs(m)), 1.0)


def main():
    dirs = directions()
    print("# harmonic reference cases made by tools/make_harmonic_cases.py")
    print("# scipy %s, numpy %s, seed %d" % (scipy.__version__, np.__version__, SEED))
    print("# directions: index theta phi; cases: n m direction lpmv re im sn3d fuma")
    print("directions %d" % len(dirs))
    for i, (t, p) in enumerate(dirs):
        print("%d %.17g %.17g" % (i, t, p))
    cs = cases()
    print("cases %d" % (len(cs) * len(dirs)))
    for n, m in cs:
        a = abs(m)
        for i, (t, p) in enumerate(dirs):
            x = math.cos(t)
            leg = float(lpmv(a, n, x))
            y = complex(sph_harm(m, n, p, t))
            norm = math.sqrt((2.0 - (m == 0)) * math.exp(gammaln(n - a + 1) - gammaln(n + a + 1)))
            plain = (-1) ** a * leg
            real = norm * plain * (math.cos(m * p) if m >= 0 else math.sin(a * p))
            print("%d %d %d %.17g %.17g %.17g %.17g %.17g" %
                  (n, m, i, leg, y.real, y.imag, real, real * fuma_weight(n, m)))


if __name__ == "__main__":
    sys.stdout.reconfigure(newline="\n")
    main()
