#!/usr/bin/python3
"""Writes libaurn/src/hrtf/AurnKemarTable.cpp: the built-in binaural set, 710 records of 26 floats
(the left ear's delay in milliseconds, then the left ear's filter as a six-section biquad cascade
in the 4n+1 exchange layout: overall gain, then b1/b0, b2/b0, a1/a0, a2/a0 per section).

Input: the MIT KEMAR measurements (normal pinna) as Debian's libmysofa1 ships them,
/usr/share/libmysofa/default.sofa, read as plain netCDF data with python3-netcdf4 (no SOFA library).
It is SimpleFreeFieldHRIR with 710 measurements of 2 receivers (receiver 0 the left ear) of 512
taps at 44100 Hz; measurement g is grid point g of the 14-ring full-sphere grid, in the same order.

Per grid point:
  1. The left ear's magnitude (8192-point FFT) divided by the diffuse-field average, the RMS over
     all 710 directions at each frequency.
  2. A minimum-phase response with that magnitude (folded real cepstrum), fitted with a 12th-order
     IIR filter by Steiglitz-McBride iterations on a log-spaced grid (80 Hz-20 kHz), then refined
     by a least-squares fit of the log magnitude on that grid, with a penalty wherever the gain
     from DC to Nyquist rises above the equalised measurement's own peak + FIT_HEADROOM_DB (left
     alone, the band above the grid can boost by 40 dB). Every section's poles are kept within
     radius FIT_POLE_RADIUS (so that they stay within MAX_POLE_RADIUS once rounded to single
     precision) and its zeros within MAX_ZERO_RADIUS, so the cascade is stable and minimum phase.
     Sections are ordered by the angle of their poles.
  3. Delays: the interaural time difference (left delay minus right delay, ms) from the peak of
     the cross-correlation of the two ears' responses low-passed below 1.5 kHz (computed from the
     spectra, at any lag); made antisymmetric, (I(g) - I(mirror g)) / 2. The minimum-phase
     filters placed after the delays add low-frequency delays of their own, different between the
     ears: the rendered pair's ITD is the stored one plus the ITD of the two filters alone, so
     that is taken off. Stored as value 0 = 1 + D/2 clamped to [0.638, 1.362].
Three records are then replaced by fixed values (SPLICES): record 260 whole, the delay and the
gain of record 314 and the delay of record 278.

The script fails loudly when the input is not the expected file, when a position differs from the
grid, when the fits exceed the limits, when a stored section has a pole or a zero out of bounds,
when a stored filter peaks more than PEAK_LIMIT_DB above its measurement's peak anywhere from DC
to Nyquist, or when a rendered pair's ITD misses the measured one by more than LIMIT_ITD_MS.

It also writes libaurn/tests/data/kemar_reference.txt, the measurements' side of the table's
tests: per record the equalised measurement's peak gain and the measured ITD.

Run with Debian's /usr/bin/python3 (python3-numpy, python3-scipy, python3-netcdf4, libmysofa1)
from the top of the source tree:
    /usr/bin/python3 tools/make_kemar_table.py
The output depends only on the input file: rerunning it reproduces both files byte for byte.
"""
import hashlib
import os

# One thread per worker process: the fits run side by side, and the results do not depend on how
# a threaded BLAS splits its sums.
os.environ["OMP_NUM_THREADS"] = "1"
os.environ["OPENBLAS_NUM_THREADS"] = "1"
import math
import multiprocessing
import subprocess
import sys

import netCDF4
import numpy as np
import scipy.optimize
import scipy.signal

INPUT = "/usr/share/libmysofa/default.sofa"
PACKAGE = "libmysofa1"
EXPECTED_SHA256 = "2768ac841213a7ae11d1ea7fd0f25a69b39216102dc5dd913ea6ba0f0dc57e28"
COPYRIGHT = "/usr/share/doc/libmysofa1/copyright"
OUTPUT = os.path.join("libaurn", "src", "hrtf", "AurnKemarTable.cpp")
REFERENCE = os.path.join("libaurn", "tests", "data", "kemar_reference.txt")

