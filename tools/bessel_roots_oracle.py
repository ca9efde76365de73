#!/usr/bin/python3
"""Checks a dump of the Bessel polynomial root tables against scipy.signal.besselap.

The dump has one line per root: order, real part, imaginary part (the table's order). With
norm='delay', besselap's poles are the roots of the reverse Bessel polynomial, so twice each pole
must match one table entry of the same order within a relative 1e-14 (of the root's modulus).

Usage: /usr/bin/python3 tools/bessel_roots_oracle.py DUMP
Exit status 0 when every order matches, 1 on a mismatch, 77 when scipy is missing.
"""
import sys
from collections import defaultdict

try:
    import numpy as np
    from scipy.signal import besselap
except ImportError:
    print("bessel_roots_oracle: scipy is not available")
    sys.exit(77)

TOLERANCE = 1e-14


def main(path):
    table = defaultdict(list)
    with open(path, encoding="ascii") as f:
        for line in f:
            order, re, im = line.split()
            table[int(order)].append(complex(float(re), float(im)))
    if sorted(table) != list(range(1, 41)):
        print("bessel_roots_oracle: expected orders 1..40, got %s" % sorted(table))
        return 1
    worst = 0.0
    failures = 0
    for n in range(1, 41):
        ours = np.array(table[n])
        _, poles, _ = besselap(n, norm="delay")
        oracle = 2.0 * np.asarray(poles)
        if len(ours) != n or len(oracle) != n:
            print("order %d: %d roots in the table, %d from scipy" % (n, len(ours), len(oracle)))
            failures += 1
            continue
        # Match every oracle root to its nearest table entry; the matching must be one-to-one.
        used = set()
        for q in oracle:
            k = int(np.argmin(np.abs(ours - q)))
            error = abs(ours[k] - q) / abs(q)
            worst = max(worst, error)
            if k in used or error > TOLERANCE:
                print("order %d: scipy root %r, nearest table root %r, relative error %.3g" % (n, q, ours[k], error))
                failures += 1
            used.add(k)
    print("bessel_roots_oracle: largest relative difference %.3g over orders 1..40" % worst)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
