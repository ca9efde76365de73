#!/usr/bin/python3
"""Writes the crosstalk-cancellation fixtures of libaurn/tests/transaural_ears_test.cpp into
libaurn/tests/data/transaural/: filter sets for every transaural architecture, each designed from
a known 2 x 2 acoustic matrix, and the matrices themselves, so that the tests can play a
canceller's output through the same matrix and look at what reaches the ears.

Acoustic matrices (H[ear][loudspeaker], 44100 Hz, FIR):
  kemar30     Debian's libmysofa1 /usr/share/libmysofa/default.sofa (MIT KEMAR, read as plain
              netCDF data, axes as in tools/make_kemar_table.py): loudspeakers at 30 degrees left
              and right on the 0 degree ring. Each of the four measured responses (the file is
              mirror-symmetric, so the pair is too) becomes the minimum-phase response of its
              third-octave smoothed magnitude, placed at its own onset (the first sample above 10%
              of the pair's peak; 2 samples of lead), 128 taps, the last 32 faded out (half Hann).
              The far ear's magnitude is capped at 0.85 of the near ear's (it rises above it in a
              pinna notch near 8.4 kHz, where no recursive canceller's loop could stay stable).
  kemar45x15  the same, loudspeakers at 45 degrees left and 15 degrees right (asymmetric).
  synth       Hi = 1, Hc = c (1 - p) z^-1 / (1 - p z^-1): a one-sample delay and a one-pole low-pass
              (c = 0.7, p = 0.6), cut to 128 taps; its loudspeakers stand at 60 degrees left and right.
  synth4      the same with a four-sample delay (the binaural set below, whose loop needs room).
  kemarfit30  the built-in binaural table's six-section cascades of the 30 degree points (grid 266
              and its mirror 326, libaurn/src/hrtf/AurnKemarTable.cpp) with a far-ear delay of 11
              samples: the binaural set below holds exactly these, so the canceller built from it
              is measured through the responses it reads.
  builtin30   the responses from which tools/make_kemar_transaural_table.py designed the built-in
              transaural set's 30 degree pair (minimum-phase, diffuse-field equalised, far ear
              delayed by the difference of the built-in delays), 1024 taps.

Sets (in the cancellers' filter layouts, "XCAR" positions, the loudspeaker positions in metres on
the unit circle; x right, y front):
  architecture 2-8, FIR: each network's filters as regularised inverses, 512 taps: 1/det and 1/Hi
      (with a modelling delay of 256 samples), the recursive loops' ratios z Hc/Hi (causal, no
      delay) and the least-squares canceller's whole inverse matrix, each a weighted least-squares
      FIR fit on an 8192-bin grid (equal weight per octave from 150 Hz to 10 kHz, 1e-3 outside:
      the weight is the regularisation); the path filters (Hi, Hc, their sums and differences)
      exact. Symmetric sets hold kemar30 and synth (one point per loudspeaker), asymmetric sets
      kemar30, kemar45x15 and synth (one point per pair); shorter filters are padded with zeros.
  architecture 2-8, six biquad sections (25 coefficients): the exact inverses of synth (its
      responses are low-order rational), the section roots found with numpy. A path that starts
      with the one-sample delay is written as (eps + z^-1) with eps = 2^-12, which moves the
      response by -72 dB. The feed-forward asymmetric set carries the delay in its point delays.
      Architecture 2 is also written as a 17-point coll file (synth at point 5, 60 degrees; every
      other point a plain pass-through that cancels nothing).
  binaural set (architecture 0, for the recursive canceller on biquads): kemarfit30 at 30 degrees,
      synth4 (as cascades) at 60 degrees, "XITD" the ITD in ms.
  cases.txt lists (set, subtype, matrix, loudspeaker positions) for the tests; matrices.txt holds
  the matrices' taps as single-precision values.

Every design is checked here through a model of its network (frequency responses from the stored
single-precision values; the recursive loops' decay over 32768 samples, or the poles of the
biquad loops): near ear within +/-0.25 dB of the input
and separation of at least 36 dB from 200 Hz to 8 kHz, or the script fails. The figures are
printed and written to provenance.txt.

Run with Debian's /usr/bin/python3 (python3-numpy, python3-scipy, python3-netcdf4, libmysofa1) from
the top of the source tree:
    /usr/bin/python3 tools/transaural_fixtures.py
The output depends only on the inputs: rerunning it reproduces every file byte for byte.
"""
import hashlib
import math
import os
import re
import struct
import subprocess
import sys

os.environ["OMP_NUM_THREADS"] = "1"
os.environ["OPENBLAS_NUM_THREADS"] = "1"

import netCDF4  # noqa: E402
import numpy as np  # noqa: E402
import scipy.signal  # noqa: E402

INPUT = "/usr/share/libmysofa/default.sofa"
PACKAGE = "libmysofa1"
EXPECTED_SHA256 = "2768ac841213a7ae11d1ea7fd0f25a69b39216102dc5dd913ea6ba0f0dc57e28"
OUTDIR = os.path.join("libaurn", "tests", "data", "transaural")
BINAURAL_TABLE = os.path.join("libaurn", "src", "hrtf", "AurnKemarTable.cpp")

RATE = 44100.0
NFFT = 8192
MATRIX_TAPS = 128
FADE = 32
FIR_TAPS = 512
MODEL_DELAY = 256          # samples of delay the inverses may use (not the loop ratios)
SECTIONS = 6
EPS = 2.0 ** -12
BAND = (200.0, 8000.0)
CHECK_GAIN_DB = 0.25
CHECK_SEPARATION_DB = 36.0
SYNTH_C, SYNTH_P = 0.7, 0.6
CAP = 0.85
FIT_DELAY = 11             # far-ear delay of kemarfit30, samples

