/*
 * Fixed material for the real-time and race tests: the default configuration, a reproducible pair
 * of input signals, one message per table row, and the selectors the random test draws from. Both
 * tables are function-local statics built on the first call and returned by reference, so every
 * caller in the process shares the same vectors in the same order.
 */
#include "Scene.h"

#include <random>

namespace aurntest
{

Config DemoConfig()
{
    return Config{};
}

std::vector<std::vector<double>> DemoInputs(size_t n)
{
    // A fixed seed gives the same noise on every run and in every test.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> d(-0.25, 0.25);
    std::vector<double> noise(n), clicks(n, 0.0);
    for (double& v : noise)
        v = d(rng);
    // A 0.5 click every 12000 frames, that is every 250 ms at 48 kHz. Frame 0 always gets one, so
    // 64 frames hold exactly one click.
    for (size_t i = 0; i < n; i += 12000)
        clicks[i] = 0.5;
    return {noise, clicks};
}

const std::vector<std::string>& TableMessages()
{
    // Sent in this order by the tests. The speaker layout comes first, and "clear" ends each pass,
    // so a round in the race test ends with a cleared engine.
    static const std::vector<std::string> messages{
        "speakers ade 45 2 0 135 2 0 -135 2 0 -45 2 0",
        "speaker 2 azim 30",
        "source 1 ade 0 1 0",
        "source 2 xyz -2 2 0",
        "source 1 azim++ 3.6",
        "source 1 dist*= 1.01",
        "source 2 aurn3 30",
        "source 1 direct gains -3 0 0 -6",
        "source 1 room gl 0.5",
        "source 2 cluster freqs 200 3000",
        "source 2 early width 40",
        "source 2 early Gh -3",
        "source 1 delay 12",
        "source 2 doppler 1",
        "source 1 air 0",
        "source 1 mute 1",
        "source 1 mute 0",
        "source 2 reverb 1",
        "source 1 reverb gain -6",
        "source 1 pan_rev 0.3",
        "source 1 spread 0.2",
        "room 1 reverb tr0 1.5",
        "room 1 reverb trl 1.2",
        "room 1 reverb fh 6000",
        "room 1 airfreq 8000",
        "room 1 air 1",
        "room 1 infinite 0",
        "room 1 active 1",
        "room 1 early gains 1 1 1 1 1 1 1 1",
        "room 1 early delays 20 21 22 23 24 25 26 27",
        "room 1 cluster delays 40 41 42 43 44 45 46 47",
        "room 1 reverb delays 60 62 64 66 68 70 72 74",
        "channel 1 delay 2",
        "channel 1 cascade 1 type HighPass",
        "channel 1 cascade 1 freq 80",
        "channel 3 cascade 1 type PeakingEQ",
        "channel 3 cascade 1 gain -12",
        "channel 3 cascade 1 Q 2",
        "speakerseq 1",
        "speakerstimealignment 1",
        "speakerstimealignment 0",
        "interpolationtime 40",
        "sourcemute 0 0",
        "doppler 1 0",
        "reverbid 1 1",
        "pan_rev 0 0.1",
        "early_width 30 45",
        "roomairrolloff 9000",
        "reverbfreqlow 300",
        "delays 0 1 2 3",
        "outputfiltersgain 0 0 -6 0",
        "sourcespositions 0 1 0 1 0 0",
        "automute 10",
        "info",
        "info source 1",
        "info room 1",
        "clear",
    };
    return messages;
}

const std::vector<std::string>& ClassNames()
{
    // 48 selectors, message names and attribute names alike. The random test draws one uniformly
    // for each message, with arguments that need not fit it.
    static const std::vector<std::string> names{
        "source", "room", "channel", "speakers", "loudspeakers", "speaker", "loudspeaker", "info", "clear", "load",
        "loadtrans", "reset", "numsources", "numspeakers", "numreverbs", "numinternals", "numcascades", "panning",
        "numpan", "decoding", "speakerseq", "speakerstimealignment", "sourcespositions", "speakerspositions",
        "sourcemute", "sourceairabsorption", "doppler", "reverbid", "early_width", "roomactive", "roomairabsorption",
        "roomairrolloff", "infinite", "reverbfreqlow", "reverbfreqhigh", "delays", "outputfiltersfreq",
        "outputfiltersQ", "outputfiltersgain", "outputfilterstype", "pan_rev", "stereo", "parallel",
        "interpolationtime", "mute", "bypass", "automute", "downsampling2x",
    };
    return names;
}

} // namespace aurntest
