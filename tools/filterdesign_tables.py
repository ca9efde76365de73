#!/usr/bin/python3
"""Writes libvelomdsp/tests/filterdesign_tables.cpp: reference cases for the single-precision
filter designer (linear solving, eigenvalues, transmission zeros, zero-pole-gain to second-order
sections and digital Butterworth designs), computed by scipy in double precision.

Inputs are rounded to float32 before scipy sees them, so the references describe exactly the
values the toolkit is given. Floats are printed with 9 significant digits, doubles with 17.
The output depends only on the seeds below and the numpy/scipy versions named in its header.

Run with Debian's /usr/bin/python3 (python3-numpy, python3-scipy):
    /usr/bin/python3 tools/filterdesign_tables.py > libvelomdsp/tests/filterdesign_tables.cpp
"""
import sys

import numpy as np
import scipy
from scipy import linalg, signal

SOLVE_SEED = 2601
EIG_SEED = 2603
TZERO_SEED = 2604
ZPK_SEED = 2612
COMMAND = "/usr/bin/python3 tools/filterdesign_tables.py > libvelomdsp/tests/filterdesign_tables.cpp"

out = []
counter = [0]


def emit(line=""):
    out.append(line)


def f32(values):
    return np.asarray(values, dtype=np.float64).astype(np.float32)


def ftext(v):
    v = float(np.float32(v))
    if v != v or v in (float("inf"), float("-inf")):
        raise SystemExit("non-finite float in a table")
    return "%.9g" % v


def dtext(v):
    v = float(v)
    if v != v or v in (float("inf"), float("-inf")):
        raise SystemExit("non-finite double in a table")
    return "%.17g" % v


def array(kind, values):
    """Emits a static array and returns its name."""
    counter[0] += 1
    name = "a%d" % counter[0]
    values = list(np.ravel(values))
    if not values:
        values = [0]
    text = ", ".join(ftext(v) if kind == "float" else dtext(v) for v in values)
    emit("const %s %s[] = {%s};" % (kind, name, text))
    return name


def cstr(s):
    return '"%s"' % s


# ---------------------------------------------------------------------------------------------
# Linear solving
solve_rows = []
rng = np.random.default_rng(SOLVE_SEED)
for n in (1, 2, 3, 5, 8, 13, 20, 40):
    M = rng.standard_normal((n, n))
    spd = f32(M @ M.T + n * np.eye(n))
    spd = f32((spd + spd.T) / 2)  # exactly symmetric after rounding
    general = f32(rng.standard_normal((n, n)) + np.diag(rng.uniform(0.5, 2.0, n)))
    for kind, A in (("spd", spd), ("general", general)):
        B = f32(rng.standard_normal((n, 2)))
        A64 = A.astype(np.float64)
        X = linalg.solve(A64, B.astype(np.float64))
        inv = linalg.inv(A64)
        solve_rows.append((kind, A, B, X, inv, np.linalg.cond(A64)))
for (m, n) in ((2, 1), (3, 2), (6, 3), (10, 4), (20, 8), (40, 13)):
    A = f32(rng.standard_normal((m, n)))
    B = f32(rng.standard_normal((m, 2)))
    X = linalg.lstsq(A.astype(np.float64), B.astype(np.float64))[0]
    solve_rows.append(("tall", A, B, X, None, np.linalg.cond(A.astype(np.float64))))
for n in (3, 4, 5, 6):
    A = f32(linalg.hilbert(n))
    B = f32(np.ones((n, 1)))
    A64 = A.astype(np.float64)
    solve_rows.append(("hilbert", A, B, linalg.solve(A64, B.astype(np.float64)), linalg.inv(A64),
                       np.linalg.cond(A64)))

