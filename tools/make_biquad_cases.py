#!/usr/bin/python3
"""Writes libvelomdsp/tests/data/biquad_scipy_cases.inc: second-order-section cascades designed
by scipy.signal (butter, cheby1, cheby2, ellip and bessel through iirfilter, output='sos', orders 2
to 12) and the response of each to one fixed noise signal, computed by scipy.signal.sosfilt in
double precision on the sections rounded to single precision (the precision the toolkit's
cascades hold them in).

Run with Debian's /usr/bin/python3 (python3-numpy, python3-scipy):
    tools/make_biquad_cases.py > libvelomdsp/tests/data/biquad_scipy_cases.inc
The output depends only on the seed below and the scipy version named in its header.
"""
import numpy as np
import scipy
from scipy import signal

SEED = 20240617
LENGTH = 600
rng = np.random.default_rng(SEED)
noise = rng.uniform(-0.5, 0.5, LENGTH).astype(np.float32)

# name, order, filter kind, band type, critical frequencies (fractions of the Nyquist rate)
DESIGNS = [
    ("butter lowpass", 2, "butter", "lowpass", 0.2),
    ("butter highpass", 3, "butter", "highpass", 0.1),
    ("butter lowpass", 6, "butter", "lowpass", 0.35),
    ("butter bandpass", 4, "butter", "bandpass", [0.1, 0.3]),
    ("butter bandstop", 6, "butter", "bandstop", [0.2, 0.4]),
    ("cheby1 lowpass", 5, "cheby1", "lowpass", 0.25),
    ("cheby2 highpass", 8, "cheby2", "highpass", 0.3),
    ("ellip lowpass", 7, "ellip", "lowpass", 0.45),
    ("bessel lowpass", 10, "bessel", "lowpass", 0.3),
    ("butter lowpass", 12, "butter", "lowpass", 0.5),
]


def fmt(values):
    return ", ".join("%.9g" % float(v) for v in values)


print("// Made by tools/make_biquad_cases.py (scipy %s, numpy %s): scipy.signal.iirfilter designs"
      % (scipy.__version__, np.__version__))
print("// with output='sos' and their sosfilt responses to one noise signal (seed %d)." % SEED)
print("// Sections are rows b0, b1, b2, a0, a1, a2, rounded to single precision before filtering.")
print("// Regenerate: /usr/bin/python3 tools/make_biquad_cases.py > libvelomdsp/tests/data/biquad_scipy_cases.inc")
print()
print("static const float kScipyNoise[%d] = {%s};" % (LENGTH, fmt(noise)))
print()
print("struct ScipyCascadeCase")
print("{")
print("    const char* name;")
print("    int order;")
print("    std::vector<float> sections;")
print("    std::vector<float> output;")
print("};")
print()
print("static const ScipyCascadeCase kScipyCascades[] = {")
for name, order, ftype, btype, wn in DESIGNS:
    sos = signal.iirfilter(order, wn, rp=1.0, rs=40.0, btype=btype, ftype=ftype, output="sos")
    sos32 = sos.astype(np.float32)
    out = signal.sosfilt(sos32.astype(np.float64), noise.astype(np.float64))
    print("    {\"%s\", %d, {%s}, {%s}}," % (name, order, fmt(sos32.ravel()), fmt(out.astype(np.float32))))
print("};")
