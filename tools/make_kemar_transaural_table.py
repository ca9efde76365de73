#!/usr/bin/python3
"""Writes libaurn/src/hrtf/AurnKemarTransauralTable.cpp: the built-in symmetric transaural set as
coll text, 34 lines "k, 0.000000 v1 ... v25;" (the shuffler's two filters for 17 loudspeaker
directions, each a six-section biquad cascade in the 4n+1 layout: overall gain, then b1/b0, b2/b0,
a1/a0, a2/a0 per section).

Input: the same measurements as tools/make_kemar_table.py (Debian's libmysofa1,
/usr/share/libmysofa/default.sofa, SHA-256 checked) with the same diffuse-field equalisation, and
the delays of the built-in binaural table that script wrote (libaurn/src/hrtf/AurnKemarTable.cpp).

Point e (0-16) is the loudspeaker 10(e+1) degrees to the left: grid point g = 262 + 2e on the 0
degree ring, its mirror m = 330 - 2e.
  1. Paths: Hi is the minimum-phase equalised left-ear response of g (the left loudspeaker to the
     left ear); Hc that of m (the left loudspeaker to the right ear), delayed by the difference of
     the two points' delays in the built-in table (value 0 of m minus value 0 of g, ms).
  2. The shuffler sends sqrt2 (A (L+R) + B (L-R)) and sqrt2 (A (L+R) - B (L-R)) to the loudspeakers;
     the ears then receive the binaural input exactly when A = 1 / (2 sqrt2 (Hi + Hc)) and
     B = 1 / (2 sqrt2 (Hi - Hc)). Line 2e+1 holds A, line 2e+2 holds B.
  3. Each magnitude is capped at +20 dB (|Hi - Hc| vanishes at low frequencies), made minimum
     phase and fitted with six biquads by the built-in binaural table's fitter (poles within 0.989).
The script fails loudly when a stored section is unstable, when the RMS log-magnitude fit error
over 100 Hz-16 kHz exceeds 1.5 dB median or 6 dB for any filter, or when the modelled separation
|eL|/|eR| for a left-only input through Hi and Hc falls below 12 dB median over 300 Hz-5 kHz at any
pair. It prints the table of those figures.

Run with Debian's /usr/bin/python3 (python3-numpy, python3-scipy, python3-netcdf4, libmysofa1)
from the top of the source tree:
    /usr/bin/python3 tools/make_kemar_transaural_table.py
The output depends only on the inputs: rerunning it reproduces the file byte for byte.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_kemar_table as kemar  # noqa: E402  (sets the single-thread environment first)

import multiprocessing  # noqa: E402

import numpy as np  # noqa: E402

OUTPUT = os.path.join("libaurn", "src", "hrtf", "AurnKemarTransauralTable.cpp")
BINAURAL_TABLE = os.path.join("libaurn", "src", "hrtf", "AurnKemarTable.cpp")
PAIRS = 17
CAP_DB = 20.0
SEPARATION_BAND = (300.0, 5000.0)
LIMIT_SEPARATION_DB = 12.0
MAX_POLE_RADIUS = 0.99


def fail(message):
    sys.exit("make_kemar_transaural_table: " + message)


def binaural_delays():
    """Value 0 of every record of the built-in binaural table."""
    with open(BINAURAL_TABLE, encoding="utf-8") as f:
        text = f.read()
    rows = re.findall(r"/\*\s*(\d+) \*/ ([^\n]*),\n", text)
    if len(rows) != 710:
        fail("%s holds %d records" % (BINAURAL_TABLE, len(rows)))
    return np.array([float(np.float32(row.split(",")[0])) for _, row in rows])


def fit_target(spectrum):
    """Record [0, gain, sections] fitted to a minimum-phase spectrum on the BINS grid."""
    target_c = kemar.interpolate_complex(kemar.BINS, spectrum, kemar.FIT_FREQS)
    target_db = 20.0 * np.log10(np.abs(target_c))
    peak_db = 20.0 * np.log10(np.max(np.abs(spectrum)))
    gain, sections = kemar.sections_in_order(*kemar.fit_point(target_db, target_c, kemar.FIT_FREQS, peak_db))
    record = [0.0, gain]
    for b1, b2, a1, a2 in sections:
        record.extend([b1, b2, a1, a2])
    return record


def main():
    ir, source, version, digest = kemar.read_input()
    magnitude = np.abs(np.fft.rfft(ir[:, 0, :], kemar.NFFT, axis=1))
    diffuse = np.sqrt(np.mean(magnitude ** 2, axis=0))
    equalised = magnitude / diffuse
    delays = binaural_delays()
    bins = kemar.BINS
    cap = 10.0 ** (CAP_DB / 20.0)

    paths, targets = [], []
    for e in range(PAIRS):
        g, m = 262 + 2 * e, 330 - 2 * e
        hi = kemar.minimum_phase(equalised[g])
        tau = (delays[m] - delays[g]) * 1e-3
        hc = kemar.minimum_phase(equalised[m]) * np.exp(-2j * np.pi * bins * tau)
        paths.append((hi, hc))
        for h in (1.0 / (2.0 * np.sqrt(2.0) * (hi + hc)), 1.0 / (2.0 * np.sqrt(2.0) * (hi - hc))):
            targets.append(kemar.minimum_phase(np.minimum(np.abs(h), cap)))

    with multiprocessing.Pool(kemar.WORKERS) as pool:
        records = pool.map(fit_target, targets)
    lines = []
    for k, record in enumerate(records):
        lines.append("%d, %s;" % (k + 1, " ".join("%.6f" % v for v in record)))
    text = "".join(line + "\n" for line in lines)

    # Checks on the text as printed, read back as floats
    stored = [np.array([float(np.float32(v)) for v in line.split(", ", 1)[1].rstrip(";").split()]) for line in lines]
    we = 2.0 * np.pi * kemar.ERROR_FREQS / kemar.SAMPLE_RATE
    z1e, z2e = np.exp(-1j * we), np.exp(-2j * we)
    errors, radius = [], 0.0
    for k, record in enumerate(stored):
        for s in range(kemar.SECTIONS):
            r = kemar.stable_from_float32(record[4 + 4 * s], record[5 + 4 * s])
            radius = max(radius, r)
            if not r < 1.0 or not r <= MAX_POLE_RADIUS:
                fail("line %d section %d has a pole of radius %.9g" % (k + 1, s, r))
        etarget = 20.0 * np.log10(np.abs(kemar.interpolate_complex(bins, targets[k], kemar.ERROR_FREQS)))
        errors.append(kemar.error_db(record, etarget, z1e, z2e))
    ws = 2.0 * np.pi * bins / kemar.SAMPLE_RATE
    band = (bins >= SEPARATION_BAND[0]) & (bins <= SEPARATION_BAND[1])
    separations = []
    for e in range(PAIRS):
        hi, hc = paths[e]
        a = kemar.cascade_response(stored[2 * e], ws)
        b = kemar.cascade_response(stored[2 * e + 1], ws)
        left, right = np.sqrt(2.0) * (a + b), np.sqrt(2.0) * (a - b)   # input L = 1, R = 0
        el, er = hi * left + hc * right, hc * left + hi * right
        separations.append(float(np.median(20.0 * np.log10(np.abs(el[band]) / np.abs(er[band])))))

    print(" pair  angle  error A dB  error B dB  separation dB")
    for e in range(PAIRS):
        print("%5d  %5d  %10.3f  %10.3f  %13.2f" % (e, 10 * (e + 1), errors[2 * e], errors[2 * e + 1], separations[e]))
    median, worst = float(np.median(errors)), float(np.max(errors))
    print("fit error: median %.3f dB, worst %.3f dB; largest pole radius %.6f; smallest separation %.2f dB"
          % (median, worst, radius, min(separations)))
    if median > kemar.LIMIT_MEDIAN_DB or worst > kemar.LIMIT_WORST_DB:
        fail("fit error median %.3f dB, worst %.3f dB (limits %g and %g)"
             % (median, worst, kemar.LIMIT_MEDIAN_DB, kemar.LIMIT_WORST_DB))
    if min(separations) < LIMIT_SEPARATION_DB:
        fail("a pair separates by %.2f dB only (limit %g dB)" % (min(separations), LIMIT_SEPARATION_DB))

    summary = [
        "input: %s -> %s" % (kemar.INPUT, os.path.realpath(kemar.INPUT)),
        "package: %s %s" % (kemar.PACKAGE, version),
        "SHA-256: %s" % digest,
        "delays: value 0 of %s" % BINAURAL_TABLE,
        "magnitudes capped at +%g dB; fit error over %g-%g Hz: median %.3f dB, worst %.3f dB"
        % (CAP_DB, kemar.ERROR_BAND[0], kemar.ERROR_BAND[1], median, worst),
        "modelled separation over %g-%g Hz (median per pair): %.2f to %.2f dB"
        % (SEPARATION_BAND[0], SEPARATION_BAND[1], min(separations), max(separations)),
    ]
    out = []
    out.append("// Built-in symmetric transaural set as coll text: 34 lines \"k, 0.000000 v1 ... v25;\". Lines")
    out.append("// 2e + 1 and 2e + 2 hold the shuffler's sum filter A and difference filter B for the")
    out.append("// loudspeaker 10 (e + 1) degrees to the left, each six biquad sections (overall gain, then")
    out.append("// b1/b0, b2/b0, a1/a0, a2/a0 per section), designed from the KEMAR measurements.")
    out.append("//")
    out.append("// Generated by tools/make_kemar_transaural_table.py (run with /usr/bin/python3 from the top")
    out.append("// of the source tree); do not edit by hand.")
    out.append("//")
    for line in summary:
        out.append("// " + line)
    out.append("//")
    out.append("// Source of the measurements (from %s, the stanza covering the file):" % kemar.COPYRIGHT)
    for line in kemar.citation_stanza().split("\n"):
        out.append(("// " + line).rstrip())
    out.append("// Cite as: Bill Gardner and Keith Martin, \"HRTF Measurements of a KEMAR Dummy-Head")
    out.append("// Microphone\", MIT Media Lab Perceptual Computing Technical Report #280, 1994.")
    out.append("")
    out.append('#include "hrtf/AurnKemar.h"')
    out.append("")
    out.append("namespace Aurn")
    out.append("{")
    out.append("namespace Kemar")
    out.append("{")
    out.append("const char* const hrtf_2bt_KEMAR_44100_coll =")
    for i, line in enumerate(lines):
        out.append('    "%s\\n"%s' % (line, ";" if i == len(lines) - 1 else ""))
    out.append("} // namespace Kemar")
    out.append("} // namespace Aurn")
    with open(OUTPUT, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    assert text.count("\n") == 34
    print("wrote %s" % OUTPUT)


if __name__ == "__main__":
    main()