SAMPLE_RATE = 44100.0
NFFT = 8192
SECTIONS = 6
MAX_POLE_RADIUS = 0.99             # limit checked on the stored single-precision values
FIT_POLE_RADIUS = 0.989            # bound of the fit: leaves room for rounding to single precision
MAX_ZERO_RADIUS = 0.999
MAX_REFLECTION = 0.9999            # bound of the lattice parameters of a section
FIT_BAND = (80.0, 20000.0)        # grid of the fit
BOUND_POINTS = 512                # linear grid from DC to Nyquist on which the fit's gain is bounded
FIT_HEADROOM_DB = 1.0             # the fit is pushed below the measurement's peak + this
BOUND_WEIGHT = 10.0               # weight of the excess over that bound against the fit error (dB/dB)
PEAK_LIMIT_DB = 3.0               # stored filters peak at most this far above the measurement's peak
PEAK_POINTS = 16385               # grid from DC to Nyquist on which the stored peaks are checked
MAX_STORED_ZERO_RADIUS = 0.9995   # limit of the stored zeros (fitted within MAX_ZERO_RADIUS)
ERROR_BAND = (100.0, 16000.0)     # band of the reported error
GRID_POINTS = 256
SM_ITERATIONS = 12
ITD_LOWPASS = 1500.0
ITD_BAND = 4000.0                 # the low-passed cross-spectrum is negligible above
ITD_SEARCH = 1.5                  # ms, lags searched either side
ITD_STEP = 0.01                   # ms, first grid of lags
ITD_REFINE = 100                  # the second grid is ITD_REFINE times finer
LIMIT_ITD_MS = 0.005              # rendered ITD against the measured one, fitted records
DELAY_RANGE = (0.638, 1.362)
LIMIT_MEDIAN_DB = 1.5
LIMIT_WORST_DB = 6.0
WORKERS = 4

# Grid of the built-in set: 14 rings from -40 to 90 degrees in steps of 10.
RING_POINTS = [56, 60, 72, 72, 72, 72, 72, 60, 56, 45, 36, 24, 12, 1]
LOWEST_ELEVATION = -40
ELEVATION_STEP = 10

SPLICES = {
    260: [1.0, 0.881109,
          -0.760996, 0.854612, -0.500832, -0.000605,
          0.74246, 0.403935, 0.671141, 0.694576,
          -1.71744, 0.870072, -1.60933, 0.792904,
          0.023922, 0.760937, -0.069385, 0.794253,
          -1.85054, 0.894213, -1.80282, 0.867075,
          -1.53623, 0.915451, -1.52605, 0.898456],
}
SPLICE_314 = (1.341544, 0.155762)   # delay and gain of record 314
SPLICE_278_DELAY = 0.658456


def fail(message):
    sys.exit("make_kemar_table: " + message)


def f32(x):
    return float(np.float32(x))


# ---------------------------------------------------------------------------------------------
# Grid


def grid():
    """(positions as float32 unit vectors in the system's axes, mirror index) of the 710 points."""
    positions, mirrors = [], []
    offset = 0
    for ring, n in enumerate(RING_POINTS):
        elevation = np.float32(LOWEST_ELEVATION + ring * ELEVATION_STEP)
        for l in range(n):
            azimuth = np.float32(-360.0) * np.float32(l) / np.float32(n)
            angle = math.radians(90.0 - float(azimuth))
            e = math.radians(float(elevation))
            positions.append((f32(math.cos(angle) * math.cos(e)), f32(math.sin(angle) * math.cos(e)),
                              f32(math.sin(e))))
            mirrors.append(offset + (n - l) % n)
        offset += n
    return np.array(positions), mirrors


# ---------------------------------------------------------------------------------------------
# Input


def read_input():
    with open(INPUT, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    if digest != EXPECTED_SHA256:
        fail("%s has SHA-256 %s, expected %s" % (INPUT, digest, EXPECTED_SHA256))
    version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", PACKAGE], capture_output=True,
                             text=True, check=True).stdout.strip()
    d = netCDF4.Dataset(INPUT, "r")
    if d.getncattr("SOFAConventions") != "SimpleFreeFieldHRIR":
        fail("not a SimpleFreeFieldHRIR file")
    ir = np.array(d["Data.IR"][:], dtype=np.float64)
    rate = float(np.array(d["Data.SamplingRate"][:]).ravel()[0])
    delays = np.array(d["Data.Delay"][:])
    source = np.array(d["SourcePosition"][:], dtype=np.float64)
    units = d["SourcePosition"].getncattr("Type")
    d.close()
    if ir.shape != (710, 2, 512) or rate != SAMPLE_RATE or np.any(delays != 0) or units != "spherical":
        fail("unexpected layout %s at %g Hz" % (ir.shape, rate))
    return ir, source, version, digest


