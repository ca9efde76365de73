#!/usr/bin/env bash
# Writes the seed corpus and dictionary of the mp3 fuzz target:
#   libvelomdsp/tests/fuzz/seeds/mp3/*.mp3 and libvelomdsp/tests/fuzz/dicts/mp3.dict
# Inputs: a seeded sox source (sox -R, 0.15 s of pink noise and a sweep) encoded by Debian's lame
# 3.100 and twolame 0.4.0 with the settings below; no other input is read. Run from the top of the
# tree: tools/make_mp3_fuzz_seeds.sh. The same tool versions write the same bytes.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seeds="$top/libvelomdsp/tests/fuzz/seeds/mp3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
rm -rf "$seeds"
mkdir -p "$seeds"
make_source() { sox -R -n -r "$1" -c "$2" -b 16 "$work/s.wav" synth 0.15 pinknoise sine 300-5000 tremolo 3 90 vol 0.5; }
make_source 44100 2; lame --quiet -b 128 "$work/s.wav" "$seeds/cbr128.mp3"
make_source 44100 2; lame --quiet -V 2 --id3v2-only --tt Seed "$work/s.wav" "$seeds/vbr_id3v2.mp3"
make_source 44100 2; lame --quiet -t -p -m j -b 64 "$work/s.wav" "$seeds/untagged_crc_joint.mp3"
make_source 44100 2; lame --quiet --freeformat -b 200 "$work/s.wav" "$seeds/freeformat.mp3"
make_source 22050 2; lame --quiet -m j -b 32 "$work/s.wav" "$seeds/mpeg2_intensity.mp3"
make_source 8000 1; lame --quiet -b 8 "$work/s.wav" "$seeds/mpeg25_8000.mp3"
make_source 48000 2; twolame --quiet -b 192 "$work/s.wav" "$seeds/layer2.mp3"
make_source 24000 1; twolame --quiet -m m -p -b 32 "$work/s.wav" "$seeds/layer2_lsf_crc.mp3"
make_source 32000 2; twolame --quiet --freeformat -b 100 "$work/s.wav" "$seeds/layer2_free.mp3"
cat > "$top/libvelomdsp/tests/fuzz/dicts/mp3.dict" <<'DICT'
# MPEG audio: tag identifiers and frame sync bytes of each version and layer.
"ID3"
"Xing"
"Info"
"\xff\xfb"
"\xff\xfa"
"\xff\xf3"
"\xff\xe3"
"\xff\xfd"
"\xff\xff"
"\xff\xf5"
DICT
