#!/usr/bin/python3
"""Writes a spherical-harmonic HRTF set in the ".shb" format, fitted to the KEMAR measurements that
Debian ships with libmysofa, and its reference values:

  libaurn/tests/data/kemar_sh3_128.shb            the set: order 3, 128 frequency bins, SN3D
  libaurn/tests/data/kemar_sh3_128_reference.txt  its reconstruction at 20 directions, and the fit
                                                   error at the measured directions

Input: /usr/share/libmysofa/default.sofa (package libmysofa1; MIT KEMAR, normal pinna: 710
directions, 512-tap HRIRs at 44.1 kHz), read as netCDF4 (python3-netcdf4).

The ".shb" layout (little-endian):
  "SHB1"
  uint32 architecture (0 binaural), filter type (5 spherical-harmonic coefficients),
         normalisation (1 SN3D), order N, frequency bins L, channels (2), sampling rate (Hz)
  three texts (owner, subject, copyright), each a uint32 byte count and its bytes
  the left basis, then the right basis: (N+1)^2 rows (ACN order) x L columns of float32 (re, im)
  pairs, row by row.
A direction's row of complex harmonics Y times a basis is that ear's spectrum over the L bins of a
length-L DFT; the real part of its inverse DFT is the ear's impulse response.

The complex harmonics in SN3D follow the library's convention, written here with scipy's
orthonormal complex harmonic (which carries the Condon-Shortley phase):
    Y_SN3D(n, m) = (-1)^|m| sqrt(2 - delta(m, 0)) sqrt(4 pi / (2n + 1)) sph_harm(m, n, phi, theta)
with theta the colatitude (pi/2 - elevation) and phi the mathematical azimuth atan2(y, x) in the
library's axes (x right, y front, z up). SOFA's directions (azimuth anticlockwise from the front,
x front, y left) are turned into those axes.

The fit: each HRIR is cut to L = 128 taps (the last 16 faded out with a half Hann window), its
length-L DFT taken, and per ear the basis B solves the regularised least-squares problem
    min |Y B - H|^2 + lambda |B|^2,  lambda = 1e-3 trace(Y^H Y) / (N+1)^2,
with Y the harmonics of the 710 measured directions (rows) and H their spectra.

The reference text gives, for 20 directions, the real part of numpy's inverse FFT of Y times the
stored (single-precision) bases, and the relative spectral error of the fit over the measured
directions (overall and worst direction, per ear).

Run from the top of the source tree with Debian's /usr/bin/python3 (python3-numpy, python3-scipy,
python3-netcdf4):
    /usr/bin/python3 tools/make_sh_hrtf.py
Both outputs are reproducible byte for byte.
"""
import math
import struct
import sys

import netCDF4
import numpy as np
import scipy
from scipy.special import sph_harm

SOFA = "/usr/share/libmysofa/default.sofa"
SET_OUTPUT = "libaurn/tests/data/kemar_sh3_128.shb"
REFERENCE_OUTPUT = "libaurn/tests/data/kemar_sh3_128_reference.txt"
ORDER = 3
BINS = 128
FADE = 16
SN3D = 1
OWNER = "aurn tests"
SUBJECT = "MIT KEMAR normal pinna (libmysofa default.sofa), order 3 fit"
COPYRIGHT = "measurements: MIT Media Lab (Gardner and Martin); fit: tools/make_sh_hrtf.py"

# Directions of the reference, in the library's axes (x right, y front, z up).
DIRECTIONS = [(0, 1, 0), (0, -1, 0), (1, 0, 0), (-1, 0, 0), (0, 0, 1), (0, 0, -1), (1, 1, 0), (-1, 1, 0),
              (1, -1, 0), (-1, -1, 0), (0.5, 1, 0.5), (-0.5, 1, -0.5), (2, -1, 1), (-2, 0.3, -1),
              (0.2, 0.2, 1.5), (-0.3, -0.1, -2), (0.7, 0.1, 0.05), (-0.1, 0.9, 0.3), (3, 2, -0.4),
              (-0.25, -0.6, 0.9)]


def harmonics(theta, phi):
    """Complex SN3D harmonics up to ORDER in ACN order for arrays of directions (rows)."""
    theta = np.atleast_1d(theta)
    phi = np.atleast_1d(phi)
    out = np.zeros((theta.size, (ORDER + 1) ** 2), dtype=complex)
    for n in range(ORDER + 1):
        for m in range(-n, n + 1):
            scale = (-1) ** abs(m) * math.sqrt(2.0 - (m == 0)) * math.sqrt(4 * math.pi / (2 * n + 1))
            out[:, n * n + n + m] = scale * sph_harm(m, n, phi, theta)
    return out


