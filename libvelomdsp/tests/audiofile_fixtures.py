#!/usr/bin/python3
"""Audio-file fixtures for the reader tests, made at test time by real tools.

Usage: audiofile_fixtures.py <output folder>

A seeded numpy source (full-scale extremes, a sine sweep, noise) is written as raw integers
and floats; sox (-D, no dither) wraps it as AIFF and AIFF-C (NONE) 8/16/24/32-bit and WAV 8 (unsigned), 16, 24
and 32-bit integer files, with 1, 2 and 6 channels; scipy.io.wavfile writes the 32 and 64-bit
float WAV files (sox would pass floats through its 32-bit integer samples); sndfile-convert
(sndfile-programs) makes AIFF-C fl32 and fl64, RF64, FLAC, CAF, W64 and Ogg Vorbis from them,
and sndfile-metadata-set adds a bext chunk (BWF). flac_renumbered_c2.flac (not in the manifest) is a
24-frame FLAC made by sox whose frame 10 carries frame number 14, header CRC-8 and frame CRC-16
recomputed: intact to a decoder, wrong to a seek that trusts frame numbers. Every fixture is listed in manifest.txt as
  <file> <raw source> <kind> <bits> <channels> <rate> <expect>
kind: int (source holds signed integers of <bits> bits, the file must read back as
source * 2^-(bits-1)), float32, float64 (nearest float of each double), or decoded (lossy: the
oracle is libsndfile's own decode). expect: ok or refused.
Fails loudly when a tool is missing or fails.
"""
import os
import shutil
import subprocess
import sys

import numpy as np
import scipy.io.wavfile

FRAMES = 3000


