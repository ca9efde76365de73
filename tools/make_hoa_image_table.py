#!/usr/bin/python3
"""Writes libaurn/tests/HoaImageReference.h: the layouts and textbook figures of the tests of the
Ambisonics decoders' image (libaurn/tests/hoa_image_test.cpp).

1. A 24-point spherical 7-design: the one Hardin and Sloane list with 24 points (McLaren's
   "improved snub cube", R. H. Hardin and N. J. A. Sloane, "McLaren's Improved Snub Cube and Other
   New Spherical Designs in Three Dimensions", Discrete Comput. Geom. 15 (1996) 429-441). It is the
   orbit of one point p = (x, y, z) under the 24 rotations of the cube (the permutation matrices
   with signs and determinant +1). A function of degree 7 or less averaged over the orbit is a
   polynomial invariant under the cube's rotations, and on the unit sphere those of degree 7 or
   less are spanned by 1, x^4 + y^4 + z^4 and x^6 + y^6 + z^6 (no invariant of odd degree below 9;
   x^2 y^2 z^2 = (1 - 3 s4 + 2 s6) / 6). The orbit is therefore a 7-design exactly when s4(p) and
   s6(p) take their sphere averages 3/5 and 3/7. With u = x^2, v = y^2, w = z^2, Newton's
   identities give e1 = 1, e2 = 1/5, e3 = 1/105: u, v, w are the three roots of
   t^3 - t^2 + t/5 - 1/105 (numpy.roots), and p takes their positive square roots.
   The script checks the design property with Delsarte's criterion (sum over all pairs of
   P_k(p_i . p_j) is 0 for k = 1..7, scipy.special.eval_legendre) and that the 24 points are
   distinct, and fails loudly otherwise.
2. Textbook |rE| of an ideal decoding with per-order weights, for orders 1 to 5, in 3-D and 2-D,
   weightings basic, max-rE and in-phase, computed by quadrature of the panning function (3-D:
   f(mu) = sum (2n+1) w_n P_n(mu), rE = int f^2 mu / int f^2 over [-1, 1] with 64-point
   Gauss-Legendre; 2-D: f(phi) = w_0 + 2 sum w_m cos(m phi), rE = int f^2 cos / int f^2 on 4096
   equal steps) and checked against the closed forms (3-D: basic and in-phase N/(N+1), max-rE the
   largest root of P_(N+1); 2-D: basic and in-phase 2N/(2N+1), max-rE cos(pi/(2N+2))). Basic and
   in-phase share |rE| and differ in |rV| (in-phase: N/(N+2) in 3-D, N/(N+1) in 2-D).
   Weights: max-rE 3-D P_n(largest root of P_(N+1)) (scipy.special.roots_legendre), 2-D
   cos(n pi/(2N+2)); in-phase 3-D N!(N+1)!/((N+n+1)!(N-n)!), 2-D N!^2/((N+n)!(N-n)!).

Inputs: none but the formulas above (no data file is read).
Run from the top of the source tree with Debian's python3 (python3-numpy, python3-scipy):
    /usr/bin/python3 tools/make_hoa_image_table.py
The output depends on nothing but this script: rerunning it reproduces the file byte for byte.
"""
import itertools
import math
import sys

import numpy as np
from scipy import special

OUT = "libaurn/tests/HoaImageReference.h"
MAX_ORDER = 5


def fail(message):
    sys.stderr.write("make_hoa_image_table: " + message + "\n")
    sys.exit(1)


def cube_rotations():
    rotations = []
    for perm in itertools.permutations(range(3)):
        for signs in itertools.product((1, -1), repeat=3):
            m = np.zeros((3, 3))
            for row in range(3):
                m[row, perm[row]] = signs[row]
            if round(np.linalg.det(m)) == 1:
                rotations.append(m)
    if len(rotations) != 24:
        fail("expected 24 rotations of the cube, got %d" % len(rotations))
    return rotations