# ---------------------------------------------------------------------------------------------
# Eigenvalues
def eig_condition(A, B=None):
    w, vl, vr = linalg.eig(A, B, left=True, right=True)
    conds = []
    for i in range(len(w)):
        x = vr[:, i] / np.linalg.norm(vr[:, i])
        y = vl[:, i] / np.linalg.norm(vl[:, i])
        s = abs(np.vdot(y, x))
        conds.append(1.0 / s if s > 0 else 1e30)
    return w, np.array(conds)


eig_rows = []
rng = np.random.default_rng(EIG_SEED)
for n in (1, 3, 6):
    A = f32(np.diag(rng.uniform(-3, 3, n)))
    w = np.diag(A).astype(np.float64)
    eig_rows.append(("diagonal", A, None, w.astype(complex), np.ones(n)))
for n in (2, 5, 10, 20):
    M = rng.standard_normal((n, n))
    A = f32((M + M.T) / 2)
    A = f32((A.astype(np.float64) + A.astype(np.float64).T) / 2)
    w, c = eig_condition(A.astype(np.float64))
    eig_rows.append(("symmetric", A, None, w, c))
for n in (3, 6, 12):
    A = f32(np.triu(rng.standard_normal((n, n)), -1))
    w, c = eig_condition(A.astype(np.float64))
    eig_rows.append(("hessenberg", A, None, w, c))
for pairs in (1, 2, 3, 5):
    roots = []
    for _ in range(pairs):
        r = rng.uniform(0.3, 1.0)
        t = rng.uniform(0.2, 2.9)
        roots += [r * np.exp(1j * t), r * np.exp(-1j * t)]
    coeffs = np.real(np.poly(roots))
    n = len(coeffs) - 1
    A = np.zeros((n, n))
    A[0, :] = -coeffs[1:]
    A[1:, :-1] = np.eye(n - 1)
    A = f32(A)
    w, c = eig_condition(A.astype(np.float64))
    eig_rows.append(("companion", A, None, w, c))
for n in (2, 3, 5, 8, 13, 20, 40):
    A = f32(rng.standard_normal((n, n)))
    w, c = eig_condition(A.astype(np.float64))
    eig_rows.append(("random", A, None, w, c))
for n in (2, 3, 5, 8):
    A = f32(rng.standard_normal((n, n)))
    B = f32(rng.standard_normal((n, n)) + 3 * np.eye(n))
    w, c = eig_condition(A.astype(np.float64), B.astype(np.float64))
    eig_rows.append(("pencil", A, B, w, c))

# ---------------------------------------------------------------------------------------------
# Transmission zeros: systems built from chosen zeros and poles, made dense by an orthogonal
# similarity.
tzero_rows = []
rng = np.random.default_rng(TZERO_SEED)


def conj_closed(count, rmin, rmax, left):
    roots = []
    while len(roots) < count:
        if count - len(roots) >= 2 and rng.uniform() < 0.6:
            re = rng.uniform(rmin, rmax)
            im = rng.uniform(0.2, 1.5)
            roots += [complex(re, im), complex(re, -im)]
        else:
            roots.append(complex(rng.uniform(rmin, rmax), 0.0))
    return roots


for n in range(1, 9):
    for reldeg in (0, 1, 2, 3):
        if reldeg > n:
            continue
        poles = conj_closed(n, -3.0, -0.3, True)
        zeros = conj_closed(n - reldeg, -2.0, 2.0, False)
        k = rng.uniform(0.5, 2.0) * (1 if rng.uniform() < 0.5 else -1)
        A0, B0, C0, D0 = signal.zpk2ss(zeros, poles, k)
        Q, _ = np.linalg.qr(rng.standard_normal((n, n)))
        A = f32(Q.T @ A0 @ Q)
        B = f32(Q.T @ B0)
        C = f32(C0 @ Q)
        D = float(np.float32(D0[0, 0] if np.ndim(D0) else D0))
        num, den = signal.ss2tf(A.astype(np.float64), B.astype(np.float64), C.astype(np.float64),
                                np.array([[D]]))
        num = np.asarray(num[0], dtype=np.float64)
        scale = np.max(np.abs(num))
        # The leading reldeg coefficients vanish up to the rounding of the system to float.
        if reldeg > 0 and np.max(np.abs(num[:reldeg])) > 1e-4 * scale:
            raise SystemExit("transmission-zero case with an unexpected numerator degree")
        num = num[reldeg:]
        z = np.roots(num) if len(num) > 1 else np.array([], dtype=complex)
        tzero_rows.append((n, reldeg, A, B, C, D, z, num[0]))

