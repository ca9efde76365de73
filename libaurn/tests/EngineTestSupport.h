#pragma once

// Shared by the engine's tests: building an engine, connecting it as the host does and running
// signals through it in host blocks.

#include <cmath>
#include <memory>
#include <vector>

#include "BlockHarness.h"
#include "engine/AurnLowLevelAurnomator.h"

namespace enginetest
{

using Aurn::AurnConfiguration;
using Aurn::Decoder;
using Aurn::LowLevelAurnomator;
using Aurn::Pan;
using Aurn::SourceVoice;

using Signal = std::vector<float>;
using Signals = std::vector<Signal>;

struct EngineSetup
{
    unsigned int sources = 1;
    unsigned int speakers = 4;
    unsigned int internals = 8;
    unsigned int reverbs = 1;
    Pan::Type pan = Pan::Angular;
    Decoder::Type decoder = Decoder::Null;
    unsigned int cascades = 1;
    AurnConfiguration::Mode mode = AurnConfiguration::Mono;
    std::vector<SourceVoice::SourceMode> modes;
    bool earlyAsDirect = false;
    float samplerate = 48000.0f;
    unsigned int blockSize = 64;
};

inline std::unique_ptr<LowLevelAurnomator> makeEngine(const EngineSetup& s)
{
    auto engine = std::make_unique<LowLevelAurnomator>(s.sources, s.speakers, s.internals, s.reverbs, s.pan,
                                                       s.speakers, s.decoder, s.cascades, s.mode,
                                                       s.modes.empty() ? nullptr : s.modes.data(), s.earlyAsDirect);
    engine->Configure(s.samplerate, s.blockSize, false);
    return engine;
}

/// The host's connection counts: every inlet connected unless listed in unconnected; every
/// outlet connected.
inline void connect(LowLevelAurnomator& engine, const std::vector<unsigned int>& unconnected = {})
{
    std::vector<short> counts(engine.GetNumInputs() + engine.GetNumOutputs(), 1);
    for (unsigned int i : unconnected)
        counts[i] = 0;
    engine.SetInletsAndOutletsStatus(counts.data());
}

/// Switches Doppler and air absorption off on every source, so that its direct sound is the input.
inline void plainSources(LowLevelAurnomator& engine)
{
    for (unsigned int i = 0; i < engine.GetNumSources(); ++i)
    {
        engine.SourceEnableDoppler(i, false);
        engine.SourceEnableAirAbsorption(i, false);
    }
}

/// Runs the inputs (one signal per engine input, all of one length) through the engine in calls
/// of blockSize frames (the last one may be shorter); returns every output in full. With
/// allocations, adds the heap allocations made inside the calls (AddressSanitizer builds).
inline Signals run(LowLevelAurnomator& engine, const Signals& inputs, unsigned long blockSize,
                   long* allocations = nullptr)
{
    const unsigned long length = inputs.empty() ? 0 : inputs[0].size();
    Signals outputs(engine.GetNumOutputs(), Signal(length, 0.0f));
    std::vector<const float*> in(engine.GetNumInputs());
    std::vector<float*> out(engine.GetNumOutputs());
    for (unsigned long offset = 0; offset < length; offset += blockSize)
    {
        const unsigned long n = std::min(blockSize, length - offset);
        for (unsigned int i = 0; i < in.size(); ++i)
            in[i] = inputs[i].data() + offset;
        for (unsigned int k = 0; k < out.size(); ++k)
            out[k] = outputs[k].data() + offset;
        velomdsp::testing::AllocationCounter counter;
        engine.Perform(out.data(), in.data(), n, 0, 0, 0);
        if (allocations != nullptr)
            *allocations += counter.Count();
    }
    return outputs;
}

/// Silence on every input for the given number of frames.
inline Signals silence(const LowLevelAurnomator& engine, unsigned long frames)
{
    return Signals(engine.GetNumInputs(), Signal(frames, 0.0f));
}

/// Silence, with a unit impulse at frame 0 of the given input.
inline Signals impulse(const LowLevelAurnomator& engine, unsigned int input, unsigned long frames)
{
    Signals s = silence(engine, frames);
    s[input][0] = 1.0f;
    return s;
}

inline double energy(const Signals& outputs, unsigned long from, unsigned long to)
{
    double e = 0.0;
    for (const Signal& s : outputs)
        for (unsigned long j = from; j < to && j < s.size(); ++j)
            e += static_cast<double>(s[j]) * s[j];
    return e;
}

inline bool allFinite(const Signals& outputs)
{
    for (const Signal& s : outputs)
        for (float v : s)
            if (!std::isfinite(v))
                return false;
    return true;
}

} // namespace enginetest
