#!/usr/bin/python3
"""Renders, through the runner, one patch per damaged or hostile SOFA file of the shared test data
(sofa/malformed/*.sofa, hostile/*.sofa): aurn.aurn_~ loads a good set, then the file. Each render
must run to its end with exit status 0 within 30 s, write its whole output, and post an error that
names the file; the good set's load is posted first.

usage: check_sofa_refusals.py RUNNER EXTERNALS_DIR TESTDATA_DIR GOOD_SET
exit status: 0 pass, 1 fail, 77 skipped (test data or good set absent)
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

SR = 48000
DURATION = 0.2


def patch(good, path):
    return {
        "samplerate": SR,
        "vectorsize": 64,
        "duration": DURATION,
        "boxes": [{"id": 1, "text": "aurn.aurn_~",
                   "attributes": {"numsources": 1, "numspeakers": 2, "numinternals": 8, "numreverbs": 1,
                                  "numcascades": 1, "stereo": 0, "panning": "binaural", "decoding": "null"}}],
        "messages": [{"time": 0, "to": [1, 0], "text": "load " + good},
                     {"time": 50, "to": [1, 0], "text": "load " + path}],
        "record": [[1, 0], [1, 1]],
    }


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    runner, externals, data, good = sys.argv[1:]
    files = sorted(glob.glob(os.path.join(data, "sofa", "malformed", "*.sofa")) +
                   glob.glob(os.path.join(data, "hostile", "*.sofa")))
    if not files:
        print("skipped: no file in %s/sofa/malformed or %s/hostile (the shared test-data folder is not here)"
              % (data, data))
        return 77
    if not os.path.exists(good):
        print("skipped: %s is absent (Debian package libmysofa1)" % good)
        return 77
    work = tempfile.mkdtemp(prefix="velom-sofa-refusals-")
    failures = []
    try:
        for k, path in enumerate(files):
            path = os.path.abspath(path)
            name = os.path.basename(path)
            patch_file = os.path.join(work, "p%d.json" % k)
            wav = os.path.join(work, "o%d.wav" % k)
            log = os.path.join(work, "o%d.log" % k)
            with open(patch_file, "w") as f:
                json.dump(patch(good, path), f)
            start = time.monotonic()
            try:
                done = subprocess.run([runner, "--path", externals, "-o", wav, "--log", log, patch_file],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
                status = done.returncode
            except subprocess.TimeoutExpired:
                status = "no end within 30 s"
            seconds = time.monotonic() - start
            posts = open(log).read().splitlines() if os.path.exists(log) else []
            errors = [p for p in posts if p.startswith("error: ") and path in p]
            loaded = [p for p in posts if "Loaded hrtf from " + good in p]
            frames = (os.path.getsize(wav) - 44) // 8 if os.path.exists(wav) else 0
            problems = []
            if status != 0:
                problems.append("exit status %s" % status)
            if not loaded:
                problems.append("the good set was not loaded first")
            if not errors:
                problems.append("no error post names the file")
            if frames < int(SR * DURATION):
                problems.append("the output holds %d frames, not %d" % (frames, int(SR * DURATION)))
            print("%-32s %5.2f s  %s" % (name, seconds, errors[0][:160] if errors else "-"))
            if problems:
                failures.append("%s: %s" % (name, ", ".join(problems)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("\n".join(["FAIL"] + failures))
        return 1
    print("all %d files refused, every render ran to its end" % len(files))
    return 0


if __name__ == "__main__":
    sys.exit(main())
