#!/usr/bin/python3
"""Writes the seed corpora and dictionaries of the fuzz targets (libFuzzer):
  libvelomdsp/tests/fuzz/{seeds/osc_packet,seeds/number_text,dicts/...}
  libaurn/tests/fuzz/{seeds/coll_file,dicts/coll_file.dict}
  libaurn/tests/fuzz/{seeds/hrtf_sdif_sets,dicts/hrtf_sdif_sets.dict}
  libaurn/tests/fuzz/{seeds/shb_file,dicts/shb_file.dict}
  velommax/tests/fuzz/{seeds/velommax_state,dicts/velommax_state.dict}
  externals/aurn/tests/fuzz/{seeds/aurn_messages,dicts/aurn_messages.dict}
  interface/zorv/kelvory/tests/fuzz/{seeds/kelvory_messages,dicts/kelvory_messages.dict}
  overlap-add/tests/fuzz/{seeds/ola_messages,dicts/ola_messages.dict}

The inputs are written by hand here from the formats: OSC 1.0 packets (big-endian words, strings
padded to four bytes), Max coll text, and the text forms the message-list targets read (see
tests/fuzz/MessageLines.h). The kelvory seeds replay interface/zorv/tests/golden/demo_chain.txt, the
script zorv.script builds for the string demo. The SDIF measurement-file seeds are the small
transaural and binaural fixtures of libaurn/tests/data/transaural (tools/transaural_fixtures.py
writes them); the ".shb" seeds are the fixture libaurn/tests/data/kemar_sh3_128.shb
(tools/make_sh_hrtf.py) and small sets written here in its layout. No other input is read.

Run from the top of the tree with Debian's /usr/bin/python3: /usr/bin/python3 tools/make_fuzz_seeds.py
It rewrites the same bytes every time; a seed folder holds only what this script writes.
"""
import os
import shutil
import struct
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write_target(lib, target, seeds, dict_comment, words):
    base = os.path.join(TOP, lib, 'tests', 'fuzz')
    folder = os.path.join(base, 'seeds', target)
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    for name, data in seeds.items():
        if isinstance(data, str):
            data = data.encode()
        with open(os.path.join(folder, name), 'wb') as out:
            out.write(data)
    os.makedirs(os.path.join(base, 'dicts'), exist_ok=True)
    with open(os.path.join(base, 'dicts', target + '.dict'), 'w') as out:
        out.write('# ' + dict_comment + '\n')
        for w in words:
            if isinstance(w, str):
                w = w.encode()
            out.write('"' + ''.join(chr(c) if 32 <= c < 127 and c not in (34, 92) else '\\x%02x' % c
                                    for c in w) + '"\n')


# OSC 1.0 packets
def osc_string(text):
    b = text.encode() + b'\0'
    return b + b'\0' * ((4 - len(b) % 4) % 4)


def osc_message(address, tags, *arguments):
    return osc_string(address) + osc_string(',' + tags) + b''.join(arguments)


def osc_bundle(*elements):
    out = osc_string('#bundle') + struct.pack('>Q', 1)
    for e in elements:
        out += struct.pack('>i', len(e)) + e
    return out


def i32(v):
    return struct.pack('>i', v)


def f32(v):
    return struct.pack('>f', v)


