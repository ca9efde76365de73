#!/usr/bin/python3
"""Writes libaurn/tests/data/iir_reference.txt: random stable recursive filters of orders 0 to 8
with an input and its output, computed in double precision by scipy.signal.lfilter, for the
tests of the direct-form recursive filter.

The coefficients and inputs are rounded to float32 before filtering, so the reference filters
exactly what the float filter is given. Poles lie at radii 0.2 to 0.85 (conjugate pairs and
real poles), zeros anywhere in the disc of radius 1.5; a0 = 1.

Lines of the output, values separated by single blanks (two cases per order):
  case <order> <length>
  b <order + 1 values>
  a <order + 1 values>     (a[0] = 1)
  x <length values>
  y <length values>

Run from the top of the source tree with Debian's /usr/bin/python3 (python3-numpy,
python3-scipy):
    /usr/bin/python3 tools/make_iir_cases.py
The output is reproducible byte for byte (fixed seed, repr of float32 values).
"""
import numpy as np
from scipy import signal

OUTPUT = "libaurn/tests/data/iir_reference.txt"
LENGTH = 400


def roots(rng, n, rmin, rmax):
    """n roots, in conjugate pairs plus one real root when n is odd."""
    out = []
    for _ in range(n // 2):
        r = rng.uniform(rmin, rmax)
        t = rng.uniform(0.05, np.pi - 0.05)
        out += [r * np.exp(1j * t), r * np.exp(-1j * t)]
    if n % 2:
        out.append(rng.uniform(-rmax, rmax))
    return np.array(out)


def text(values):
    return " ".join(repr(float(np.float32(v))) for v in values)


def main():
    rng = np.random.default_rng(20261214)
    lines = []
    for order in range(9):
        for _ in range(2):
            a = np.real(np.poly(roots(rng, order, 0.2, 0.85))) if order else np.array([1.0])
            b = np.real(np.poly(roots(rng, order, 0.0, 1.5))) * rng.uniform(0.2, 1.0) if order else \
                np.array([rng.uniform(-2.0, 2.0)])
            a = a.astype(np.float32).astype(np.float64)
            a[0] = 1.0
            b = b.astype(np.float32).astype(np.float64)
            x = rng.uniform(-1.0, 1.0, LENGTH).astype(np.float32).astype(np.float64)
            y = signal.lfilter(b, a, x)
            lines.append("case %d %d" % (order, LENGTH))
            lines.append("b " + text(b))
            lines.append("a " + text(a))
            lines.append("x " + text(x))
            lines.append("y " + " ".join(repr(float(v)) for v in y))
    with open(OUTPUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
