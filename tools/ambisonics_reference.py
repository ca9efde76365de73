#!/usr/bin/python3
"""Writes libaurn/tests/data/ambisonics_reference.txt: reference values for the Ambisonics
encoders, decoding matrices, order weights, near-field compensation filters and the distance
high-passes, computed here with numpy and scipy alone (no value comes from the library).

Inputs: none but the formulas below (no data file is read).
- Encoding gains: real harmonics from scipy.special.sph_harm (Condon-Shortley phase removed),
  N3D = sqrt(4 pi) times the orthonormal harmonic, SN3D = N3D / sqrt(2n + 1), ACN order; 2-D:
  channel 0 = 1, then sin(n phi) (degree -n) and cos(n phi) (degree +n), SN2D factor 1 and N2D
  factor sqrt(2). Azimuth phi = atan2(y, x) (x right, y front), colatitude from z.
- Decoding matrices: Y (K x L, SN3D, SN2D, N3D or N2D), pinv(Y, rcond=1e-5)^T,
  20 log10(s1 / smallest s > 1e-5 s1), both counts, det(Y Y^T / L); projection and energy
  preserving from the orthonormal Yo = C Y (C = diag(sqrt(2n + 1)) from SN3D, diag(1, sqrt(2), ...)
  from SN2D, I from N3D and N2D): g_P C Yo / L and g_E C U V^T (U S V^T = Yo, numpy.linalg.svd),
  g_P = sqrt(mean(c^-4)), g_E = sqrt(mean(c^-2)) (the level of the matrices built from Y itself).
- Weights: in-phase from scipy.special.factorial (exact), max-rE 3-D from the largest root of
  P_(N+1) (scipy.special.roots_legendre), rounded to float32.
- NFC: |F_n(w, r) / F_n(w, R)| in dB with F_n(w, d) = sum_k (n+k)! / ((n-k)! k!) (c / (2 j w d))^k,
  c = 343.2 m/s, at w = 2 fs tan(pi f / fs) (the bilinear transform at 2 fs).
- High-pass: |H| in dB of scipy.signal.butter(n, fc, 'high', fs=fs, output='sos').
Positions are rounded to float32 first and written with 9 significant digits.

Run from the top of the source tree with Debian's python3 (python3-numpy, python3-scipy):
    /usr/bin/python3 tools/ambisonics_reference.py
The output depends on nothing but this script: rerunning it reproduces the file byte for byte.
"""
import math

import numpy as np
from scipy import signal, special

OUT = "libaurn/tests/data/ambisonics_reference.txt"
C = 343.2


def f32(v):
    return float(np.float32(v))


def fmt(v):
    return "%.9g" % v


def real_sh(n, m, az, col):
    y = special.sph_harm(abs(m), n, az, col) * (-1) ** abs(m)  # remove Condon-Shortley
    if m > 0:
        return math.sqrt(2) * y.real
    if m < 0:
        return math.sqrt(2) * y.imag
    return y.real


def enc3(order, p, norm):
    x, y, z = p
    az = math.atan2(y, x)
    d = math.sqrt(x * x + y * y + z * z)
    col = math.pi / 2 - (math.asin(z / d) if d > 0 else 0.0)
    out = []
    for n in range(order + 1):
        for m in range(-n, n + 1):
            v = math.sqrt(4 * math.pi) * real_sh(n, m, az, col)
            if norm == "SN3D":
                v /= math.sqrt(2 * n + 1)
            out.append(v)
    return out


def enc2(order, p, norm):
    az = math.atan2(p[1], p[0])
    out = [1.0]
    k = 1.0 if norm == "SN2D" else math.sqrt(2)
    for n in range(1, order + 1):
        out += [k * math.sin(n * az), k * math.cos(n * az)]
    return out


def directions(count, seed):
    rng = np.random.default_rng(seed)
    pts = []
    for _ in range(count):
        v = rng.normal(size=3)
        v /= np.linalg.norm(v)
        r = rng.uniform(0.5, 3.0)
        pts.append(tuple(f32(c * r) for c in v))
    return pts