def design_points():
    roots = np.roots([1.0, -1.0, 1.0 / 5.0, -1.0 / 105.0])
    if np.max(np.abs(roots.imag)) > 1e-12 or np.min(roots.real) <= 0.0:
        fail("the cubic's roots are not three positive reals: %r" % roots)
    u = np.sort(roots.real)[::-1]
    p = np.sqrt(u)
    points = np.array([r @ p for r in cube_rotations()])
    # Order: by z, then y, then x, descending (rounded so that the order is stable).
    keys = [tuple(-round(c, 9) for c in (q[2], q[1], q[0])) for q in points]
    points = points[sorted(range(len(points)), key=lambda i: keys[i])]
    # Checks: unit vectors, distinct, a 7-design and not an 8-design.
    if np.max(np.abs(np.linalg.norm(points, axis=1) - 1.0)) > 1e-12:
        fail("points off the unit sphere")
    gram = points @ points.T
    closest = np.min(np.sqrt(np.maximum(0.0, 2.0 - 2.0 * gram[~np.eye(24, dtype=bool)])))
    if closest < 0.3:
        fail("points not distinct (closest pair %g apart)" % closest)
    for k in range(1, 8):
        s = np.sum(special.eval_legendre(k, np.clip(gram, -1.0, 1.0)))
        if abs(s) > 1e-9:
            fail("not a 7-design: Delsarte sum of degree %d is %g" % (k, s))
    if abs(np.sum(special.eval_legendre(8, np.clip(gram, -1.0, 1.0)))) < 1e-6:
        fail("unexpectedly an 8-design")
    return points


def weights(dim, N, kind):
    if kind == "basic":
        return [1.0] * (N + 1)
    if kind == "maxre":
        if dim == 2:
            return [math.cos(n * math.pi / (2 * N + 2)) for n in range(N + 1)]
        r = max(special.roots_legendre(N + 1)[0])
        return [float(special.eval_legendre(n, r)) for n in range(N + 1)]
    f = math.factorial
    if dim == 2:
        return [f(N) ** 2 / (f(N + n) * f(N - n)) for n in range(N + 1)]
    return [f(N) * f(N + 1) / (f(N + n + 1) * f(N - n)) for n in range(N + 1)]


def re_by_quadrature(dim, w):
    if dim == 3:
        mu, q = special.roots_legendre(64)
        f = sum((2 * n + 1) * w[n] * special.eval_legendre(n, mu) for n in range(len(w)))
        return float(np.sum(q * f * f * mu) / np.sum(q * f * f))
    phi = np.arange(4096) * 2.0 * math.pi / 4096
    f = w[0] + 2.0 * sum(w[m] * np.cos(m * phi) for m in range(1, len(w)))
    return float(np.sum(f * f * np.cos(phi)) / np.sum(f * f))


def re_closed_form(dim, N, kind):
    if dim == 3:
        if kind == "basic":
            return N / (N + 1)
        if kind == "inphase":
            return N / (N + 1)
        return float(max(special.roots_legendre(N + 1)[0]))
    if kind in ("basic", "inphase"):
        return 2 * N / (2 * N + 1)
    return math.cos(math.pi / (2 * N + 2))


def main():
    points = design_points()
    rows = []
    for dim in (3, 2):
        for N in range(1, MAX_ORDER + 1):
            for kind in ("basic", "maxre", "inphase"):
                q = re_by_quadrature(dim, weights(dim, N, kind))
                c = re_closed_form(dim, N, kind)
                if abs(q - c) > 1e-12:
                    fail("quadrature %r and closed form %r differ (%d-D order %d %s)" % (q, c, dim, N, kind))
                rows.append((dim, N, kind, c))
    out = []
    out.append("#pragma once")
    out.append("")
    out.append("// Written by tools/make_hoa_image_table.py (numpy, scipy); do not edit. A 24-point spherical")
    out.append("// 7-design (Hardin and Sloane's, the orbit of one point under the cube's rotations) and the")
    out.append("// textbook |rE| of ideal Ambisonics decoding by dimension, order and weighting.")
    out.append("")
    out.append("namespace aurntest")
    out.append("{")
    out.append("")
    out.append("inline constexpr double TDesign24[24][3] = {")
    for q in points:
        out.append("    {%s}," % ", ".join("%.17g" % (c + 0.0) for c in q))
    out.append("};")
    out.append("")
    out.append("struct TextbookRe")
    out.append("{")
    out.append("    unsigned dimension;")
    out.append("    unsigned order;")
    out.append("    const char* weighting; // \"basic\", \"maxre\" or \"inphase\"")
    out.append("    double rE;")
    out.append("};")
    out.append("")
    out.append("inline constexpr TextbookRe TextbookReTable[] = {")
    for dim, N, kind, c in rows:
        out.append("    {%d, %d, \"%s\", %.17g}," % (dim, N, kind, c))
    out.append("};")
    out.append("")
    out.append("} // namespace aurntest")
    with open(OUT, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