def osc_packet():
    seeds = {
        'samplerate_float': osc_message('/dsp/samplerate', 'f', f32(48000.0)),
        'samplerate_int': osc_message('/dsp/samplerate', 'i', i32(96000)),
        'samplerate_double': osc_message('/dsp/samplerate', 'd', struct.pack('>d', 44100.0)),
        'buffersize_long': osc_message('/dsp/buffersize', 'h', struct.pack('>q', 256)),
        'clear': osc_message('/dsp/clear', ''),
        'every_tag': osc_message('/a/b', 'ihfdtcrmsSbTFNI[]', i32(1), struct.pack('>q', 2), f32(3.5),
                                 struct.pack('>d', 4.25), struct.pack('>Q', 5), i32(65), i32(0x11223344),
                                 b'\x00\x90\x40\x7f', osc_string('text'), osc_string('sym'), i32(3) + b'xyz\0'),
        'bundle_nested': osc_bundle(osc_message('/dsp/samplerate', 'f', f32(22050.0)),
                                    osc_bundle(osc_message('/dsp/buffersize', 'i', i32(64)),
                                               osc_message('/dsp/clear', ''))),
        'wrong_arguments': osc_message('/dsp/samplerate', 's', osc_string('fast')),
    }
    words = [b'/dsp/samplerate\0', b'/dsp/buffersize\0', b'/dsp/clear\0\0', b'/dsp', b'#bundle\0', b',',
             b',f\0\0', b',i\0\0', b',d\0\0', b',h\0\0', b',s\0\0', b',b\0\0', b',TF\0', b',N\0\0', b',[i]',
             b'/', b'*', b'?', b'[', b']', b'{', b'}', b'!', b'-'] + [c.encode() for c in 'ihfdtcrmsSbTFNI'] + \
        [b'\xff\xff\xff\xfc', b'\x7f\xff\xff\xff', b'\x00\x00\x00\x00', b'\x7f\x80\x00\x00', b'\x7f\xc0\x00\x00']
    write_target('libvelomdsp', 'osc_packet', seeds,
                 'OSC 1.0 packets: the "/dsp" addresses, the bundle tag, type tags and edge words.', words)


def number_text():
    cases = {
        'tenth_3': (0.1, 3, b'0.1'), 'negative_9': (-2.5e-7, 9, b'-2.5e-7'), 'big_0': (1.5e300, 0, b'1.5e+300'),
        'hex': (255.0, 2, b'0xff'), 'unsigned': (4294967295.0, 0, b'4294967295'),
        'tiny_400': (5e-324, 400, b'4.9406564584124654e-324'), 'pieces_1': (0.25, 1, b'1e3 2 3, 4;5'),
        'inf': (float('inf'), 5, b'inf'), 'words': (12.0, 1, b'12.5.3 --4 1e 0x 1e+'),
    }
    seeds = {k: struct.pack('<dH', x, d) + t for k, (x, d, t) in cases.items()}
    words = ['0x', '0X', 'e', 'E', 'e+', 'e-', '+', '-', '.', '0', '9', '1e308', '4294967295', '4294967296',
             '2147483647', '-2147483648', 'nan', 'inf', 'infinity', ' ', ',', ';', '\n', '\0']
    write_target('libvelomdsp', 'number_text', seeds,
                 'Number texts: signs, points, exponents, hexadecimal prefixes, special values, separators.', words)


def coll_file():
    # 710 entries of 26 numbers: delay 1 ms, gain 1, six pass-through biquad sections.
    record = ' '.join(['1', '1'] + ['0'] * 24)
    full = ''.join('%d, %s;\n' % (n, record) for n in range(1, 711))
    seeds = {
        'full_set': full,
        'three_entries': '1, 1 0.5 0.1 0 0;\n2, 1 0.5 0.2 0 0;\n3, 1 0.5 0.3 0 0;\n',
        'variants': '  1 \t,  0.5e-3 -2 3.25 ; junk\r\n2, 1 2 x 4;\n3 1 2;\n\n4, nan inf -inf 1e39;\n',
        'out_of_order': '2, 1 2 3;\n1, 4 5 6;\n',
    }
    words = ['1, ', ';\n', ',', ';', ' ', '\t', '\r\n', '0', '1', '-', '.', 'e', 'e-', 'nan', 'inf', '710, ',
             '711, ', '1e39', '0x1p3', '2147483647', '4294967297']
    write_target('libaurn', 'coll_file', seeds,
                 'Max coll text: "<index>, <numbers>;" lines.', words)


