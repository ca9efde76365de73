#!/usr/bin/python3
"""Writes libsdif/tests/data/oracle.sdif, a small SDIF 3 file packed byte by byte with struct from
the SDIF file layout (big-endian general header, frames, matrices, 8-byte padding), as an oracle
independent of the C++ test writer. No input is read.

Content: the general header; a "1NVT" chunk (one text matrix: TableName=HrtfInfos,
SamplingRate=48000); a "1TYP" chunk declaring XAED and XFIR and the frame type HRTF; an HRTF
frame (stream 1, time 0.25) with XAED Float4 1x3 (30, -10, 1.5) and XFIR Float8 2x3
(1, 0.5, 0.25, -1, -0.5, -0.25); a "1GAI" frame of unknown size (0xFFFFFFFF) with an Int2 1x3
matrix (-2, 300, 7); the file ends there.

Run from the top of the tree with Debian's /usr/bin/python3: /usr/bin/python3 tools/make_sdif_oracle.py
It writes the same 416 bytes every time (sha256 printed).
"""
import hashlib
import os
import struct

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(TOP, 'libsdif', 'tests', 'data', 'oracle.sdif')


def pad(n):
    return b'\0' * ((8 - n % 8) % 8)


def matrix(sig, dtype, rows, cols, data):
    return sig + struct.pack('>III', dtype, rows, cols) + data + pad(len(data))


def frame(sig, time, stream, matrices, unknown=False):
    body = b''.join(matrices)
    size = 0xFFFFFFFF if unknown else 16 + len(body)
    return sig + struct.pack('>IdII', size, time, stream, len(matrices)) + body


def text_chunk(sig, text):
    data = text.encode() + b'\0'
    return frame(sig, 0.0, 0, [matrix(sig, 0x0301, len(data), 1, data)])


out = b'SDIF' + struct.pack('>iII', 8, 3, 1)
out += text_chunk(b'1NVT', 'TableName\tHrtfInfos\nSamplingRate\t48000\n')
out += text_chunk(b'1TYP', '1MTD XAED {Azimuth, Elevation, Distance}\n1MTD XFIR {Coefficients}\n'
                           '1FTD HRTF {XAED Position; XFIR Filters;}\n')
out += frame(b'HRTF', 0.25, 1, [
    matrix(b'XAED', 0x0004, 1, 3, struct.pack('>3f', 30.0, -10.0, 1.5)),
    matrix(b'XFIR', 0x0008, 2, 3, struct.pack('>6d', 1.0, 0.5, 0.25, -1.0, -0.5, -0.25)),
])
out += frame(b'1GAI', 1.0, 2, [matrix(b'1GAI', 0x0102, 1, 3, struct.pack('>3h', -2, 300, 7))], unknown=True)

if len(out) != 416:
    raise SystemExit('make_sdif_oracle: expected 416 bytes, made %d' % len(out))
os.makedirs(os.path.dirname(OUT), exist_ok=True)
with open(OUT, 'wb') as f:
    f.write(out)
print('%s: %d bytes, sha256 %s' % (os.path.relpath(OUT, TOP), len(out), hashlib.sha256(out).hexdigest()))