F = np.fft.rfftfreq(NFFT, 1.0 / RATE)
W = 2.0 * np.pi * F / RATE
Z1 = np.exp(-1j * W)
INBAND = (F >= BAND[0]) & (F <= BAND[1])


def fail(message):
    sys.exit("transaural_fixtures: " + message)


def f32(values):
    return np.asarray(values, dtype=np.float32).astype(np.float64)


def position(azimuth_left):
    """Unit vector of a loudspeaker azimuth_left degrees to the left of the front (system axes)."""
    a = math.radians(azimuth_left)
    return (float(np.float32(-math.sin(a))), float(np.float32(math.cos(a))), 0.0)


# ---------------------------------------------------------------------------------------------
# Matrices


def read_sofa():
    with open(INPUT, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    if digest != EXPECTED_SHA256:
        fail("%s has SHA-256 %s, expected %s" % (INPUT, digest, EXPECTED_SHA256))
    version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", PACKAGE], capture_output=True,
                             text=True, check=True).stdout.strip()
    d = netCDF4.Dataset(INPUT, "r")
    ir = np.array(d["Data.IR"][:], dtype=np.float64)
    source = np.array(d["SourcePosition"][:], dtype=np.float64)
    d.close()
    if ir.shape != (710, 2, 512):
        fail("unexpected layout %s" % (ir.shape,))
    return ir, source, version, digest


def sofa_index(source, azimuth_left):
    for i in range(len(source)):
        if abs(source[i, 1]) < 1e-6 and abs((source[i, 0] - azimuth_left + 180.0) % 360.0 - 180.0) < 1e-4:
            return i
    fail("no measurement at azimuth %g" % azimuth_left)


