#pragma once

// Drivers for the room stages: whole signals through Process in host blocks of a chosen length.

#include <algorithm>
#include <vector>

#include "dsp/VelomDspSignalProcessing.h"

namespace roomtest
{

using Signal = std::vector<float>;
using Signals = std::vector<Signal>;

inline Signals Zeros(unsigned channels, unsigned long frames)
{
    return Signals(channels, Signal(frames, 0.0f));
}

/// Runs inputs through block in calls of blockSize frames (the last may be shorter); returns
/// numOutputs channels of the same length.
inline Signals RunBlocks(velomdsp::SignalProcessing& block, const Signals& inputs, unsigned numOutputs,
                   unsigned long blockSize)
{
    const unsigned long frames = inputs.empty() ? 0 : inputs[0].size();
    Signals outputs = Zeros(numOutputs, frames);
    std::vector<const float*> in(std::max<size_t>(inputs.size(), 1));
    std::vector<float*> out(std::max(numOutputs, 1u));
    for (unsigned long offset = 0; offset < frames; offset += blockSize)
    {
        const unsigned long n = std::min(blockSize, frames - offset);
        for (size_t c = 0; c < inputs.size(); ++c)
            in[c] = inputs[c].data() + offset;
        for (unsigned c = 0; c < numOutputs; ++c)
            out[c] = outputs[c].data() + offset;
        block.Process(out.data(), in.data(), n);
    }
    return outputs;
}

inline double Energy(const Signals& s)
{
    double e = 0.0;
    for (const Signal& c : s)
        for (float x : c)
            e += static_cast<double>(x) * x;
    return e;
}

/// Index of the largest magnitude of a channel.
inline unsigned long PeakIndex(const Signal& s)
{
    unsigned long best = 0;
    for (unsigned long i = 1; i < s.size(); ++i)
        if (std::abs(s[i]) > std::abs(s[best]))
            best = i;
    return best;
}

} // namespace roomtest
