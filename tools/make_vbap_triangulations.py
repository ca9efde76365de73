#!/usr/bin/python3
"""Writes libaurn/tests/data/vbap_triangulations.txt: loudspeaker sets on the unit sphere with
their triangulation into triangles, as the facets of their convex hull computed by
scipy.spatial.ConvexHull (Qhull).

Sets: an octahedron, an icosahedron, and golden-angle spiral sets of 20, 27, 32, 41 and 50
points (point i at height z = 1 - (2 i + 1) / n, turned by i times the golden angle
pi (3 - sqrt 5)). Every coordinate is rounded to single precision first and written with 9
significant digits, so the reader gets exactly the points the hull was computed from. Each
facet's three point indices are written in ascending order, facets sorted.

Run with Debian's /usr/bin/python3 (python3-numpy, python3-scipy) from the top of the source tree:
    /usr/bin/python3 tools/make_vbap_triangulations.py
The output does not depend on the date or the machine: rerunning it reproduces the file.
"""
import math
import sys

import numpy as np
import scipy
from scipy.spatial import ConvexHull

OUT = "libaurn/tests/data/vbap_triangulations.txt"


def octahedron():
    return [(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)]


def icosahedron():
    g = (1 + math.sqrt(5)) / 2
    pts = []
    for a in (-1, 1):
        for b in (-g, g):
            pts += [(0, a, b), (a, b, 0), (b, 0, a)]
    return [tuple(c / math.sqrt(1 + g * g) for c in p) for p in pts]


def spiral(n):
    golden = math.pi * (3 - math.sqrt(5))
    pts = []
    for i in range(n):
        z = 1 - (2 * i + 1) / n
        r = math.sqrt(1 - z * z)
        pts.append((r * math.cos(i * golden), r * math.sin(i * golden), z))
    return pts


def main():
    sets = [("octahedron", octahedron()), ("icosahedron", icosahedron())]
    sets += [("spiral%d" % n, spiral(n)) for n in (20, 27, 32, 41, 50)]
    lines = [
        "# Made by tools/make_vbap_triangulations.py with scipy %s (scipy.spatial.ConvexHull, Qhull)"
        % scipy.__version__,
        "# set <name> <points> <facets>, then one point a line (x y z), then one facet a line",
        "# (three point indices from 0, ascending).",
    ]
    for name, pts in sets:
        p = np.array(pts, dtype=np.float32).astype(np.float64)
        hull = ConvexHull(p)
        facets = sorted(tuple(sorted(int(i) for i in f)) for f in hull.simplices)
        lines.append("set %s %d %d" % (name, len(p), len(facets)))
        for x, y, z in p:
            lines.append("%.9g %.9g %.9g" % (x, y, z))
        for f in facets:
            lines.append("%d %d %d" % f)
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