def minimum_phase(magnitude):
    """Minimum-phase spectrum (NFFT/2+1 bins) with the given magnitude, by the folded cepstrum."""
    full = np.concatenate([magnitude, magnitude[-2:0:-1]])
    cepstrum = np.fft.ifft(np.log(np.maximum(full, 1e-8))).real
    fold = np.zeros(NFFT)
    fold[0] = cepstrum[0]
    fold[1:NFFT // 2] = 2.0 * cepstrum[1:NFFT // 2]
    fold[NFFT // 2] = cepstrum[NFFT // 2]
    return np.exp(np.fft.fft(fold))[:NFFT // 2 + 1]


def smooth(magnitude):
    """Third-octave smoothing (RMS over f 2^-1/6 .. f 2^1/6): the pinna notches filled in, so that
    short inverses reach the tests' accuracy up to 8 kHz."""
    power = np.concatenate([[0.0], np.cumsum(magnitude ** 2)])
    k = np.arange(len(magnitude))
    lo = np.clip(np.floor(k * 2.0 ** (-1.0 / 6.0)).astype(int), 0, len(magnitude) - 1)
    hi = np.clip(np.ceil(k * 2.0 ** (1.0 / 6.0)).astype(int), 0, len(magnitude) - 1)
    return np.sqrt((power[hi + 1] - power[lo]) / (hi + 1 - lo))


def sofa_matrix(ir, source, left_az, right_az):
    """H[ear][speaker]: each measured response, its magnitude third-octave smoothed, as a
    minimum-phase response after its own onset
    (the first sample above 10% of the pair's peak), 2 samples of lead, MATRIX_TAPS long; the
    far ear's magnitude capped at CAP times the near ear's."""
    l, r = sofa_index(source, left_az), sofa_index(source, -right_az % 360.0)
    h = np.array([[ir[l, 0], ir[r, 0]], [ir[l, 1], ir[r, 1]]])
    peak = np.max(np.abs(h))
    onsets = [[int(np.argmax(np.abs(h[e, s]) > 0.1 * peak)) for s in range(2)] for e in range(2)]
    first = min(min(o) for o in onsets)
    fade = 0.5 + 0.5 * np.cos(np.pi * (np.arange(FADE) + 1) / (FADE + 1))
    cut = np.zeros((2, 2, MATRIX_TAPS))
    mags = np.array([[smooth(np.abs(np.fft.rfft(h[e, s], NFFT))) for s in range(2)] for e in range(2)])
    # the far ear at most CAP of the near ear: the recursive networks' loops need |Hc / Hi| < 1
    mags[1, 0] = np.minimum(mags[1, 0], CAP * mags[0, 0])
    mags[0, 1] = np.minimum(mags[0, 1], CAP * mags[1, 1])
    for e in range(2):
        for s in range(2):
            hmin = np.fft.irfft(minimum_phase(mags[e, s]), NFFT)
            lead = 2 + onsets[e][s] - first
            cut[e, s, lead:] = hmin[:MATRIX_TAPS - lead]
            cut[e, s, -FADE:] *= fade
    return f32(cut), (l, r, first)


def synth_matrix(delay):
    n = np.arange(MATRIX_TAPS)
    hc = np.zeros(MATRIX_TAPS)
    hc[delay:] = SYNTH_C * (1.0 - SYNTH_P) * SYNTH_P ** n[:MATRIX_TAPS - delay]
    hi = np.zeros(MATRIX_TAPS)
    hi[0] = 1.0
    return f32(np.array([[hi, hc], [hc, hi]]))


def spectrum(taps):
    return np.fft.rfft(taps, NFFT)


def matrix_spectra(h):
    return np.array([[spectrum(h[e, s]) for s in range(2)] for e in range(2)])


# ---------------------------------------------------------------------------------------------
# Cascades in the 4N+1 layout: gain, then b1, b2, a1, a2 per section (b0 = a0 = 1)


def cascade_response(record, z1=Z1):
    h = np.full(len(z1), record[0], dtype=complex)
    for s in range((len(record) - 1) // 4):
        b1, b2, a1, a2 = record[1 + 4 * s: 5 + 4 * s]
        h *= (1.0 + b1 * z1 + b2 * z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1)
    return h


def cascade_impulse(record, n):
    x = np.zeros(n)
    x[0] = record[0]
    for s in range((len(record) - 1) // 4):
        b1, b2, a1, a2 = record[1 + 4 * s: 5 + 4 * s]
        x = scipy.signal.lfilter([1.0, b1, b2], [1.0, a1, a2], x)
    return x


def quadratics(poly):
    """A monic polynomial in z^-1 (coefficients from z^0) as second-order factors [c1, c2]."""
    poly = np.asarray(poly, dtype=float) / poly[0]
    roots = np.roots(poly)
    real = sorted([r.real for r in roots if abs(r.imag) < 1e-9])
    cplx = sorted([r for r in roots if r.imag >= 1e-9], key=lambda r: (r.real, r.imag))
    out = [[-2.0 * r.real, abs(r) ** 2] for r in cplx]
    while len(real) >= 2:
        a, b = real.pop(0), real.pop(0)
        out.append([-(a + b), a * b])
    if real:
        out.append([-real[0], 0.0])
    return out


def rational_record(gain, num, den):
    """Record of gain * num(z^-1) / den(z^-1) (both monic) in SECTIONS sections."""
    nq, dq = quadratics(num) if len(num) > 1 else [], quadratics(den) if len(den) > 1 else []
    if max(len(nq), len(dq)) > SECTIONS:
        fail("a rational filter needs more than %d sections" % SECTIONS)
    record = [gain]
    for s in range(SECTIONS):
        b = nq[s] if s < len(nq) else [0.0, 0.0]
        a = dq[s] if s < len(dq) else [0.0, 0.0]
        record.extend([b[0], b[1], a[0], a[1]])
    return f32(record)




def poly_mul(*polys):
    out = np.array([1.0])
    for p in polys:
        out = np.convolve(out, p)
    return out


# ---------------------------------------------------------------------------------------------
# FIR inverses


def design_weight():
    """1 from 150 Hz to 10 kHz, 1e-3 outside: the fit spends its taps on the band the tests read."""
    return np.where((F >= 150.0) & (F <= 10000.0), 1.0, 1e-3)


WEIGHT = np.sqrt(design_weight() * 1000.0 / np.maximum(F, 50.0))   # the same weight per octave
KERNEL = np.exp(-1j * np.outer(W, np.arange(FIR_TAPS)))   # e^{-j w k}, bins x taps


def fir_solve(columns, targets, weights=None):
    """Taps of the unknown FIRs (FIR_TAPS each) minimising the weighted error of
    sum_j columns[r][j](f) A_j(f) - targets[r](f) over every row r and bin f (least squares)."""
    unknowns = len(columns[0])
    rows = []
    rhs = []
    for r, (cols, target) in enumerate(zip(columns, targets)):
        weight = WEIGHT if weights is None else weights[r]
        block = np.concatenate([(weight * c)[:, None] * KERNEL for c in cols], axis=1)
        rows += [block.real, block.imag]
        rhs += [(weight * target).real, (weight * target).imag]
    a = np.vstack(rows)
    b = np.concatenate(rhs)
    ridge = 1e-6 * np.sqrt(np.mean(a * a)) * np.eye(a.shape[1])
    x = np.linalg.lstsq(np.vstack([a, ridge]), np.concatenate([b, np.zeros(a.shape[1])]), rcond=None)[0]
    return [f32(x[j * FIR_TAPS:(j + 1) * FIR_TAPS]) for j in range(unknowns)]


def fir_inverse(x, delay=MODEL_DELAY):
    """z^-delay / x."""
    return fir_solve([[x]], [Z1 ** delay])[0]


def fir_ratio(num, den):
    """z num / den, causal (the loop filters of the recursive networks), fitted to the ratio."""
    return fir_solve([[np.ones_like(den)]], [num / den / Z1])[0]


# ---------------------------------------------------------------------------------------------
# The networks: loudspeaker feeds for a unit input on each channel, as functions of frequency,
# C[speaker][input], from the filters' responses. Each returns (C, loop) where loop is a list of
# characteristic polynomials in z^-1 (their roots must lie inside the unit circle) or None.


def resp(f):
    """Frequency response of a stored filter: FIR taps or a 4N+1 record (tagged)."""
    kind, values = f
    return cascade_response(values) if kind == "iir" else spectrum(values)


def network(arch, filters, extra=None):
    """C[speaker][input] of a point's filters (list of (kind, values))."""
    r = [resp(f) for f in filters]
    one = np.ones_like(Z1)
    if arch == 2:    # shuffler symmetric: sqrt2 (A S + B D), sqrt2 (A S - B D)
        a, b = r
        s2 = math.sqrt(2.0)
        return np.array([[s2 * (a + b), s2 * (a - b)], [s2 * (a - b), s2 * (a + b)]])
    if arch == 3:    # shuffler asymmetric
        f0, f1, f2, f3, f4 = r
        return np.array([[f0 * (f1 + f3), f0 * (f3 - f1)], [f0 * (f4 - f2), f0 * (f4 + f2)]])
    if arch == 4:    # recursive symmetric: out = f1 in - f0 z^-1 J out
        f0, f1 = r
        k = f0 * Z1
        det = one - k * k
        return np.array([[f1 / det, -k * f1 / det], [-k * f1 / det, f1 / det]])
    if arch == 5:    # recursive asymmetric: a = inL - f3 z^-1 b, b = inR - f1 z^-1 a
        f0, f1, f2, f3 = r
        k3, k1 = f3 * Z1, f1 * Z1
        det = one - k1 * k3
        return np.array([[f0 / det, -f0 * k3 / det], [-f2 * k1 / det, f2 / det]])
    if arch == 6:    # feed-forward symmetric: filters of P (left) and Q (right)
        p, q = r[:3], r[3:]
        return np.array([[p[0] * q[1], -p[0] * q[2]], [-p[0] * p[2], p[0] * p[1]]])
    if arch == 7:    # feed-forward asymmetric (delays in samples in extra: on inR for outL, on inL for outR)
        f0, f1, f2, f3, f4 = r
        dl, dr = extra if extra else (0.0, 0.0)
        return np.array([[f0 * f4, -f0 * f2 * Z1 ** dl], [-f0 * f3 * Z1 ** dr, f0 * f1]])
    if arch == 8:    # least squares
        g0, g1, g2, g3 = r
        return np.array([[g0, g2], [g1, g3]])
    fail("no network %d" % arch)


def loop_polys(arch, filters):
    """Characteristic polynomials (z^-1) of the recursive networks, for the stability check."""
    def poly(f):
        kind, v = f
        if kind == "fir":
            return np.asarray(v), np.array([1.0])
        num, den = np.array([v[0]]), np.array([1.0])
        for s in range(SECTIONS):
            b1, b2, a1, a2 = v[1 + 4 * s: 5 + 4 * s]
            num, den = np.convolve(num, [1.0, b1, b2]), np.convolve(den, [1.0, a1, a2])
        return num, den

    if arch == 4:
        n, d = poly(filters[0])
        zn = np.concatenate([[0.0], n])     # z^-1 f0
        plus, minus = np.zeros(max(len(d), len(zn))), np.zeros(max(len(d), len(zn)))
        plus[:len(d)] += d
        plus[:len(zn)] += zn
        minus[:len(d)] += d
        minus[:len(zn)] -= zn
        return [plus, minus]
    if arch == 5:
        n1, d1 = poly(filters[1])
        n3, d3 = poly(filters[3])
        dd = np.convolve(d1, d3)
        nn = np.concatenate([[0.0, 0.0], np.convolve(n1, n3)])
        p = np.zeros(max(len(dd), len(nn)))
        p[:len(dd)] += dd
        p[:len(nn)] -= nn
        return [p]
    return []


def loop_decay(poly):
    """Largest magnitude of the last 4096 samples of 1 / poly's impulse response (32768 samples)
    against its peak: a decaying loop gives a tiny figure, an unstable one grows."""
    poly = np.trim_zeros(np.asarray(poly, dtype=float), "b")
    x = np.zeros(32768)
    x[0] = 1.0
    y = scipy.signal.lfilter([1.0], poly, x)
    return float(np.max(np.abs(y[-4096:])) / np.max(np.abs(y)))


def max_root(poly):
    poly = np.trim_zeros(np.asarray(poly, dtype=float), "b")
    if len(poly) < 2:
        return 0.0
    return float(np.max(np.abs(np.roots(poly))))


def ear_figures(hs, c):
    """(worst near-ear gain error dB, smallest separation dB) over the band of H C."""
    e = np.einsum("esf,sif->eif", hs, c)
    gain_err, sep = 0.0, 1e9
    for i in range(2):
        near = np.abs(e[i, i][INBAND])
        far = np.abs(e[1 - i, i][INBAND])
        gain_err = max(gain_err, float(np.max(np.abs(20.0 * np.log10(near)))))
        sep = min(sep, float(np.min(20.0 * np.log10(near / np.maximum(far, 1e-30)))))
    return gain_err, sep


# ---------------------------------------------------------------------------------------------
# Designs per architecture. Each returns the filters of one point (or two, symmetric) and the
# model's C.


def design_fir(arch, m):
    """FIR filters for matrix spectra m[ear][speaker]; symmetric kinds get (left point, right point)."""
    hll, hlr, hrl, hrr = m[0, 0], m[0, 1], m[1, 0], m[1, 1]
    det = hll * hrr - hlr * hrl
    fir = lambda x: ("fir", x)  # noqa: E731
    exact = lambda x: ("fir", f32(np.fft.irfft(x, NFFT)[:MATRIX_TAPS + 1]))  # noqa: E731
    if arch == 2:
        hi, hc = hll, hrl
        a = fir_inverse(2.0 * math.sqrt(2.0) * (hi + hc))
        b = fir_inverse(2.0 * math.sqrt(2.0) * (hi - hc))
        return [[fir(a), fir(b)], [fir(a), fir(b)]]
    if arch == 3:
        inv = fir_inverse(det)
        return [[fir(inv), exact((hrr + hlr) / 2), exact((hll + hrl) / 2), exact((hrr - hlr) / 2),
                 exact((hll - hrl) / 2)]]
    if arch == 4:
        hi, hc = hll, hrl
        return [[fir(fir_ratio(hc, hi)), fir(fir_inverse(hi))], [fir(fir_ratio(hc, hi)), fir(fir_inverse(hi))]]
    if arch == 5:
        return [[fir(fir_inverse(hll)), fir(fir_ratio(hrl, hll)), fir(fir_inverse(hrr)), fir(fir_ratio(hlr, hrr))]]
    if arch == 6:
        inv = fir_inverse(det)
        return [[fir(inv), exact(hll), exact(hrl)], [fir(inv), exact(hrr), exact(hlr)]]
    if arch == 7:
        inv = fir_inverse(det)
        return [[fir(inv), exact(hll), exact(hlr), exact(hrl), exact(hrr)]]
    if arch == 8:
        # the least-squares inverse of the whole matrix: for each input, the two feeds whose sum
        # through H is the input at its ear (delayed) and nothing at the other
        zero = np.zeros_like(Z1)
        g0, g1 = fir_solve([[m[0, 0], m[0, 1]], [m[1, 0], m[1, 1]]], [Z1 ** MODEL_DELAY, zero])
        g2, g3 = fir_solve([[m[0, 0], m[0, 1]], [m[1, 0], m[1, 1]]], [zero, Z1 ** MODEL_DELAY])
        return [[fir(g0), fir(g1), fir(g2), fir(g3)]]
    fail("no FIR design for %d" % arch)


def design_synth_iir(arch):
    """Exact six-section inverses for synth; (points, extra delays for architecture 7)."""
    g, p = SYNTH_C * (1.0 - SYNTH_P), SYNTH_P
    q = [1.0, -p]
    iir = lambda r: ("iir", r)  # noqa: E731
    s8 = 1.0 / (2.0 * math.sqrt(2.0))
    inv_det = rational_record(1.0, poly_mul(q, q), poly_mul([1.0, -(p + g)], [1.0, -(p - g)]))
    half_sum = rational_record(0.5, [1.0, g - p], q)
    half_diff = rational_record(0.5, [1.0, -(p + g)], q)
    loop = rational_record(g, [1.0], q)
    one = f32([1.0] + [0.0] * (4 * SECTIONS))
    # (eps + z^-1) G / q: the contralateral path with its delay, which a cascade cannot start with
    hc_eps = rational_record(g * EPS, [1.0, 1.0 / EPS], q)
    if arch == 2:
        a = rational_record(s8, q, [1.0, g - p])
        b = rational_record(s8, q, [1.0, -(p + g)])
        return [[iir(a), iir(b)], [iir(a), iir(b)]], None
    if arch == 3:
        return [[iir(inv_det), iir(half_sum), iir(half_sum), iir(half_diff), iir(half_diff)]], None
    if arch == 4:
        return [[iir(loop), iir(one)], [iir(loop), iir(one)]], None
    if arch == 5:
        return [[iir(one), iir(loop), iir(one), iir(loop)]], None
    if arch == 6:
        return [[iir(inv_det), iir(one), iir(hc_eps)], [iir(inv_det), iir(one), iir(hc_eps)]], None
    if arch == 7:
        return [[iir(inv_det), iir(one), iir(loop_free(g, p)), iir(loop_free(g, p)), iir(one)]], (1.0, 1.0)
    if arch == 8:
        den = poly_mul([1.0, -(p + g)], [1.0, -(p - g)])
        direct = rational_record(1.0, poly_mul(q, q), den)
        cross = rational_record(-g * EPS, poly_mul([1.0, 1.0 / EPS], q), den)
        return [[iir(direct), iir(cross), iir(cross), iir(direct)]], None
    fail("no biquad design for %d" % arch)


def loop_free(g, p):
    """G / (1 - p z^-1): the contralateral path without its delay."""
    return rational_record(g, [1.0], [1.0, -p])


# ---------------------------------------------------------------------------------------------
# Writers


def pad(n):
    return b"\0" * ((8 - n % 8) % 8)


def sdif_matrix(sig, dtype, rows, cols, data):
    return sig + struct.pack(">III", dtype, rows, cols) + data + pad(len(data))


def sdif_frame(sig, stream, matrices):
    body = b"".join(matrices)
    return sig + struct.pack(">IdII", 16 + len(body), 0.0, stream, len(matrices)) + body


def sdif_text(sig, text):
    data = text.encode() + b"\0"
    return sdif_frame(sig, 0, [sdif_matrix(sig, 0x0301, len(data), 1, data)])


def floats(values):
    return struct.pack(">%df" % len(values), *[float(v) for v in values])


TYPES = ("1MTD XCAR {x, y, z}\n1MTD XAED {Azimuth, Elevation, Distance}\n1MTD XITD {ITD}\n"
         "1MTD XIIR {Coefficients}\n1MTD XFIR {Coefficients}\n1MTD COND {Values}\n"
         "1FTD HRTF\n{\n  XCAR CartesianPosition;\n  XITD InterauralTimeDifference;\n"
         "  XIIR IIRFilters;\n  XFIR FIRFilters;\n}\n")

ARCH_NAMES = {0: "Binaural", 2: "BinauralToTransauralShufflerSymmetric", 3: "BinauralToTransauralShufflerAsymmetric",
              4: "BinauralToTransauralRecursiveSymmetric", 5: "BinauralToTransauralRecursiveAsymmetric",
              6: "BinauralToTransauralFeedForwardSymmetric", 7: "BinauralToTransauralFeedForwardAsymmetric",
              8: "BinauralToTransauralLeastSquares"}


def write_sdif(path, arch, fir, points, measurement):
    """points: list of (positions [(x,y,z)...], itd values or None, filters (lists of values))."""
    length = max(len(f) for point in points for f in point[2])
    infos = [("TableName", "HrtfInfos"), ("Author", "tools/transaural_fixtures.py"), ("Owner", "VELOM"),
             ("Subject", "transaural test fixture"), ("Generated", "tools/transaural_fixtures.py"),
             ("Copyright", "see libaurn/tests/data/transaural/provenance.txt"),
             ("SamplingRate", "44100"), ("DataType", ARCH_NAMES[arch]), ("FiltersType", "FIR" if fir else "BiquadCells"),
             ("NumChannels", str(len(points[0][2]))), ("NumPoints", str(len(points))),
             ("FiltersLength", str(length)), ("MeasurementSet", measurement), ("InterpolationSet", "none"),
             ("Symmetrization", "false"), ("SpatialInterpolation", "false")]
    out = b"SDIF" + struct.pack(">iII", 8, 3, 1)
    out += sdif_text(b"1NVT", "".join("%s\t%s\n" % kv for kv in infos))
    out += sdif_text(b"1TYP", TYPES)
    for k, (positions, itd, filters) in enumerate(points):
        mats = [sdif_matrix(b"XCAR", 4, len(positions), 3, floats([c for p in positions for c in p]))]
        if itd is not None:
            mats.append(sdif_matrix(b"XITD", 4, len(itd), 1, floats(itd)))
        flat = [v for f in filters for v in list(f) + [0.0] * (length - len(f))]
        mats.append(sdif_matrix(b"XFIR" if fir else b"XIIR", 4, len(filters), length, floats(flat)))
        out += sdif_frame(b"HRTF", k + 1, mats)
    with open(path, "wb") as f:
        f.write(out)
    return out


def write_coll(path, records):
    lines = ["%d, 0.000000 %s;" % (k + 1, " ".join("%.9f" % v for v in r)) for k, r in enumerate(records)]
    text = "".join(line + "\n" for line in lines)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return text.encode()


# ---------------------------------------------------------------------------------------------


def main():
    ir, source, version, digest = read_sofa()
    os.makedirs(OUTDIR, exist_ok=True)
    report, written = [], []

    matrices, where, info = {}, {}, {}
    matrices["kemar30"], info["kemar30"] = sofa_matrix(ir, source, 30.0, 30.0)
    matrices["kemar45x15"], info["kemar45x15"] = sofa_matrix(ir, source, 45.0, 15.0)
    matrices["synth"] = synth_matrix(1)
    matrices["synth4"] = synth_matrix(4)
    where["kemar30"] = (position(30.0), position(-30.0))
    where["kemar45x15"] = (position(45.0), position(-15.0))
    where["synth"] = (position(60.0), position(-60.0))
    where["synth4"] = (position(60.0), position(-60.0))
    spectra = {k: matrix_spectra(v) for k, v in matrices.items()}
    if np.max(np.abs(matrices["kemar30"][0, 0] - matrices["kemar30"][1, 1])) != 0.0 or \
            np.max(np.abs(matrices["kemar30"][0, 1] - matrices["kemar30"][1, 0])) != 0.0:
        fail("the 30 degree pair is not symmetric")

    cases = []

    def check(label, arch, matrix, filters_c, loops=()):
        gain_err, sep = ear_figures(spectra[matrix], filters_c)
        radius = max([loop_decay(p) for p in loops] + [0.0])
        report.append("%-34s %-11s gain %6.3f dB  separation %6.1f dB  loop tail %.1e"
                      % (label, matrix, gain_err, sep, radius))
        if gain_err > CHECK_GAIN_DB or sep < CHECK_SEPARATION_DB or radius > 1e-6:
            fail("%s on %s: gain error %.3f dB, separation %.1f dB, loop radius %.4f"
                 % (label, matrix, gain_err, sep, radius))

    symmetric = {2: 1, 4: 4, 6: 6}
    asymmetric = {3: 2, 5: 3, 7: 5, 8: 7}
    names = {2: "shuffler-sym", 3: "shuffler-asym", 4: "recursive-sym", 5: "recursive-asym",
             6: "feedforward-sym", 7: "feedforward-asym", 8: "least-squares"}

    for arch in range(2, 9):
        sym = arch in symmetric
        subtype = symmetric.get(arch, asymmetric.get(arch))
        # FIR sets
        points = []
        for matrix in (("kemar30", "synth") if sym else ("kemar30", "kemar45x15", "synth")):
            filters = design_fir(arch, spectra[matrix])
            left, right = where[matrix]
            if sym:
                c = network(arch, filters[0] + filters[1]) if arch == 6 else network(arch, filters[0])
                check("%s FIR" % names[arch], arch, matrix, c, loop_polys(arch, filters[0]))
                points.append(([left], None, [f[1] for f in filters[0]]))
                points.append(([right], None, [f[1] for f in filters[1]]))
            else:
                check("%s FIR" % names[arch], arch, matrix, network(arch, filters[0]), loop_polys(arch, filters[0]))
                points.append(([left, right], None, [f[1] for f in filters[0]]))
            cases.append((names[arch] + "-fir.b2t", subtype, matrix, left, right))
        name = names[arch] + "-fir.b2t"
        written.append((name, write_sdif(os.path.join(OUTDIR, name), arch, True, points,
                                         "MIT KEMAR (default.sofa) and a synthetic pair")))
        # biquad sets: synth
        filters, extra = design_synth_iir(arch)
        left, right = where["synth"]
        if arch == 6:
            c = network(arch, filters[0] + filters[1])
        else:
            c = network(arch, filters[0], extra)
        check("%s biquads" % names[arch], arch, "synth", c, loop_polys(arch, filters[0]))
        if sym:
            points = [([left], None, [f[1] for f in filters[0]]), ([right], None, [f[1] for f in filters[1]])]
        else:
            itd = None
            if arch == 7:
                # the point's delays d0 (on inL, for outR) and d1 (on inR, for outL), ms
                itd = [float(np.float32(-extra[1] * 1000.0 / RATE)), float(np.float32(extra[0] * 1000.0 / RATE))]
            points = [([left, right], itd, [f[1] for f in filters[0]])]
        name = names[arch] + "-iir.b2t"
        written.append((name, write_sdif(os.path.join(OUTDIR, name), arch, False, points, "synthetic pair")))
        cases.append((name, subtype, "synth", left, right))
        if arch == 2:
            # coll: 17 points 10 (e + 1) degrees to the left; synth at point 5, pass-through elsewhere
            passthrough = f32([1.0 / (2.0 * math.sqrt(2.0))] + [0.0] * (4 * SECTIONS))
            records = []
            for e in range(17):
                records += [filters[0][0][1], filters[0][1][1]] if e == 5 else [passthrough, passthrough]
            name = "transaural-synthetic-44100.coll"
            written.append((name, write_coll(os.path.join(OUTDIR, name), records)))
            cases.append((name, subtype, "synth", left, right))

    # Binaural set of the recursive canceller on biquads: kemarfit30 and synth4.
    with open(BINAURAL_TABLE, encoding="utf-8") as f:
        rows = re.findall(r"/\*\s*(\d+) \*/ ([^\n]*),\n", f.read())
    table = {int(k): f32([float(v) for v in row.split(",")]) for k, row in rows}
    ipsi, contra = table[266][1:], table[326][1:]
    g, p = SYNTH_C * (1.0 - SYNTH_P), SYNTH_P
    one = f32([1.0] + [0.0] * (4 * SECTIONS))
    low = loop_free(g, p)
    fit = lambda d: d * 1000.0 / RATE  # noqa: E731
    hrtf_points = [
        ([position(30.0)], [float(np.float32(-fit(FIT_DELAY)))], [ipsi, contra]),
        ([position(-30.0)], [float(np.float32(fit(FIT_DELAY)))], [contra, ipsi]),
        ([position(60.0)], [float(np.float32(-fit(4)))], [one, low]),
        ([position(-60.0)], [float(np.float32(fit(4)))], [low, one]),
    ]
    taps = 2048
    hi_t, hc_t = cascade_impulse(ipsi, taps), np.concatenate([np.zeros(FIT_DELAY), cascade_impulse(contra, taps - FIT_DELAY)])
    if abs(hi_t[-1]) > 1e-6 or abs(hc_t[-1]) > 1e-6:
        fail("the fitted responses do not decay within %d taps" % taps)
    matrices["kemarfit30"] = f32(np.array([[hi_t, hc_t], [hc_t, hi_t]]))
    where["kemarfit30"] = (position(30.0), position(-30.0))
    spectra["kemarfit30"] = matrix_spectra(matrices["kemarfit30"])
    for matrix, hi, hc, t in (("kemarfit30", ipsi, contra, FIT_DELAY), ("synth4", one, low, 4)):
        # sum S / (Hi + Hc z^-t), difference D / (Hi - Hc z^-t) (zeros of Hi inside: minimum phase)
        rh, rc = cascade_response(hi), cascade_response(hc) * Z1 ** t
        s, d = 1.0 / (rh + rc), 1.0 / (rh - rc)
        c = np.array([[s + d, s - d], [s - d, s + d]])   # the canceller's gain of 2 included
        e = np.einsum("esf,sif->eif", spectra[matrix], c) / 2.0
        gain_err = max(float(np.max(np.abs(20 * np.log10(np.abs(e[i, i][INBAND]))))) for i in range(2))
        sep = min(float(np.min(20 * np.log10(np.abs(e[i, i][INBAND]) / np.abs(e[1 - i, i][INBAND])))) for i in range(2))
        # loop poles: zeros of Hi +/- Hc z^-t (numerators over the common denominators)
        num_i, den_i = np.array([hi[0]]), np.array([1.0])
        num_c, den_c = np.array([hc[0]]), np.array([1.0])
        for sct in range(SECTIONS):
            num_i = np.convolve(num_i, [1.0, hi[1 + 4 * sct], hi[2 + 4 * sct]])
            den_i = np.convolve(den_i, [1.0, hi[3 + 4 * sct], hi[4 + 4 * sct]])
            num_c = np.convolve(num_c, [1.0, hc[1 + 4 * sct], hc[2 + 4 * sct]])
            den_c = np.convolve(den_c, [1.0, hc[3 + 4 * sct], hc[4 + 4 * sct]])
        a = np.convolve(num_i, den_c)
        b = np.concatenate([np.zeros(t), np.convolve(num_c, den_i)])
        n = max(len(a), len(b))
        a, b = np.pad(a, (0, n - len(a))), np.pad(b, (0, n - len(b)))
        radius = max(max_root(a + b), max_root(a - b), max_root(num_i))
        report.append("%-34s %-11s gain %6.3f dB  separation %6.1f dB  loop radius %.4f"
                      % ("recursive-biquads (gain 2 taken out)", matrix, gain_err, sep, radius))
        if gain_err > CHECK_GAIN_DB or sep < CHECK_SEPARATION_DB or radius >= 0.9995:
            fail("recursive biquads on %s: gain error %.3f dB, separation %.1f dB, loop radius %.4f"
                 % (matrix, gain_err, sep, radius))
        cases.append(("recursive-biquads.hrtf", 8, matrix, where[matrix][0], where[matrix][1]))
    name = "recursive-biquads.hrtf"
    written.append((name, write_sdif(os.path.join(OUTDIR, name), 0, False, hrtf_points,
                                     "built-in binaural table (KEMAR) and a synthetic pair")))

    # builtin30: the responses the built-in transaural set's 30 degree pair was designed from
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import make_kemar_table as kemar  # noqa: E402
    magnitude = np.abs(np.fft.rfft(ir[:, 0, :], kemar.NFFT, axis=1))
    equalised = magnitude / np.sqrt(np.mean(magnitude ** 2, axis=0))
    delays = {int(k): table[int(k)][0] for k, _ in rows}
    gpt, mpt = 262 + 2 * 2, 330 - 2 * 2
    bins = np.fft.rfftfreq(kemar.NFFT, 1.0 / kemar.SAMPLE_RATE)
    hi_s = kemar.minimum_phase(equalised[gpt])
    hc_s = kemar.minimum_phase(equalised[mpt]) * np.exp(-2j * np.pi * bins * (delays[mpt] - delays[gpt]) * 1e-3)
    hi_b, hc_b = np.fft.irfft(hi_s, kemar.NFFT)[:1024], np.fft.irfft(hc_s, kemar.NFFT)[:1024]
    band = (bins >= 500) & (bins <= 4000)
    for h, full in ((hi_b, hi_s), (hc_b, hc_s)):
        err = np.abs(np.fft.rfft(h, kemar.NFFT) - full)[band] / np.abs(full[band])
        if np.max(err) > 0.01:
            fail("builtin30 cut to 1024 taps moves the response by %.3g" % np.max(err))
    matrices["builtin30"] = f32(np.array([[hi_b, hc_b], [hc_b, hi_b]]))
    where["builtin30"] = (position(30.0), position(-30.0))

    # matrices.txt and cases.txt
    lines = ["# Acoustic matrices of the transaural fixtures (tools/transaural_fixtures.py): per matrix a",
             "# line \"matrix NAME TAPS\", then four lines LL LR RL RR (H[ear][loudspeaker], 44100 Hz),",
             "# single-precision values (7 digits), cut where every value falls below 1e-6 of the peak."]
    for name in ("kemar30", "kemar45x15", "synth", "synth4", "kemarfit30", "builtin30"):
        h = matrices[name]
        taps = len(h[0, 0])
        while taps > 1 and np.max(np.abs(h[:, :, taps - 1])) < 1e-6 * np.max(np.abs(h)):
            taps -= 1
        lines.append("matrix %s %d" % (name, taps))
        for e, s, label in ((0, 0, "LL"), (0, 1, "LR"), (1, 0, "RL"), (1, 1, "RR")):
            lines.append(label + " " + " ".join("%.7g" % v for v in h[e, s][:taps]))
    text = "\n".join(lines) + "\n"
    with open(os.path.join(OUTDIR, "matrices.txt"), "w", encoding="utf-8") as f:
        f.write(text)
    written.append(("matrices.txt", text.encode()))
    lines = ["# set subtype matrix left-x left-y left-z right-x right-y right-z (tools/transaural_fixtures.py)"]
    for name, subtype, matrix, left, right in cases:
        lines.append("%s %d %s %s %s" % (name, subtype, matrix, " ".join("%.9g" % v for v in left),
                                         " ".join("%.9g" % v for v in right)))
    text = "\n".join(lines) + "\n"
    with open(os.path.join(OUTDIR, "cases.txt"), "w", encoding="utf-8") as f:
        f.write(text)
    written.append(("cases.txt", text.encode()))

    prov = ["Transaural test fixtures, written by tools/transaural_fixtures.py (see its header for the designs).",
            "input: %s -> %s" % (INPUT, os.path.realpath(INPUT)),
            "package: %s %s" % (PACKAGE, version),
            "SHA-256: %s" % digest,
            "kemar30: measurements %d (left) and %d (right), first onset at sample %d" % info["kemar30"],
            "kemar45x15: measurements %d (left) and %d (right), first onset at sample %d" % info["kemar45x15"],
            "kemarfit30 and the binaural set: records 266 and 326 of %s" % BINAURAL_TABLE,
            "builtin30: grid points %d and %d as tools/make_kemar_transaural_table.py designs them" % (gpt, mpt),
            "The MIT KEMAR measurements: Bill Gardner and Keith Martin, \"HRTF Measurements of a KEMAR",
            "Dummy-Head Microphone\", MIT Media Lab Perceptual Computing Technical Report #280, 1994;",
            "terms in /usr/share/doc/libmysofa1/copyright.",
            "",
            "Modelled figures over %g-%g Hz: near ear gain error, smallest separation, and for the loops" % BAND,
            "the tail of their impulse response after 32768 samples against its peak (FIR sets) or",
            "their largest pole radius (the binaural set):"] + report + ["", "Files (SHA-256):"]
    prov += ["%s  %s" % (hashlib.sha256(data).hexdigest(), name) for name, data in written]
    with open(os.path.join(OUTDIR, "provenance.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(prov) + "\n")
    print("\n".join(report))
    print("wrote %d files to %s" % (len(written) + 1, OUTDIR))


if __name__ == "__main__":
    main()