def horizontal(count, seed):
    rng = np.random.default_rng(seed)
    return [(f32(math.cos(a)), f32(math.sin(a)), 0.0) for a in rng.uniform(-math.pi, math.pi, count)]


def unit(p):
    return tuple(f32(c) for c in np.asarray(p, dtype=float) / np.linalg.norm(p))


def layouts():
    g = (1 + math.sqrt(5)) / 2
    octa = [(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)]
    cube = [(sx, sy, sz) for sx in (-1, 1) for sy in (-1, 1) for sz in (-1, 1)]
    ico = []
    for a in (-1, 1):
        for b in (-g, g):
            ico += [(0, a, b), (a, b, 0), (b, 0, a)]
    dode = list(cube)
    for a in (-1, 1):
        for b in (-1 / g, 1 / g):
            dode += [(0, b * 1, a * g), (b, a * g, 0), (a * g, 0, b)]

    def ring(n, z=0.0):
        return [(math.sin(2 * math.pi * i / n), math.cos(2 * math.pi * i / n), z) for i in range(n)]

    five = [(math.sin(math.radians(a)), math.cos(math.radians(a)), 0) for a in (-30, 30, 0, -110, 110)]
    seven1 = [(math.sin(math.radians(a)), math.cos(math.radians(a)), 0) for a in (-30, 30, 0, -90, 90, -150, 150)]
    dome = ring(8) + [(0.7 * x, 0.7 * y, 0.7) for (x, y, _) in ring(5)] + [(0.1, 0.05, 1.0)]
    return [
        ("square", 2, 1, ring(4)), ("octagon", 2, 3, ring(8)), ("hexagon3", 2, 2, ring(6)),
        ("five0", 2, 2, five), ("sevenone", 2, 3, seven1), ("few2d", 2, 3, ring(5)),
        ("octahedron", 3, 1, octa), ("cube", 3, 1, cube), ("icosahedron", 3, 2, ico),
        ("dodecahedron", 3, 3, dode), ("dome", 3, 2, dome), ("few3d", 3, 3, octa),
    ]


def to_orthonormal(dim, order, norm):
    """c_k: channel k of the normalisation times c_k is its N3D (N2D) value."""
    if norm in ("N3D", "N2D"):
        return np.ones((order + 1) ** 2 if dim == 3 else 2 * order + 1)
    if dim == 2:
        return np.array([1.0] + [math.sqrt(2)] * (2 * order))
    return np.array([math.sqrt(2 * n + 1) for n in range(order + 1) for _ in range(2 * n + 1)])


def decoding(dim, order, pts, norm):
    Y = np.array([(enc2 if dim == 2 else enc3)(order, p, norm) for p in pts]).T
    K, L = Y.shape
    s = np.linalg.svd(Y, compute_uv=False)
    t = s[0] * 1e-5
    sig = s[s > t]
    cond = 20 * math.log10(max(s[0] / sig.min(), 2.220446049250313e-16))
    pinv = np.linalg.pinv(Y, rcond=1e-5).T
    # Projection and energy preserving from the orthonormal harmonics Yo = C Y, the channels
    # converted by C, at the level those built from Y had on a regular layout (basic weighting):
    # diffuse-field energy sum c^-2p over sum 1, p = 2 for projection, 1 for energy preserving.
    c = to_orthonormal(dim, order, norm)
    Yo = c[:, None] * Y
    A = Yo.T if K < L else Yo
    U, _, Vt = np.linalg.svd(A, full_matrices=False)
    ep = U @ Vt
    if K < L:
        ep = ep.T
    g_proj = math.sqrt(np.sum(c ** -4.0) / K)
    g_ep = math.sqrt(np.sum(c ** -2.0) / K)
    proj = g_proj * c[:, None] * Yo / L
    ep = g_ep * c[:, None] * ep
    det = np.linalg.det(Y @ Y.T / L)
    return proj, pinv, ep, cond, len(s), len(sig), det


def nfc_db(n, f, fs, r, R):
    w = 2 * fs * math.tan(math.pi * f / fs)

    def F(d):
        return sum(math.factorial(n + k) / (math.factorial(n - k) * math.factorial(k)) * (C / (2j * w * d)) ** k
                   for k in range(n + 1))

    return 20 * math.log10(abs(F(r) / F(R)))