def run(args):
    result = subprocess.run(args, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("audiofile_fixtures: %s failed: %s" % (" ".join(args), result.stderr))


def source(channels, rng):
    """Floats in [-1, 1): extremes first, then a sweep, then noise, channel-dependent."""
    t = np.arange(FRAMES) / 48000.0
    data = np.empty((FRAMES, channels))
    for c in range(channels):
        sweep = 0.9 * np.sin(2 * np.pi * (50 + 4000 * t) * t * (c + 1))
        noise = rng.uniform(-1.0, 1.0, FRAMES)
        data[:, c] = np.where(np.arange(FRAMES) < FRAMES // 2, sweep, noise)
        data[:8, c] = [-1.0, 1.0, -1.0, 0.0, 1.0, -0.5, 0.5, 0.0]
    return data


def integers(data, bits):
    top = 2 ** (bits - 1)
    return np.clip(np.round(data * top), -top, top - 1).astype(np.int64)


def crc8(data):
    """FLAC frame-header CRC: polynomial x^8 + x^2 + x + 1, initial 0."""
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def crc16(data):
    """FLAC frame CRC: polynomial x^16 + x^15 + x^2 + 1, initial 0."""
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x8005) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def flac_frames(b):
    """(start, end) of every frame of a fixed-block-size FLAC stream whose frame numbers fit in
    one byte: a sync code 0xFFF8, a header whose CRC-8 and a frame whose CRC-16 check out."""
    if b[:4] != b"fLaC":
        sys.exit("audiofile_fixtures: sox wrote no FLAC stream")
    p = 4
    while True:
        last = b[p] & 0x80
        p += 4 + int.from_bytes(b[p + 1:p + 4], "big")
        if last:
            break
    def header_length(at):
        if b[at] != 0xFF or b[at + 1] != 0xF8 or b[at + 4] >= 0x80:
            return None
        return 5 + {6: 1, 7: 2}.get(b[at + 2] >> 4, 0) + {12: 1, 13: 2, 14: 2}.get(b[at + 2] & 0x0F, 0)
    starts = [q for q in range(p, len(b) - 8)
              if header_length(q) is not None and crc8(b[q:q + header_length(q)]) == b[q + header_length(q)]]
    spans = zip(starts, starts[1:] + [len(b)])
    return [(s, e) for s, e in spans if crc16(b[s:e - 2]) == int.from_bytes(b[e - 2:e], "big")]


def renumbered_flac(out, rng):
    """A FLAC stream, decodable from its start, in which frame 10 claims to be frame 14."""
    frames = 4096 * 24
    t = np.arange(frames) / 44100.0
    data = np.stack([0.5 * np.sin(2 * np.pi * 440 * t * (1 + t)), rng.uniform(-0.5, 0.5, frames)], axis=1)
    raw = os.path.join(out, "src_renumbered_i16_c2.raw")
    integers(data, 16).astype("<i2").tofile(raw)
    intact = os.path.join(out, "flac_intact_c2.flac")
    run(["sox", "-D", "-t", "raw", "-e", "signed-integer", "-b", "16", "-L", "-c", "2", "-r", "44100", raw,
         intact])
    b = bytearray(open(intact, "rb").read())
    spans = flac_frames(b)
    if len(spans) != 24 or any(b[s + 4] != k for k, (s, _) in enumerate(spans)):
        sys.exit("audiofile_fixtures: sox's FLAC stream is not 24 frames numbered 0 to 23")
    start, end = spans[10]
    b[start + 4] = 14
    length = 5 + {6: 1, 7: 2}.get(b[start + 2] >> 4, 0) + {12: 1, 13: 2, 14: 2}.get(b[start + 2] & 0x0F, 0)
    b[start + length] = crc8(b[start:start + length])
    b[end - 2:end] = crc16(b[start:end - 2]).to_bytes(2, "big")
    with open(os.path.join(out, "flac_renumbered_c2.flac"), "wb") as f:
        f.write(b)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    for tool in ("sox", "sndfile-convert", "sndfile-metadata-set"):
        if shutil.which(tool) is None:
            sys.exit("audiofile_fixtures: %s is missing (scripts/setup installs it)" % tool)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    rng = np.random.default_rng(20240611)
    manifest = []

    def entry(name, src, kind, bits, channels, rate, expect="ok"):
        manifest.append("%s %s %s %d %d %d %s" % (name, src, kind, bits, channels, rate, expect))

    for channels in (1, 2, 6):
        data = source(channels, rng)
        rate = 44100 if channels != 6 else 48000
        for bits in (8, 16, 24, 32):
            ints = integers(data, bits)
            # Raw source: little-endian signed, the width of the file's samples.
            raw = "src_i%d_c%d.raw" % (bits, channels)
            packed = ints.astype("<i4").view(np.uint8).reshape(FRAMES, channels, 4)
            width = bits // 8
            packed[:, :, :width].tofile(os.path.join(out, raw))
            # The oracle reads the raw file as 32-bit words: keep the integers themselves too.
            ints.astype("<i4").tofile(os.path.join(out, raw + ".i32"))
            common = ["sox", "-D", "-t", "raw", "-e", "signed-integer", "-b", str(bits), "-L",
                      "-c", str(channels), "-r", str(rate), os.path.join(out, raw)]
            aiff = "aiff_i%d_c%d.aiff" % (bits, channels)
            run(common + [os.path.join(out, aiff)])
            entry(aiff, raw + ".i32", "int", bits, channels, rate)
            aifc = "aifc_i%d_c%d.aifc" % (bits, channels)
            run(common + ["-t", "aifc", os.path.join(out, aifc)])
            entry(aifc, raw + ".i32", "int", bits, channels, rate)
            wav = "wav_i%d_c%d.wav" % (bits, channels)
            if bits == 8:
                run(common + ["-e", "unsigned-integer", os.path.join(out, wav)])
            else:
                run(common + [os.path.join(out, wav)])
            entry(wav, raw + ".i32", "int", bits, channels, rate)
            if bits in (16, 24):
                for ext in ("rf64", "flac", "caf", "w64"):
                    name = "conv_i%d_c%d.%s" % (bits, channels, ext)
                    run(["sndfile-convert", os.path.join(out, wav), os.path.join(out, name)])
                    entry(name, raw + ".i32", "int", bits, channels, rate)
            if bits == 16:
                bwf = "bwf_i16_c%d.bwf" % channels
                run(["sndfile-metadata-set", "--bext-description", "velom fixture",
                     "--bext-originator", "velom", os.path.join(out, wav), os.path.join(out, bwf)])
                entry(bwf, raw + ".i32", "int", 16, channels, rate)
                ogg = "conv_c%d.ogg" % channels
                run(["sndfile-convert", "-vorbis", os.path.join(out, wav), os.path.join(out, ogg)])
                entry(ogg, "-", "decoded", 32, channels, rate)

        # Floats: 32-bit and 64-bit sources.
        f32 = "src_f32_c%d.raw" % channels
        data.astype("<f4").tofile(os.path.join(out, f32))
        f64 = "src_f64_c%d.raw" % channels
        data.astype("<f8").tofile(os.path.join(out, f64))
        for bits, raw, kind, dtype in ((32, f32, "float32", np.float32), (64, f64, "float64", np.float64)):
            # sox carries samples as 32-bit integers inside, so floats go through scipy (bit
            # for bit) and libsndfile's converter.
            wav = "wav_f%d_c%d.wav" % (bits, channels)
            scipy.io.wavfile.write(os.path.join(out, wav), rate, data.astype(dtype))
            entry(wav, raw, kind, bits, channels, rate)
            aifc = "aifc_f%d_c%d.aifc" % (bits, channels)
            run(["sndfile-convert", "-float32" if bits == 32 else "-float64", os.path.join(out, wav),
                 os.path.join(out, aifc)])
            entry(aifc, raw, kind, bits, channels, rate, "ok" if bits == 32 else "refused")
            if bits == 32:
                rf64 = "conv_f32_c%d.rf64" % channels
                run(["sndfile-convert", os.path.join(out, wav), os.path.join(out, rf64)])
                entry(rf64, raw, kind, bits, channels, rate)

    renumbered_flac(out, rng)

    with open(os.path.join(out, "manifest.txt"), "w") as f:
        f.write("\n".join(manifest) + "\n")


if __name__ == "__main__":
    main()
