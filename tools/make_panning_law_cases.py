#!/usr/bin/python3
"""Writes libaurn/tests/data/panning_law_cases.txt: reference gains of the distance-based and
SPCAP panning laws and the response of the subwoofer low-pass, computed here in double precision
with numpy and scipy, independently of the library.

- DBAP (distance-based amplitude panning, rolloff 6.02 dB per doubling of distance): gain i is
  proportional to 1 / sqrt(d2_i), the row normalised to a sum of squares of 1, with
  d2_i = e a + (1 - e) |p - l_i|^2 + 1e-10 in the omni spread mode (a = |p - barycenter|^2; in the
  plane both use x and y only) and d2_i = sum over the axes of ((1 - s_axis)(p - l_i)_axis)^2
  + 1e-10 in the directional mode. The planar law multiplies the row by (c + 1) / (f + 1) for a
  source outside the convex hull of the layout: c = |barycenter - nearest hull vertex|,
  f = |barycenter - p|. The hull and the inside test come from scipy.spatial.ConvexHull (Qhull);
  points on an edge count as inside.
- SPCAP: w_i = 0.5 (1 + cos(phi_i - theta)), E_i = 0.5 sum_j (1 + cos(phi_i - phi_j)), gains
  (w_i / E_i) normalised to a sum of squares of 1.
- The subwoofer low-pass: the analogue prototype 1 / (s^2 + s / Q + 1) with Q = 0.7, prewarped to
  125 Hz at 48 kHz and mapped by scipy.signal.bilinear; its magnitude in dB from
  scipy.signal.freqz at a few frequencies.

Every layout coordinate and position is rounded to single precision first and written with 9
significant digits, so the reader works from exactly the numbers used here.

Run with Debian's /usr/bin/python3 (python3-numpy, python3-scipy) from the top of the source tree:
    /usr/bin/python3 tools/make_panning_law_cases.py
The output does not depend on the date or the machine: rerunning it reproduces the file.
"""
import math
import sys

import numpy as np
import scipy
from scipy import signal
from scipy.spatial import ConvexHull

OUT = "libaurn/tests/data/panning_law_cases.txt"
FLOOR = 1e-10


def f32(v):
    return float(np.float32(v))


def ring(azimuths, elevations=None, radius=1.0):
    """Points from navigation azimuths (0 front, +90 right) and elevations in degrees."""
    pts = []
    for i, a in enumerate(azimuths):
        e = 0.0 if elevations is None else elevations[i]
        ar, er = math.radians(a), math.radians(e)
        pts.append((radius * math.sin(ar) * math.cos(er), radius * math.cos(ar) * math.cos(er), radius * math.sin(er)))
    return pts


def layouts():
    dome_az = [0, 45, 90, 135, 180, -135, -90, -45, 0, 90, 180, -90, 0]
    dome_el = [0] * 8 + [45] * 4 + [90]
    return [
        ("octo", ring([-45, 0, 45, 90, 135, 180, -135, -90])),
        ("quadri", ring([-45, 45, 135, -135])),
        ("irregular", [(2, 1, 0), (-1.5, 2, 0), (-2, -1, 0), (0.5, -2.5, 0), (3, -1, 0)]),
        ("dome", ring(dome_az, dome_el, 2.0)),
    ]


def positions():
    return [(0, 0, 0), (0.3, 0.2, 0), (0, 1, 0), (-0.7, -0.4, 0.5), (2.5, 0.5, 0), (-3, 4, 1), (10, -20, 0),
            (0.5, 1.5, -1), (1e4, 3e3, 0)]


def spreads():
    # mode, three factors (omni uses the first).
    return [("omni", (0, 0, 0)), ("omni", (0.3, 0, 0)), ("omni", (1, 0, 0)), ("directional", (0.5, 0, 0)),
            ("directional", (1, 1, 0)), ("directional", (0, 0, 1)), ("directional", (0.25, 0.75, 0.5))]