def angles_of(xyz):
    xyz = np.asarray(xyz, dtype=float)
    r = np.linalg.norm(xyz, axis=1)
    elevation = np.arcsin(xyz[:, 2] / r)
    return math.pi / 2 - elevation, np.arctan2(xyz[:, 1], xyz[:, 0])


def measured():
    with netCDF4.Dataset(SOFA) as d:
        positions = np.array(d.variables["SourcePosition"][:], dtype=float)
        ir = np.array(d.variables["Data.IR"][:], dtype=float)
        rate = float(d.variables["Data.SamplingRate"][0])
        receivers = np.array(d.variables["ReceiverPosition"][:], dtype=float).squeeze()
    assert receivers[0, 1] > 0 > receivers[1, 1], "receiver 0 must be the left ear"
    az = np.deg2rad(positions[:, 0])
    el = np.deg2rad(positions[:, 1])
    # SOFA: x front, y left; here: x right, y front.
    xyz = np.stack([-np.cos(el) * np.sin(az), np.cos(el) * np.cos(az), np.sin(el)], axis=1)
    window = np.ones(BINS)
    window[BINS - FADE:] = 0.5 * (1 + np.cos(np.pi * (np.arange(FADE) + 1) / (FADE + 1)))
    cut = ir[:, :, :BINS] * window
    return xyz, np.fft.fft(cut, axis=2), rate


def fit(Y, H):
    gram = Y.conj().T @ Y
    lam = 1e-3 * np.trace(gram).real / gram.shape[0]
    return np.linalg.solve(gram + lam * np.eye(gram.shape[0]), Y.conj().T @ H)


def text(s):
    b = s.encode("utf-8")
    return struct.pack("<I", len(b)) + b


def main():
    xyz, spectra, rate = measured()
    theta, phi = angles_of(xyz)
    Y = harmonics(theta, phi)
    bases = [fit(Y, spectra[:, ear, :]) for ear in (0, 1)]
    stored = [b.astype(np.complex64) for b in bases]

    blob = b"SHB1" + struct.pack("<7I", 0, 5, SN3D, ORDER, BINS, 2, int(rate))
    blob += text(OWNER) + text(SUBJECT) + text(COPYRIGHT)
    for b in stored:
        pairs = np.empty((b.shape[0], b.shape[1], 2), dtype="<f4")
        pairs[:, :, 0] = b.real
        pairs[:, :, 1] = b.imag
        blob += pairs.tobytes()
    with open(SET_OUTPUT, "wb") as f:
        f.write(blob)

    lines = ["# spherical-harmonic set %s made by tools/make_sh_hrtf.py from %s" % (SET_OUTPUT, SOFA),
             "# scipy %s, numpy %s, netCDF4 %s" % (scipy.__version__, np.__version__, netCDF4.__version__),
             "# order %d, bins %d, SN3D; lines: direction x y z, then left and right taps" % (ORDER, BINS)]
    for ear, name in ((0, "left"), (1, "right")):
        err = Y @ stored[ear].astype(complex) - spectra[:, ear, :]
        per_direction = np.sqrt(np.sum(np.abs(err) ** 2, axis=1) / np.sum(np.abs(spectra[:, ear, :]) ** 2, axis=1))
        overall = math.sqrt(np.sum(np.abs(err) ** 2) / np.sum(np.abs(spectra[:, ear, :]) ** 2))
        lines.append("fiterror %s %d %.6f %.6f" % (name, len(xyz), overall, per_direction.max()))
    points = np.asarray(DIRECTIONS, dtype=np.float32).astype(float)
    t, p = angles_of(points)
    Yd = harmonics(t, p)
    lines.append("directions %d" % len(points))
    for k, q in enumerate(points):
        lines.append("direction %.9g %.9g %.9g" % tuple(q))
        for ear, name in ((0, "left"), (1, "right")):
            taps = np.fft.ifft(Yd[k] @ stored[ear].astype(complex)).real
            lines.append(name + " " + " ".join("%.9g" % v for v in taps))
    with open(REFERENCE_OUTPUT, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    sys.exit(main())