def hrtf_sdif_sets():
    # The small SDIF measurement fixtures: biquad sets of every transaural kind and a binaural set.
    folder = os.path.join(TOP, 'libaurn', 'tests', 'data', 'transaural')
    seeds = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith('-iir.b2t') or name.endswith('.hrtf'):
            with open(os.path.join(folder, name), 'rb') as f:
                seeds[name] = f.read()
    if len(seeds) < 8:
        sys.exit('make_fuzz_seeds: the transaural fixtures are missing from ' + folder)
    words = ['SDIF', '1NVT', '1TYP', '1MTD', '1FTD', 'HRTF', 'XCAR', 'XAED', 'XITD', 'XIIR', 'XFIR', 'COND',
             'HrtfInfos', 'TableName', 'Author', 'DataType', 'FiltersType', 'NumChannels', 'NumPoints',
             'FiltersLength', 'SamplingRate', 'Binaural', 'NearfieldCompensationFilter',
             'BinauralToTransauralShufflerSymmetric', 'BinauralToTransauralRecursiveAsymmetric', 'BiquadCells',
             'FIR', 'FFT', '\t', '\n',
             b'\x00\x00\x00\x04', b'\x00\x00\x00\x08', b'\x00\x00\x00\x01', b'\x00\x00\x00\x02',
             b'\x00\x00\x00\x03', b'\xff\xff\xff\xff',
             struct.pack('>f', float('nan')), struct.pack('>f', float('inf')), struct.pack('>f', float('-inf')),
             struct.pack('>d', float('nan')), struct.pack('>d', 1e300), struct.pack('>f', 1.0)]
    write_target('libaurn', 'hrtf_sdif_sets', seeds,
                 'SDIF measurement files: signatures, the "HrtfInfos" keys and values, data types, special values.',
                 words)


def shb(order, bins, arch=0, ftype=5, norm=1, channels=2, texts=(b'VELOM', b'fuzz', b'Public'), value=0.25):
    out = b'SHB1' + struct.pack('<7I', arch, ftype, norm, order, bins, channels, 44100)
    for t in texts:
        out += struct.pack('<I', len(t)) + t
    rows = (order + 1) * (order + 1)
    for ear in range(2):
        for r in range(rows):
            for c in range(bins):
                out += struct.pack('<ff', value * (r + 1) / (c + 1), -value * ear)
    return out


def shb_file():
    with open(os.path.join(TOP, 'libaurn', 'tests', 'data', 'kemar_sh3_128.shb'), 'rb') as f:
        kemar = f.read()
    seeds = {
        'kemar_sh3_128': kemar,
        'order0_bins2': shb(0, 2),
        'order1_bins4': shb(1, 4),
        'order2_bins8_n3d': shb(2, 8, norm=3),
        'order1_bins2_no_texts': shb(1, 2, texts=(b'', b'', b'')),
        'unnormalised': shb(1, 4, norm=0),
        'nan': shb(0, 2, value=float('nan')),
    }
    words = ['SHB1', struct.pack('<I', 0), struct.pack('<I', 1), struct.pack('<I', 2), struct.pack('<I', 5),
             struct.pack('<I', 40), struct.pack('<I', 41), struct.pack('<I', 65536), struct.pack('<I', 0xffffffff),
             struct.pack('<f', float('nan')), struct.pack('<f', float('inf')), struct.pack('<f', 3e38)]
    write_target('libaurn', 'shb_file', seeds,
                 '".shb" files: the magic, header words (kinds, orders, bin counts, lengths), special floats.',
                 words)


def velommax_state():
    seeds = {
        'attributes': 'gain 9\nmode spline\ntags "one two" 1.25 -3\nweights 0.25 1 2 3\nautomute 0.1\n',
        'dictionary': 'entry gain 40\nentry weights 1 2\nentry mode cubic\nentry unknownname x\ndictionary\n',
        'values': 'setvalueof 0.1 0 0 7 5 spline 0 0 2 alpha 2 0.5 0.5 0.5 0.5 0.5\n',
        'preset': 'recallpreset 20 0 0 7 3 linear 0 0 2 alpha 2 0.5 0.5 0.5 0.5 0.5\n',
        'dump': 'secret 6\ndumpdict gain secret tags\ndump\ndump weights\n',
        'awkward': 'mode "quote\\""\nautomute 1e-7\nweights nan 1e-7 3e38 -0.000123\ntags 1e400 -0\n',
    }
    words = ['entry ', 'dictionary', 'setvalueof ', 'recallpreset ', 'dumpdict', 'dump', 'exportdict',
             'getattributes', 'gain', 'mode', 'linear', 'cubic', 'spline', 'tags', 'weights', 'automute',
             'bypass', 'downsampling2x', 'flaky', 'mute', 'nodefault', 'size', 'secret', 'readonly', '"', ' ',
             '\n', ',', '1e39', '-1', 'nan', 'inf', '2147483648', '9223372036854775807']
    write_target('velommax', 'velommax_state', seeds,
                 'Lines of the velommax_state target: its own words, the fixture class\'s names and edge values.', words)


