#!/usr/bin/python3
"""Reads back the MAT files that MatFileOracle.WritesFilesForIndependentReaders wrote, with
scipy.io.loadmat (values compared exactly) and matdump (names, sizes and the double class).
Usage: matfile_readers.py <folder holding manifest.json>"""
import json
import os
import subprocess
import sys

import numpy as np
import scipy.io

folder = sys.argv[1]
with open(os.path.join(folder, "manifest.json")) as f:
    manifest = json.load(f)
failures = []
loaded = {}
for entry in manifest:
    path = os.path.join(folder, entry["file"])
    if path not in loaded:
        loaded[path] = scipy.io.loadmat(path)
    data = loaded[path]
    name = entry["name"]
    where = "%s:%s" % (entry["file"], name)
    if name not in data:
        failures.append("%s: variable missing (have %s)" % (where, sorted(data)))
        continue
    value = data[name]
    shape = (entry["rows"], entry["columns"])
    if value.shape != shape:
        failures.append("%s: shape %s, expected %s" % (where, value.shape, shape))
        continue
    expected = np.array([float.fromhex(x) for x in entry["re"]], dtype=np.float64).reshape(shape)
    if entry["complex"]:
        expected = expected + 1j * np.array([float.fromhex(x) for x in entry["im"]]).reshape(shape)
        if value.dtype != np.complex128:
            failures.append("%s: dtype %s, expected complex128" % (where, value.dtype))
    elif value.dtype != np.float64:
        failures.append("%s: dtype %s, expected float64" % (where, value.dtype))
    if not np.array_equal(value, expected):
        failures.append("%s: values differ:\n%s\nexpected\n%s" % (where, value, expected))

for path in sorted(loaded):
    listing = subprocess.run(["matdump", "-f", "whos", path], capture_output=True, text=True)
    if listing.returncode != 0:
        failures.append("matdump failed on %s: %s" % (path, listing.stderr))
        continue
    rows = {}
    for line in listing.stdout.splitlines()[1:]:
        parts = line.split()
        if len(parts) >= 4:
            rows[parts[0]] = (parts[1], parts[-1])
    for entry in manifest:
        if os.path.join(folder, entry["file"]) != path:
            continue
        size = "%dx%d" % (entry["rows"], entry["columns"])
        got = rows.get(entry["name"])
        if got != (size, "mxDOUBLE_CLASS"):
            failures.append("matdump %s:%s shows %s, expected %s" % (entry["file"], entry["name"], got,
                                                                     (size, "mxDOUBLE_CLASS")))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("%d variables in %d files read back exactly" % (len(manifest), len(loaded)))