# ---------------------------------------------------------------------------------------------
# Zero-pole-gain to sections: conjugate-closed sets inside the unit circle
zpk_rows = []
rng = np.random.default_rng(ZPK_SEED)
W = np.linspace(0.0, np.pi, 33)[1:-1]


def digital_roots(count, radius):
    roots = []
    while len(roots) < count:
        if count - len(roots) >= 2 and rng.uniform() < 0.7:
            r = rng.uniform(0.2, radius)
            t = rng.uniform(0.1, 3.0)
            roots += [r * np.exp(-1j * t), r * np.exp(1j * t)]
        else:
            roots.append(complex(rng.uniform(-radius, radius), 0.0))
    return roots


for (nz, np_) in ((0, 1), (1, 1), (0, 2), (2, 2), (1, 3), (3, 3), (2, 4), (4, 4), (5, 6), (6, 6),
                  (7, 8), (8, 8), (3, 9), (10, 10)):
    zeros = digital_roots(nz, 1.2)
    poles = digital_roots(np_, 0.97)
    z = np.array(zeros, dtype=complex)
    p = np.array(poles, dtype=complex)
    z = f32(z.real) + 1j * f32(z.imag)
    p = f32(p.real) + 1j * f32(p.imag)
    k = float(np.float32(rng.uniform(0.1, 2.0)))
    sos = signal.zpk2sos(z, p, k)
    _, h = signal.sosfreqz(sos, worN=W)
    zpk_rows.append((z, p, k, np.abs(h)))

# ---------------------------------------------------------------------------------------------
# Butterworth designs
TYPES = ("lowpass", "highpass", "bandpass", "bandstop")
butter_rows = []


def clamp(f, fs):
    return min(min(max(f, 10.0), 22050.0), float(np.float32(0.45) * np.float32(fs)))


for t, name in enumerate(TYPES):
    for fs in (44100.0, 48000.0):
        if t < 2:
            corners = [(f, 0.0) for f in (10.0, 100.0, 1000.0, 10000.0)]
        else:
            corners = [(100.0, 1000.0), (1000.0, 2000.0), (5000.0, 15000.0)]
        for (f1, f2) in corners:
            for order in range(1, 11):
                wn = f1 if t < 2 else [f1, f2]
                z, p, k = signal.butter(order, wn, name, fs=fs, output="zpk")
                sos = signal.butter(order, wn, name, fs=fs, output="sos")
                lo = 5.0
                hi = 0.49 * fs
                freqs = np.geomspace(lo, hi, 24)
                _, h = signal.sosfreqz(sos, worN=freqs, fs=fs)
                db = 20 * np.log10(np.maximum(np.abs(h), 1e-300))
                # What rounding scipy's own rows to float does.
                sos32 = sos.astype(np.float32).astype(np.float64)
                _, h32 = signal.sosfreqz(sos32, worN=freqs, fs=fs)
                db32 = 20 * np.log10(np.maximum(np.abs(h32), 1e-300))
                mask = db > -60
                ddev = float(np.max(np.abs(db32[mask] - db[mask]))) if np.any(mask) else 0.0
                p32 = np.concatenate([np.roots(row[3:]) for row in sos32])
                pdev = 0.0
                for q in p32:
                    pdev = max(pdev, float(np.min(np.abs(p - q))))
                butter_rows.append((t, order, f1, f2, fs, z, p, k, freqs, db, pdev, ddev))

