#!/usr/bin/python3
"""Prints the delay set of the room delay generator for n = 20 (start 20 ms, end 60 ms,
distribution 0.3), from numpy's MT19937 seeded as std::mt19937(0) (init_genrand), each draw's
top 31 bits times 2^-31, in single precision. Pinned in libaurn/tests/delay_generator_test.cpp.

Run: /usr/bin/python3 tools/make_delgen_walk.py
"""
import numpy as np

f32 = np.float32


def walk(n, start, end, distribution):
    bg = np.random.MT19937()
    bg._legacy_seeding(0)
    raw = bg.random_raw(n - 1)
    b = [f32(0)]
    for j in range(1, n):
        b.append(f32(b[-1] + f32(f32(int(raw[j - 1]) >> 1) * f32(4.656612873077393e-10))))
    first, rng = b[0], f32(b[-1] - b[0])
    bn = [f32((x - first) / rng) for x in b]
    mean = f32(np.sum(np.array(bn, dtype=f32), dtype=f32) / f32(n))
    power = f32((f32(1) / f32(distribution) - 1) / (f32(1) / mean - 1))
    span = f32(end - start)
    return [min(max(f32(f32(x) ** power * span + f32(start)), start), end) for x in bn]


if __name__ == "__main__":
    print(", ".join("%.6ff" % x for x in walk(20, 20.0, 60.0, 0.3)))