def main():
    lines = ["# Ambisonics reference values: tools/ambisonics_reference.py (numpy, scipy)."]
    # Encoding gains.
    for order in list(range(1, 8)) + [20, 21]:
        pts = directions(40 if order <= 7 else 6, 100 + order)
        pts[0] = (0.0, 0.0, 0.0) if order == 1 else pts[0]
        for norm in ("SN3D", "N3D"):
            for p in pts:
                g = enc3(order, p if p != (0.0, 0.0, 0.0) else (1.0, 0.0, 0.0), norm)
                lines.append("enc3 %s %d %s %s" % (norm, order, " ".join(fmt(c) for c in p), " ".join(fmt(v) for v in g)))
    for order in list(range(1, 8)) + [25, 26]:
        pts = horizontal(40 if order <= 7 else 8, 200 + order)
        for norm in ("SN2D", "N2D"):
            for p in pts:
                g = enc2(order, p, norm)
                lines.append("enc2 %s %d %s %s" % (norm, order, " ".join(fmt(c) for c in p), " ".join(fmt(v) for v in g)))
    # Decoding matrices.
    for name, dim, order, raw in layouts():
        pts = [unit(p) for p in raw]
        for norm in (("SN2D", "N2D") if dim == 2 else ("SN3D", "N3D")):
            proj, pinv, ep, cond, total, sig, det = decoding(dim, order, pts, norm)
            head = "dec %s %d %d %s %d %s" % (name, dim, order, norm, len(pts), " ".join(fmt(c) for p in pts for c in p))
            lines.append(head)
            lines.append("figures %s %d %d %s" % (fmt(cond), total, sig, "%.12g" % det))
            for label, M in (("proj", proj), ("pinv", pinv), ("ep", ep)):
                lines.append("%s %s" % (label, " ".join("%.12g" % v for v in M.ravel())))
    # Weights.
    for N in range(1, 21):
        g3 = [1.0] + [float(special.factorial(N, exact=True) * special.factorial(N + 1, exact=True)
                            / (special.factorial(N + m + 1, exact=True) * special.factorial(N - m, exact=True)))
                      for m in range(1, N + 1)]
        g2 = [1.0] + [float(special.factorial(N, exact=True) ** 2
                            / (special.factorial(N + m, exact=True) * special.factorial(N - m, exact=True)))
                      for m in range(1, N + 1)]
        lines.append("inphase %d %s" % (N, " ".join(fmt(v) for v in g3)))
        lines.append("inphase2d %d %s" % (N, " ".join(fmt(v) for v in g2)))
    for N in range(1, 16):
        x, _ = special.roots_legendre(N + 1)
        lines.append("maxreroot %d %s" % (N, fmt(f32(max(x)))))
    # Near-field compensation filters.
    freqs = [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000]
    for fs in (44100, 48000, 96000):
        fl = freqs + [0.45 * fs]
        lines.append("nfcfreqs %d %s" % (fs, " ".join(fmt(f) for f in fl)))
        for n in range(1, 11):
            for r in (0.2, 0.5, 1.0, 2.0, 10.0):
                for R in (0.5, 1.0, 3.0):
                    lines.append("nfc %d %d %s %s %s" % (fs, n, fmt(r), fmt(R), " ".join(fmt(nfc_db(n, f, fs, r, R)) for f in fl)))
    # Distance high-passes (3-D corner, 1 m and 0.5 m).
    for fs in (44100, 48000, 96000):
        for n in (1, 2, 3, 5):
            for d in (0.5, 1.0):
                fc = f32((1.048 * n + 0.746) * 343.2 / (2 * math.pi * d))
                sos = signal.butter(n, fc, "high", fs=fs, output="sos")
                fl = [fc / 4, fc / 2, fc, 2 * fc, 4 * fc]
                _, h = signal.sosfreqz(sos, worN=fl, fs=fs)
                lines.append("hp %d %d %s %s %s" % (fs, n, fmt(d), fmt(fc), " ".join(
                    "%s:%s" % (fmt(f), fmt(20 * math.log10(abs(v)))) for f, v in zip(fl, h))))
    with open(OUT, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