AURN_TABLE = [
    "speakers ade 45 2 0 135 2 0 -135 2 0 -45 2 0", "speaker 2 azim 30", "source 1 ade 0 1 0",
    "source 2 xyz -2 2 0", "source 1 azim++ 3.6", "source 1 dist*= 1.01", "source 2 aurn3 30",
    "source 1 direct gains -3 0 0 -6", "source 1 room gl 0.5", "source 2 cluster freqs 200 3000",
    "source 2 early width 40", "source 2 early Gh -3", "source 1 delay 12", "source 2 doppler 1",
    "source 1 air 0", "source 1 mute 1", "source 1 mute 0", "source 2 reverb 1", "source 1 reverb gain -6",
    "source 1 pan_rev 0.3", "source 1 spread 0.2", "room 1 reverb tr0 1.5", "room 1 reverb trl 1.2",
    "room 1 reverb fh 6000", "room 1 airfreq 8000", "room 1 air 1", "room 1 infinite 0", "room 1 active 1",
    "room 1 early gains 1 1 1 1 1 1 1 1", "room 1 early delays 20 21 22 23 24 25 26 27",
    "room 1 cluster delays 40 41 42 43 44 45 46 47", "room 1 reverb delays 60 62 64 66 68 70 72 74",
    "channel 1 delay 2", "channel 1 cascade 1 type HighPass", "channel 1 cascade 1 freq 80",
    "channel 3 cascade 1 type PeakingEQ", "channel 3 cascade 1 gain -12", "channel 3 cascade 1 Q 2",
    "speakerseq 1", "speakerstimealignment 1", "speakerstimealignment 0", "interpolationtime 40",
    "sourcemute 0 0", "doppler 1 0", "reverbid 1 1", "pan_rev 0 0.1", "early_width 30 45",
    "roomairrolloff 9000", "reverbfreqlow 300", "delays 0 1 2 3", "outputfiltersgain 0 0 -6 0",
    "sourcespositions 0 1 0 1 0 0", "automute 10", "info", "info source 1", "info room 1", "clear",
]