def dbap(layout, p, mode, s, planar):
    L = np.array(layout, dtype=np.float64)
    p = np.array(p, dtype=np.float64)
    bary = L.mean(axis=0)
    if mode == "omni":
        axes = 2 if planar else 3
        a = np.sum((p[:axes] - bary[:axes]) ** 2)
        d2 = s[0] * a + (1 - s[0]) * np.sum((p[:axes] - L[:, :axes]) ** 2, axis=1)
    else:
        k = 1.0 - np.array(s, dtype=np.float64)
        d2 = np.sum((k * (p - L)) ** 2, axis=1)
    d2 = d2 + FLOOR
    g = 1.0 / np.sqrt(d2)
    g = g / math.sqrt(np.sum(1.0 / d2))
    if planar:
        hull = ConvexHull(L[:, :2])
        inside = np.all(hull.equations[:, :2] @ p[:2] + hull.equations[:, 2] <= 1e-9)
        if not inside:
            vertices = np.column_stack([L[hull.vertices, :2], np.zeros(len(hull.vertices))])
            nearest = vertices[np.argmin(np.sum((vertices - p) ** 2, axis=1))]
            c = np.linalg.norm(bary - nearest)
            f = np.linalg.norm(bary - p)
            g = g * (c + 1) / (f + 1)
    return g


def spcap(layout, p):
    phi = np.array([math.atan2(l[1], l[0]) for l in layout])
    theta = math.atan2(p[1], p[0])
    E = 0.5 * np.sum(1 + np.cos(phi[:, None] - phi[None, :]), axis=1)
    r = 0.5 * (1 + np.cos(phi - theta)) / E
    s = np.sum(r * r)
    if s == 0:
        return np.full(len(layout), 1 / math.sqrt(len(layout)))
    return r / math.sqrt(s)


def lowpass_db(freqs, fs=48000.0, f0=125.0, q=0.7):
    warped = 2 * fs * math.tan(math.pi * f0 / fs)
    b, a = signal.bilinear([warped * warped], [1.0, warped / q, warped * warped], fs)
    _, h = signal.freqz(b, a, worN=np.array(freqs, dtype=np.float64), fs=fs)
    return 20 * np.log10(np.abs(h))


def num(v):
    return "%.9g" % v


def main():
    lines = [
        "# Made by tools/make_panning_law_cases.py with numpy %s and scipy %s" % (np.__version__, scipy.__version__),
        "# layout <name> <n> then n lines x y z",
        "# <law> <layout> <mode> <s1> <s2> <s3> <px> <py> <pz> then the gains (law dbap2d, dbap3d or spcap)",
        "# lowpass <frequency Hz> <magnitude dB> (48 kHz, 125 Hz, Q 0.7)",
    ]
    sets = []
    for name, pts in layouts():
        pts = [tuple(f32(c) for c in pt) for pt in pts]
        sets.append((name, pts))
        lines.append("layout %s %d" % (name, len(pts)))
        lines += [" ".join(num(c) for c in pt) for pt in pts]
    for name, pts in sets:
        laws = ["dbap3d", "spcap"] + ([] if name == "dome" else ["dbap2d"])
        for law in laws:
            for p in positions():
                p = tuple(f32(c) for c in p)
                cases = [("omni", (0, 0, 0))] if law == "spcap" else spreads()
                for mode, s in cases:
                    s = tuple(f32(c) for c in s)
                    if law == "spcap":
                        if p[0] == 0 and p[1] == 0:
                            continue
                        g = spcap(pts, p)
                    else:
                        g = dbap(pts, p, mode, s, law == "dbap2d")
                    if not np.all(np.isfinite(g)):
                        sys.exit("non-finite reference gains for %s %s %s" % (law, name, p))
                    lines.append(" ".join([law, name, mode] + [num(c) for c in s] + [num(c) for c in p] +
                                          [num(c) for c in g]))
    freqs = [50.0, 125.0, 250.0, 1000.0]
    db = lowpass_db(freqs)
    expected = [-0.14, -3.10, -12.35, -36.15]
    for f, v, e in zip(freqs, db, expected):
        if abs(v - e) > 0.006:
            sys.exit("low-pass response at %g Hz is %.4f dB, not about %.2f dB" % (f, v, e))
        lines.append("lowpass %s %s" % (num(f), num(v)))
    with open(OUT, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