# ---------------------------------------------------------------------------------------------
emit("// Made by tools/filterdesign_tables.py (numpy %s, scipy %s); seeds: solve %d, eig %d,"
     % (np.__version__, scipy.__version__, SOLVE_SEED, EIG_SEED))
emit("// tzero %d, zpk %d. Regenerate: %s" % (TZERO_SEED, ZPK_SEED, COMMAND))
emit("// scipy.linalg solve/inv/lstsq/eig, scipy.signal ss2tf/zpk2sos/butter in double precision on")
emit("// inputs rounded to float32. Floats with 9 significant digits, doubles with 17.")
emit('#include "filterdesign_tables.h"')
emit()
emit("namespace filterdesign_tables")
emit("{")
emit("namespace")
emit("{")
solve_text = []
for (kind, A, B, X, inv, cond) in solve_rows:
    a = array("float", A)
    b = array("float", B)
    x = array("double", X)
    i = array("double", inv) if inv is not None else "nullptr"
    solve_text.append("    {%s, %d, %d, %d, %s, %s, %s, %s, %s}," % (cstr(kind), A.shape[0], A.shape[1], B.shape[1],
                                                                  a, b, x, i, dtext(cond)))
eig_text = []
for (kind, A, B, w, c) in eig_rows:
    a = array("float", A)
    b = array("float", B) if B is not None else "nullptr"
    re = array("double", np.real(w))
    im = array("double", np.imag(w))
    cc = array("double", c)
    eig_text.append("    {%s, %d, %s, %s, %s, %s, %s}," % (cstr(kind), A.shape[0], a, b, re, im, cc))
tzero_text = []
for (n, reldeg, A, B, C, D, z, g) in tzero_rows:
    a = array("float", A)
    b = array("float", B)
    c = array("float", C)
    zr = array("double", np.real(z))
    zi = array("double", np.imag(z))
    tzero_text.append("    {%d, %d, %s, %s, %s, %s, %d, %s, %s, %s}," % (n, reldeg, a, b, c, ftext(D), len(z), zr, zi,
                                                                       dtext(g)))
zpk_text = []
wname = array("double", W)
for (z, p, k, mag) in zpk_rows:
    zr = array("float", np.real(z))
    zi = array("float", np.imag(z))
    pr = array("float", np.real(p))
    pi = array("float", np.imag(p))
    m = array("double", mag)
    zpk_text.append("    {%d, %d, %s, %s, %s, %s, %s, %d, %s, %s}," % (len(z), len(p), zr, zi, pr, pi, ftext(k), len(W),
                                                                       wname, m))
butter_text = []
for (t, order, f1, f2, fs, z, p, k, freqs, db, pdev, ddev) in butter_rows:
    zr = array("double", np.real(z))
    zi = array("double", np.imag(z))
    pr = array("double", np.real(p))
    pi = array("double", np.imag(p))
    fr = array("double", freqs)
    d = array("double", db)
    butter_text.append("    {%d, %d, %s, %s, %s, %d, %s, %s, %s, %s, %s, %d, %s, %s, %s, %s}," % (
        t, order, ftext(f1), ftext(f2), ftext(fs), len(p), zr, zi, pr, pi, dtext(k), len(freqs), fr, d, dtext(pdev),
        dtext(ddev)))
emit("} // namespace")
emit()
for name, rows, struct in (("kSolveCases", solve_text, "SolveCase"), ("kEigCases", eig_text, "EigCase"),
                           ("kTzeroCases", tzero_text, "TzeroCase"), ("kZpkCases", zpk_text, "ZpkCase"),
                           ("kButterCases", butter_text, "ButterCase")):
    emit("const %s %s[] = {" % (struct, name))
    out.extend(rows)
    emit("};")
    emit("const int kNum%s = %d;" % (name[1:], len(rows)))
    emit()
emit("} // namespace filterdesign_tables")
sys.stdout.write("\n".join(out) + "\n")