def aurn_messages():
    seeds = {}
    for k in range(0, len(AURN_TABLE), 8):
        seeds['table_%02d' % (k // 8)] = '\n'.join(AURN_TABLE[k:k + 8] + ['run 4']) + '\n'
    seeds['binaural'] = 'config 1\nsource 1 ade 30 1 0\nrun 4\nsource 1 azim++ 90\nrun 4\n'
    seeds['ambisonics'] = 'config 2\nsource 1 ade -60 2 10\nsource 2 xyz 1 1 1\nrun 4\nclear\nrun 2\n'
    seeds['moving'] = 'source 1 ade 0 1 0\nrun 2\nsource 1 azim++ 45\nrun 2\nsource 1 dist*= 2\nrun 2\n'
    words = ['run ', 'config ', 'source ', 'room ', 'channel ', 'speaker ', 'speakers ', 'ade', 'xyz', 'azim',
             'elev', 'dist', 'azim++', 'dist*=', '++', '*=', 'reverb', 'early', 'cluster', 'direct', 'gains',
             'gain', 'delays', 'delay', 'freqs', 'width', 'Gh', 'tr0', 'trl', 'fh', 'fl', 'airfreq', 'air',
             'infinite', 'active', 'cascade', 'type', 'freq', 'Q', 'HighPass', 'LowPass', 'PeakingEQ', 'mute',
             'doppler', 'pan_rev', 'spread', 'clear', 'info'] + \
        ['automute', 'bypass', 'delays', 'doppler', 'early_width', 'interpolationtime', 'outputfiltersgain',
         'outputfiltersfreq', 'outputfilterstype', 'reverbfreqhigh', 'reverbfreqlow', 'reverbid', 'roomactive',
         'roomairabsorption', 'roomairrolloff', 'sourceairabsorption', 'sourcemute', 'sourcespositions',
         'speakerseq', 'speakerspositions', 'speakerstimealignment', 'spreadmode', 'headradius', 'itdtype',
         'hoacrossover', 'nfchighpass', 'nfcspeakersradius', 'multithreading'] + \
        [' 1', ' 2', ' 0', ' -1', ' 1e9', ' -1e9', ' 400', ' -400', ' nan', ' inf', ' 1e-300', '\n']
    write_target('externals/aurn', 'aurn_messages', seeds,
                 'Message lists to aurn.aurn_~: line words, its messages and attributes, edge values.', words)


def kelvory_messages():
    with open(os.path.join(TOP, 'interface', 'zorv', 'tests', 'golden', 'demo_chain.txt')) as f:
        demo = [line.rstrip('\n') for line in f if line.strip()]
    execute = ['execute "%s"' % line for line in demo]
    seeds = {
        'demo_model': '\n'.join(execute + ['run 8', 'pos@weight 0', 'run 4']) + '\n',
        'names': '\n'.join(execute + ['completenamelist', 'objnamelist', 'ctrlnamelist', 'accnamelist',
                                      'modefreqloss s 3', 'freeze s', 'run 2', 'unfreeze s', 'reset',
                                      'run 2']) + '\n',
        'info': 'version\ngetinfo\nsetinfo 1 2\nsetpitchbend 0.5\nrecordmessages 1\nrun 2\n',
        'expression': 'execute "new()"\nexecute "c = make_controller(\'EXPRESSION\',1,-1,\'in(1,1)*2\',1)"\nrun 2\n',
    }
    words = ['run ', 'execute "', '"', 'new()', 'make_point_input(', 'make_point_output(', 'make_controller(',
             'make_object(', 'make_access(', 'make_connection(', 'set_pitch(', 'set_precision(', "'DYNAMIC'",
             "'EXPRESSION'", "'SIGNAL'", "'POSITION'", "'TRANS0'", "'mono-string'", "'float'", "'double'",
             'in(1,1)', '10^', '(', ')', ',', '[', ']', '=', '-', '@', '@weight', '@modes', '@length',
             'read ', 'reset', 'freeze ', 'unfreeze ', 'modefreqloss ', 'ctrlname ', 'getinfo', 'setinfo ',
             'setpitchbend ', 'recordmessages ', 'completenamelist', 'objnamelist', 'ctrlnamelist',
             'accnamelist', 'namelist', 'ctrllist', 'version', ' 1e30', ' nan', ' -1', ' 2147483649']
    write_target('interface/zorv/kelvory', 'kelvory_messages', seeds,
                 'Message lists to kelvory~: line words, its messages, script statements and edge values.', words)


def ola_messages():
    seeds = {
        'paste': '>maker set 1 10 2 20 3 30 4 40\nrun 3\n>maker bang\nrun 8\n',
        'delays': 'new 2 100 0.2 1 @interp 1\n>maker bang\n>1 5.5\nrun 2\n>maker bang\n>2 2\nrun 4\nclear\nrun 2\n',
        'units': 'new 3 @unit sec @interp on\n>1 0.001\n>maker bang\nrun 4\n',
        'samples': 'new 1 256 @unit samp\n>1 300\n>maker bang\n>1 -5\n>maker bang\nrun 6\n',
    }
    words = ['run ', 'new ', '>maker ', '>1 ', '>2 ', 'set ', 'bang', 'clear', '@interp ', '@unit ', 'msec', 'sec',
             'samp', 'Hz', 'midi', 'on', 'off', ' 0', ' 1', ' -1', ' 1e9', ' nan', ' inf', ' 1e-300']
    write_target('overlap-add', 'ola_messages', seeds,
                 'Message lists to wov.ola~: line words, its messages and attributes, edge values.', words)


if __name__ == '__main__':
    if not os.path.isfile(os.path.join(TOP, 'cmake', 'VelomFuzz.cmake')):
        sys.exit('make_fuzz_seeds: run from a checkout of the tree')
    osc_packet()
    number_text()
    coll_file()
    hrtf_sdif_sets()
    shb_file()
    velommax_state()
    aurn_messages()
    kelvory_messages()
    ola_messages()