def check_positions(source, positions):
    """SOFA azimuths are left-positive with x to the front: the system's (x, y, z) is (-y, x, z)."""
    az = np.radians(source[:, 0])
    el = np.radians(source[:, 1])
    sx, sy, sz = np.cos(el) * np.cos(az), np.cos(el) * np.sin(az), np.sin(el)
    ours = np.stack([-sy, sx, sz], axis=1)
    worst = float(np.max(np.abs(ours - positions)))
    if worst > 1e-6:
        fail("measurement directions differ from the grid by %g" % worst)
    return worst


# ---------------------------------------------------------------------------------------------
# Targets


def minimum_phase(magnitude):
    """Minimum-phase spectrum (NFFT/2+1 bins) with the given magnitude, by the folded cepstrum."""
    full = np.concatenate([magnitude, magnitude[-2:0:-1]])
    cepstrum = np.fft.ifft(np.log(np.maximum(full, 1e-8))).real
    fold = np.zeros(NFFT)
    fold[0] = cepstrum[0]
    fold[1:NFFT // 2] = 2.0 * cepstrum[1:NFFT // 2]
    fold[NFFT // 2] = cepstrum[NFFT // 2]
    return np.exp(np.fft.fft(fold))[:NFFT // 2 + 1]


def log_grid(band, count):
    return np.geomspace(band[0], band[1], count)


def interpolate_complex(bins, spectrum, freqs):
    re = np.interp(freqs, bins, spectrum.real)
    im = np.interp(freqs, bins, spectrum.imag)
    return re + 1j * im


# ---------------------------------------------------------------------------------------------
# Fitting


def steiglitz_mcbride(target, w, order):
    """b, a (a[0] = 1) of order `order` whose response approximates target at the angles w."""
    e = np.exp(-1j * np.outer(w, np.arange(order + 1)))
    a = np.zeros(order + 1)
    a[0] = 1.0
    weight = np.ones(len(w))
    b = None
    for _ in range(SM_ITERATIONS):
        # target * A - B = 0, weighted by 1 / |A_previous|
        m = np.hstack([e, -(target[:, None] * e[:, 1:])]) * weight[:, None]
        rhs = target * weight
        mm = np.vstack([m.real, m.imag])
        rr = np.concatenate([rhs.real, rhs.imag])
        x = np.linalg.lstsq(mm, rr, rcond=None)[0]
        b = x[:order + 1]
        a = np.concatenate([[1.0], x[order + 1:]])
        weight = 1.0 / np.maximum(np.abs(e @ a), 1e-6)
    return b, a


def pair_roots(roots):
    """Roots grouped into SECTIONS quadratic polynomials (1, c1, c2): conjugate pairs first, then
    the real roots paired by magnitude."""
    roots = list(roots)
    complex_upper = sorted([r for r in roots if r.imag > 1e-9], key=lambda r: np.angle(r))
    real = sorted([r.real for r in roots if abs(r.imag) <= 1e-9], key=abs)
    quads = [(-2.0 * r.real, abs(r) ** 2) for r in complex_upper]
    while len(real) >= 2:
        p, q = real.pop(), real.pop()
        quads.append((-(p + q), p * q))
    if real:
        quads.append((-real.pop(), 0.0))
    while len(quads) < SECTIONS:
        quads.append((0.0, 0.0))
    return quads[:SECTIONS]


def to_lattice(c1, c2, rho):
    """Unconstrained parameters of 1 + c1 z^-1 + c2 z^-2 with roots within rho (clamped)."""
    k2 = np.clip(c2 / rho ** 2, -0.999, 0.999)
    k1 = np.clip(c1 / (rho * (1.0 + k2)), -0.999, 0.999)
    return np.arctanh(k1 / MAX_REFLECTION), np.arctanh(k2 / MAX_REFLECTION)


def from_lattice(u1, u2, rho):
    k1, k2 = MAX_REFLECTION * np.tanh(u1), MAX_REFLECTION * np.tanh(u2)
    return rho * k1 * (1.0 + k2), rho * rho * k2


def unpack(params):
    gain = params[0]
    sections = []
    for s in range(SECTIONS):
        u = params[1 + 4 * s: 5 + 4 * s]
        b1, b2 = from_lattice(u[0], u[1], MAX_ZERO_RADIUS)
        a1, a2 = from_lattice(u[2], u[3], FIT_POLE_RADIUS)
        sections.append((b1, b2, a1, a2))
    return gain, sections


def log_response(gain, sections, z1, z2):
    h = np.full(z1.shape, 20.0 * np.log10(max(abs(gain), 1e-30)))
    for b1, b2, a1, a2 in sections:
        h += 20.0 * np.log10(np.abs(1.0 + b1 * z1 + b2 * z2)) - 20.0 * np.log10(np.abs(1.0 + a1 * z1 + a2 * z2))
    return h


def fit_point(target_db, target_complex, freqs, peak_db):
    """Gain and sections fitting target_db at freqs, their gain from DC to Nyquist pushed below
    peak_db + FIT_HEADROOM_DB."""
    w = 2.0 * np.pi * freqs / SAMPLE_RATE
    z1, z2 = np.exp(-1j * w), np.exp(-2j * w)
    wb = np.linspace(0.0, np.pi, BOUND_POINTS)
    zb1, zb2 = np.exp(-1j * wb), np.exp(-2j * wb)
    bound = peak_db + FIT_HEADROOM_DB
    b, a = steiglitz_mcbride(target_complex, w, 2 * SECTIONS)
    zeros = np.roots(b) if abs(b[0]) > 1e-12 else np.zeros(2 * SECTIONS)
    # zeros outside the unit circle are reflected inside (the magnitude changes by a constant)
    zeros = np.where(np.abs(zeros) > 1.0, 1.0 / np.conj(zeros), zeros)
    poles = np.roots(a)
    zq, pq = pair_roots(zeros), pair_roots(poles)
    params = [1.0]
    for (b1, b2), (a1, a2) in zip(zq, pq):
        params.extend(to_lattice(b1, b2, MAX_ZERO_RADIUS))
        params.extend(to_lattice(a1, a2, FIT_POLE_RADIUS))
    params = np.array(params)
    # the gain that best matches the level with these roots
    g, s = unpack(params)
    params[0] = 10.0 ** (np.mean(target_db - log_response(1.0, s, z1, z2)) / 20.0)

    def residual(p):
        g, s = unpack(p)
        excess = np.maximum(log_response(g, s, zb1, zb2) - bound, 0.0)
        return np.concatenate([log_response(g, s, z1, z2) - target_db, BOUND_WEIGHT * excess])

    result = scipy.optimize.least_squares(residual, params, method="trf", x_scale="jac", max_nfev=4000)
    return unpack(result.x)


def sections_in_order(gain, sections):
    """Sections sorted by the angle of their poles (then of their zeros)."""
    def key(s):
        b1, b2, a1, a2 = s
        pa = np.angle(np.roots([1.0, a1, a2])).max() if abs(a2) > 0 or abs(a1) > 0 else 0.0
        za = np.angle(np.roots([1.0, b1, b2])).max() if abs(b2) > 0 or abs(b1) > 0 else 0.0
        return (round(float(pa), 12), round(float(za), 12))
    return gain, sorted(sections, key=key)


def error_db(record, target_db_error, z1e, z2e):
    gain = record[1]
    sections = [tuple(record[2 + 4 * s: 6 + 4 * s]) for s in range(SECTIONS)]
    return float(np.sqrt(np.mean((log_response(gain, sections, z1e, z2e) - target_db_error) ** 2)))


# ---------------------------------------------------------------------------------------------
# Delays


def correlation_differences(left, right):
    """ITD in ms (left delay minus right delay) of pairs given by their spectra at ITD_FREQS: the
    lag of the peak of their cross-correlation, both low-passed by a 4th-order Butterworth filter at
    ITD_LOWPASS run forwards and backwards (weight |B|^4 on the cross-spectrum). The correlation is
    evaluated from the spectra at any lag: on a grid of ITD_STEP over +-ITD_SEARCH, then on a grid
    of ITD_STEP / ITD_REFINE around the best point of the first."""
    b, a = scipy.signal.butter(4, ITD_LOWPASS / (SAMPLE_RATE / 2.0))
    weight = np.abs(scipy.signal.freqz(b, a, 2.0 * np.pi * ITD_FREQS / SAMPLE_RATE)[1]) ** 4
    cross = left * np.conj(right) * weight

    def correlation(lags_ms):
        return (cross @ np.exp(2j * np.pi * np.outer(ITD_FREQS, lags_ms * 1e-3))).real

    coarse = np.arange(-ITD_SEARCH, ITD_SEARCH + ITD_STEP / 2.0, ITD_STEP)
    best = coarse[np.argmax(correlation(coarse), axis=1)]
    fine = np.arange(-ITD_REFINE, ITD_REFINE + 1) * (ITD_STEP / ITD_REFINE)
    itd = np.zeros(len(left))
    for g in range(len(left)):
        lags = best[g] + fine
        c = (cross[g] @ np.exp(2j * np.pi * np.outer(ITD_FREQS, lags * 1e-3))).real
        itd[g] = lags[int(np.argmax(c))]
    return itd


def interaural_differences(ir):
    """ITD in ms (left delay minus right delay) per measurement."""
    left = np.fft.rfft(ir[:, 0, :], NFFT, axis=1)[:, :len(ITD_FREQS)]
    right = np.fft.rfft(ir[:, 1, :], NFFT, axis=1)[:, :len(ITD_FREQS)]
    return correlation_differences(left, right)


def cascade_response(record, w):
    """Complex response of a record's filter (gain and sections as stored) at the angles w."""
    z1, z2 = np.exp(-1j * w), np.exp(-2j * w)
    h = np.full(len(w), record[1], dtype=complex)
    for s in range(SECTIONS):
        b1, b2, a1, a2 = record[2 + 4 * s: 6 + 4 * s]
        h *= (1.0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2)
    return h


def rendered_differences(filters, delays, mirrors):
    """ITD in ms of the rendered pairs: the left ear the point's delay (ms) and filter, the right
    ear its mirror's."""
    w = 2.0 * np.pi * ITD_FREQS / SAMPLE_RATE
    spectra = np.array([cascade_response(filters[g], w) * np.exp(-2j * np.pi * ITD_FREQS * delays[g] * 1e-3)
                        for g in range(len(filters))])
    return correlation_differences(spectra, spectra[mirrors])


def rendered_delays(filters, itd, mirrors):
    """Delays (ms) of the left ears such that every rendered pair (delay + filter, the right ear
    the mirror's) has the interaural difference itd: the filters' own low-frequency delays differ
    between the ears, so their pair's difference is taken off the measured one."""
    own = rendered_differences(filters, np.zeros(len(filters)), mirrors)
    stored = itd - own
    stored = 0.5 * (stored - stored[mirrors])
    return 1.0 + 0.5 * stored


# ---------------------------------------------------------------------------------------------
# Figures of the stored table


def third_octave_errors(stored, equalised, fitted):
    """RMS over 200 Hz-16 kHz of the difference in dB of the stored filters' and the equalised
    measurements' power, each smoothed over 1/3 octave around 200 log-spaced frequencies;
    and the error of the interaural level differences over the same band."""
    w = 2.0 * np.pi * BINS / SAMPLE_RATE
    fit_power = np.array([np.abs(cascade_response(r, w)) ** 2 for r in stored.astype(np.float64)])
    measured_power = equalised ** 2
    centres = np.geomspace(200.0, 16000.0, 200)
    windows = [(BINS >= fc * 2.0 ** (-1.0 / 6.0)) & (BINS <= fc * 2.0 ** (1.0 / 6.0)) for fc in centres]

    def smooth(p):
        return np.stack([p[:, sel].mean(axis=1) for sel in windows], axis=1)

    error = np.sqrt(np.mean((10.0 * np.log10(smooth(fit_power) / smooth(measured_power))) ** 2, axis=1))
    band = (BINS >= 200.0) & (BINS <= 16000.0)
    fit_energy, measured_energy = fit_power[:, band].sum(axis=1), measured_power[:, band].sum(axis=1)
    return error[fitted], fit_energy, measured_energy


# ---------------------------------------------------------------------------------------------
# Output


def citation_stanza():
    """The copyright stanza that covers the measurement file."""
    target = os.path.basename(os.path.realpath(INPUT))
    with open(COPYRIGHT, encoding="utf-8") as f:
        stanzas = f.read().split("\n\n")
    for stanza in stanzas:
        if stanza.startswith("Files:") and target in stanza.split("Copyright:")[0]:
            return stanza.strip("\n")
    fail("no copyright stanza covers %s" % target)


def stable_from_float32(a1, a2):
    """Largest pole radius of 1 + a1 z^-1 + a2 z^-2 with the coefficients as stored."""
    a1, a2 = f32(a1), f32(a2)
    return float(np.max(np.abs(np.roots([1.0, a1, a2]))))


def fit_one(args):
    target, peak_db = args
    target_c = interpolate_complex(BINS, target, FIT_FREQS)
    target_db = 20.0 * np.log10(np.abs(target_c))
    gain, sections = sections_in_order(*fit_point(target_db, target_c, FIT_FREQS, peak_db))
    record = [0.0, gain]
    for b1, b2, a1, a2 in sections:
        record.extend([b1, b2, a1, a2])
    return record


BINS = np.fft.rfftfreq(NFFT, 1.0 / SAMPLE_RATE)
ITD_FREQS = BINS[BINS <= ITD_BAND]
FIT_FREQS = log_grid(FIT_BAND, GRID_POINTS)
ERROR_FREQS = log_grid(ERROR_BAND, GRID_POINTS)


def fit_all(targets, peaks_db):
    """Records (delay 0, gain, sections) fitted to every target, side by side."""
    with multiprocessing.Pool(WORKERS) as pool:
        return np.array(pool.map(fit_one, list(zip(targets, peaks_db)), chunksize=8))


def main():
    ir, source, version, digest = read_input()
    positions, mirrors = grid()
    worst_position = check_positions(source, positions)

    magnitude = np.abs(np.fft.rfft(ir[:, 0, :], NFFT, axis=1))
    diffuse = np.sqrt(np.mean(magnitude ** 2, axis=0))
    equalised = magnitude / diffuse
    targets = [minimum_phase(equalised[g]) for g in range(710)]
    # the peak of each equalised measurement from DC to Nyquist bounds its filter
    peaks_db = 20.0 * np.log10(np.max(equalised, axis=1))

    records = fit_all(targets, peaks_db)

    # Filter splices
    fitted_gain_314 = records[314, 1]
    records[260] = SPLICES[260]
    records[314, 1] = SPLICE_314[1]
    step_314 = 20.0 * math.log10(SPLICE_314[1] / fitted_gain_314)

    # Delays for the filters as stored
    itd = interaural_differences(ir)
    itd = 0.5 * (itd - itd[mirrors])
    filters = records.astype(np.float32).astype(np.float64)
    raw_delays = rendered_delays(filters, itd, mirrors)
    clamped = int(np.sum((raw_delays < DELAY_RANGE[0]) | (raw_delays > DELAY_RANGE[1])))
    records[:, 0] = np.clip(raw_delays, *DELAY_RANGE)
    itd_314 = itd[314]

    # Delay splices
    records[314, 0] = SPLICE_314[0]
    records[278, 0] = SPLICE_278_DELAY

    # The table as stored
    stored = records.astype(np.float32)

    we = 2.0 * np.pi * ERROR_FREQS / SAMPLE_RATE
    z1e, z2e = np.exp(-1j * we), np.exp(-2j * we)
    errors = np.zeros(710)
    for g in range(710):
        etarget = 20.0 * np.log10(np.abs(interpolate_complex(BINS, targets[g], ERROR_FREQS)))
        errors[g] = error_db(stored[g].astype(np.float64), etarget, z1e, z2e)
    fitted = [g for g in range(710) if g != 260]
    fe = errors[fitted]
    median, worst = float(np.median(fe)), float(np.max(fe))
    worst_point = fitted[int(np.argmax(fe))]
    percentiles = [float(np.percentile(fe, q)) for q in (10, 50, 90, 99)]

    # Checks on the stored values
    radius = 0.0
    zero_radius = 0.0
    for g in range(710):
        for s in range(SECTIONS):
            a1, a2 = stored[g, 4 + 4 * s], stored[g, 5 + 4 * s]
            r = stable_from_float32(a1, a2)
            radius = max(radius, r)
            if not r <= MAX_POLE_RADIUS:
                fail("record %d section %d has a pole of radius %.9g" % (g, s, r))
            b1, b2 = stored[g, 2 + 4 * s], stored[g, 3 + 4 * s]
            r = stable_from_float32(b1, b2)
            zero_radius = max(zero_radius, r)
            if not r <= MAX_STORED_ZERO_RADIUS:
                fail("record %d section %d has a zero of radius %.9g" % (g, s, r))
    wp = np.linspace(0.0, np.pi, PEAK_POINTS)
    over_db = np.array([20.0 * np.log10(np.max(np.abs(cascade_response(stored[g].astype(np.float64), wp))))
                        for g in range(710)]) - peaks_db
    worst_over = int(np.argmax(over_db))
    if not over_db[worst_over] <= PEAK_LIMIT_DB:
        fail("record %d peaks %.2f dB above its measurement's peak (limit %g dB); %d records break it"
             % (worst_over, over_db[worst_over], PEAK_LIMIT_DB, int(np.sum(~(over_db <= PEAK_LIMIT_DB)))))
    rendered = rendered_differences(stored.astype(np.float64), stored[:, 0].astype(np.float64), mirrors)
    itd_error = np.abs(rendered - itd)
    itd_checked = [g for g in range(710) if g not in (260, 314, 278)]
    worst_itd = itd_checked[int(np.argmax(itd_error[itd_checked]))]
    if not itd_error[worst_itd] <= LIMIT_ITD_MS:
        fail("the rendered ITD of record %d is %.4f ms, the measured one %.4f ms" % (worst_itd, rendered[worst_itd],
                                                                                 itd[worst_itd]))
    smoothed, fit_energy, measured_energy = third_octave_errors(stored, equalised, fitted)
    ild_error = np.abs(10.0 * np.log10(fit_energy / fit_energy[mirrors])
                       - 10.0 * np.log10(measured_energy / measured_energy[mirrors]))
    delays = stored[:, 0].astype(np.float64)
    if np.any(delays < f32(DELAY_RANGE[0])) or np.any(delays > f32(DELAY_RANGE[1])):
        fail("a delay leaves [%g, %g]" % DELAY_RANGE)
    sums = delays + delays[mirrors]
    worst_sum = float(np.max(np.abs(sums - 2.0)))
    if worst_sum > 1e-6:
        fail("delays of mirrored points do not sum to 2 (off by %g)" % worst_sum)
    for g in (0, 260, 296, 709):
        if mirrors[g] == g and delays[g] != 1.0:
            fail("self-mirrored point %d has the delay %.9g" % (g, delays[g]))
    if list(stored[260]) != [np.float32(v) for v in SPLICES[260]]:
        fail("record 260 is not the spliced record")
    if "%.6g" % stored[314, 0] != "1.34154" or stored[314, 1] != np.float32(SPLICE_314[1]):
        fail("record 314 does not start 1.34154, 0.155762")
    if stored[278, 0] != np.float32(SPLICE_278_DELAY):
        fail("record 278 does not have the delay 0.658456")
    if median > LIMIT_MEDIAN_DB or worst > LIMIT_WORST_DB:
        fail("fit error median %.3f dB, worst %.3f dB (limits %g and %g)"
             % (median, worst, LIMIT_MEDIAN_DB, LIMIT_WORST_DB))

    # Record 260 as given against this file's equalised front response at the same level
    etarget = 20.0 * np.log10(np.abs(interpolate_complex(BINS, targets[260], ERROR_FREQS)))
    error_260 = error_db(stored[260].astype(np.float64), etarget, z1e, z2e)
    raw_260 = 20.0 * np.log10(np.abs(interpolate_complex(
        BINS, minimum_phase(magnitude[260]), ERROR_FREQS)))
    error_260_raw = error_db(stored[260].astype(np.float64), raw_260, z1e, z2e)

    summary = [
        "input: %s -> %s" % (INPUT, os.path.realpath(INPUT)),
        "package: %s %s" % (PACKAGE, version),
        "SHA-256: %s" % digest,
        "largest difference of the measurement directions from the grid: %.3g" % worst_position,
        "fit: %d sections, poles within %g, zeros within %g, log grid of %d points over %g-%g Hz"
        % (SECTIONS, FIT_POLE_RADIUS, MAX_ZERO_RADIUS, GRID_POINTS, FIT_BAND[0], FIT_BAND[1]),
        "  gain from DC to Nyquist (%d points) pushed below the equalised measurement's peak + %g dB "
        "(weight %g)" % (BOUND_POINTS, FIT_HEADROOM_DB, BOUND_WEIGHT),
        "RMS log-magnitude error over %g-%g Hz, 709 fitted records: median %.3f dB, worst %.3f dB "
        "(record %d)" % (ERROR_BAND[0], ERROR_BAND[1], median, worst, worst_point),
        "  percentiles 10/50/90/99: %.3f / %.3f / %.3f / %.3f dB" % tuple(percentiles),
        "1/3-octave smoothed error over 200-16000 Hz, 709 fitted records: median %.3f dB, worst %.3f dB; "
        "ILD error median %.3f dB, worst %.3f dB" % (float(np.median(smoothed)), float(np.max(smoothed)),
                                                     float(np.median(ild_error)), float(np.max(ild_error))),
        "peak gain from DC to Nyquist over the equalised measurement's peak: at most %+.2f dB (record %d, "
        "limit %+g dB)" % (over_db[worst_over], worst_over, PEAK_LIMIT_DB),
        "largest pole radius of the stored sections: %.6f; largest zero radius: %.6f" % (radius, zero_radius),
        "delays: ITD from the cross-correlation below %g Hz, made antisymmetric; value 0 = 1 + D/2 "
        "clamped to [%g, %g] (%d clamped), D the measured ITD less that of the filters alone; "
        "measured ITD at 314: %.4f ms"
        % (ITD_LOWPASS, DELAY_RANGE[0], DELAY_RANGE[1], clamped, itd_314),
        "rendered ITD against the measured one, all records but 260, 314 and 278: worst %.2f us (record %d), "
        "RMS %.2f us" % (1000.0 * itd_error[worst_itd], worst_itd,
                         1000.0 * float(np.sqrt(np.mean(itd_error[itd_checked] ** 2)))),
        "splices: record 260 whole; record 314 delay %.6f and gain %.6f (level step %+.2f dB "
        "against its fit); record 278 delay %.6f" % (SPLICE_314[0], SPLICE_314[1], step_314, SPLICE_278_DELAY),
        "record 260 against the equalised front response: %.2f dB RMS (%.2f dB against the raw one)"
        % (error_260, error_260_raw),
    ]
    for line in summary:
        print(line)

    write_output(stored, summary)
    write_reference(peaks_db, itd, summary[:3])


def write_reference(peaks_db, itd, provenance):
    """The measurements' side of the table's tests: per record the equalised measurement's peak
    gain from DC to Nyquist (dB) and its interaural time difference (ms)."""
    lines = [
        "# Made by tools/make_kemar_table.py from the measurements of the built-in binaural set:",
    ]
    lines += ["# " + line for line in provenance]
    lines += [
        "# Per record: index, peak gain of the diffuse-field equalised left-ear magnitude from DC to",
        "# Nyquist (dB, %d-point FFT), ITD in ms (left delay minus right delay; cross-correlation of the"
        % NFFT,
        "# two ears' responses low-passed below %g Hz, made antisymmetric over mirrored points)." % ITD_LOWPASS,
    ]
    for g in range(len(itd)):
        lines.append("%d %.6f %.6f" % (g, peaks_db[g], itd[g]))
    with open(REFERENCE, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    print("wrote %s" % REFERENCE)


def write_output(stored, summary):
    lines = []
    lines.append("// Built-in binaural HRTF set: 710 records of 26 floats, one per grid point of the 14-ring")
    lines.append("// full-sphere grid. Value 0 is the left ear's delay in milliseconds; values 1 to 25 are the")
    lines.append("// left ear's filter as six biquad sections (overall gain, then b1/b0, b2/b0, a1/a0, a2/a0")
    lines.append("// per section), diffuse-field equalised and minimum phase. The right ear of a point is the")
    lines.append("// left ear of its mirrored point.")
    lines.append("//")
    lines.append("// Generated by tools/make_kemar_table.py (run with /usr/bin/python3 from the top of the")
    lines.append("// source tree); do not edit by hand.")
    lines.append("//")
    for line in summary:
        lines.append("// " + line)
    lines.append("//")
    lines.append("// Source of the measurements (from %s, the stanza covering the file):" % COPYRIGHT)
    for line in citation_stanza().split("\n"):
        lines.append(("// " + line).rstrip())
    lines.append("// Cite as: Bill Gardner and Keith Martin, \"HRTF Measurements of a KEMAR Dummy-Head")
    lines.append("// Microphone\", MIT Media Lab Perceptual Computing Technical Report #280, 1994.")
    lines.append("")
    lines.append('#include "hrtf/AurnKemar.h"')
    lines.append("")
    lines.append("namespace Aurn")
    lines.append("{")
    lines.append("namespace Kemar")
    lines.append("{")
    lines.append("")
    lines.append("const float hrtf_2b_KEMAR_44100[710 * 26] = {")
    for g in range(710):
        values = ", ".join("%.9g" % float(v) for v in stored[g])
        lines.append("    /* %3d */ %s," % (g, values))
    lines.append("};")
    lines.append("")
    lines.append("} // namespace Kemar")
    lines.append("} // namespace Aurn")
    os.makedirs(os.path.dirname(OUTPUT), exist_ok=True)
    with open(OUTPUT, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    print("wrote %s" % OUTPUT)


if __name__ == "__main__":
    main()
