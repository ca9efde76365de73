#!/usr/bin/python3
"""Writes libaurn/tests/data/binaural_reference.txt: reference impulse responses for the binaural
panners' tests, computed in double precision with scipy.signal.sosfilt.

Inputs (both committed, no other data):
  - libaurn/src/hrtf/AurnKemarTable.cpp, the built-in set written by tools/make_kemar_table.py
    from Debian libmysofa1's /usr/share/libmysofa/default.sofa: records 260 (front), 314 (+90
    degrees) and 278 (-90 degrees), each a delay and a six-section cascade in the 4n+1 layout
    (overall gain, then b1, b2, a1, a2 per section, every section (1 + b1/z + b2/z^2) /
    (1 + a1/z + a2/z^2));
  - the diffuse panner's coherence tables at 44100 and 48000 Hz (sum and difference cascades of
    two sections in the same layout), copied below from the table of the diffuse panner.

Lines of the output, values separated by single blanks:
  record <index> <delay ms> <512 samples of the left ear filter's impulse response>
  iscc <rate> <4096 samples>   the sum filter's impulse response
  idcc <rate> <4096 samples>   the difference filter's impulse response

Run from the top of the source tree with Debian's /usr/bin/python3 (python3-numpy,
python3-scipy):
    /usr/bin/python3 tools/make_binaural_cases.py
The output is reproducible byte for byte; the script fails when the table is not the expected one.
"""
import hashlib
import re
import sys

import numpy as np
from scipy import signal

TABLE = "libaurn/src/hrtf/AurnKemarTable.cpp"
OUTPUT = "libaurn/tests/data/binaural_reference.txt"
RECORDS = (260, 314, 278)
RECORD_LENGTH = 26
RECORD_SAMPLES = 512
IACC_SAMPLES = 4096

IACC = {
    ("iscc", 44100): [0.501260996, -1.933375, 0.947238982, -1.92660606, 0.940694988, -1.94952703, 0.950951993,
                      -1.961725, 0.962924004],
    ("idcc", 44100): [0.496764004, -1.91775501, 0.93135798, -1.92476702, 0.93809998, -1.98039901, 0.98131901,
                      -1.96014905, 0.961326003],
    ("iscc", 48000): [0.501155674, -1.93934488, 0.951083481, -1.9330827, 0.945015609, -1.95357871, 0.95478493,
                      -1.96482539, 0.965839803],
    ("idcc", 48000): [0.497029334, -1.92483711, 0.936371565, -1.93132889, 0.942629218, -1.98200881, 0.982786894,
                      -1.96335196, 0.964348376],
}


def fail(message):
    raise SystemExit("make_binaural_cases: " + message)


def read_table():
    text = open(TABLE).read()
    start = text.find("hrtf_2b_KEMAR_44100[710 * 26] = {")
    if start < 0:
        fail("no table in " + TABLE)
    body = text[text.index("{", start) + 1:text.index("};", start)]
    body = re.sub(r"//[^\n]*", "", body)
    body = re.sub(r"/\*.*?\*/", "", body)
    values = np.array([np.float32(v.strip().rstrip("f")) for v in body.split(",") if v.strip()], dtype=np.float32)
    if values.size != 710 * RECORD_LENGTH:
        fail("%d values in the table, expected %d" % (values.size, 710 * RECORD_LENGTH))
    return values.reshape(710, RECORD_LENGTH).astype(np.float64)


def sos_of(layout):
    """Sections of a 4n+1 list, the overall gain folded into the first numerator."""
    layout = np.asarray(layout, dtype=np.float64)
    n = (layout.size - 1) // 4
    sos = np.zeros((n, 6))
    for k in range(n):
        b1, b2, a1, a2 = layout[1 + 4 * k:5 + 4 * k]
        sos[k] = [1.0, b1, b2, 1.0, a1, a2]
    sos[0, :3] *= layout[0]
    return sos


def impulse_response(layout, length):
    x = np.zeros(length)
    x[0] = 1.0
    return signal.sosfilt(sos_of(layout), x)


def numbers(values):
    return " ".join("%.9g" % v for v in values)


def main():
    table = read_table()
    if abs(table[314, 0] - 1.341544) > 1e-6 or abs(table[278, 0] - 0.658456) > 1e-6:
        fail("records 314 and 278 do not hold the +-90 degree delays")
    lines = []
    for r in RECORDS:
        ir = impulse_response(table[r, 1:], RECORD_SAMPLES)
        if not np.all(np.isfinite(ir)) or np.max(np.abs(ir[-16:])) > 1e-3:
            fail("record %d does not decay within %d samples" % (r, RECORD_SAMPLES))
        lines.append("record %d %s %s" % (r, "%.9g" % table[r, 0], numbers(ir)))
    for (name, rate), layout in sorted(IACC.items()):
        sos = sos_of(layout)
        poles = np.concatenate([np.roots([1.0, s[4], s[5]]) for s in sos])
        if np.max(np.abs(poles)) >= 1.0:
            fail("%s %d has a pole outside the unit circle" % (name, rate))
        lines.append("%s %d %s" % (name, rate, numbers(impulse_response(layout, IACC_SAMPLES))))
    text = "\n".join(lines) + "\n"
    open(OUTPUT, "w").write(text)
    print("%s: %d lines, sha256 %s" % (OUTPUT, len(lines), hashlib.sha256(text.encode()).hexdigest()))


if __name__ == "__main__":
    sys.exit(main())
