#pragma once

#include "math/VelomDspVector.h"

namespace Aurn
{

/// Cuts a call of n frames into pieces of at most `chunk` frames and calls f(out, in, frames)
/// for each, with channel pointers moved to the piece. The two pointer tables belong to the
/// caller and hold at least as many entries as there are channels (sized at construction).
template <class F>
void ForEachChunk(float** out, const float** in, unsigned int numOutputs, unsigned int numInputs, unsigned long n,
                  unsigned long chunk, velomdsp::Vector<float*>& outView, velomdsp::Vector<const float*>& inView,
                  F&& f) noexcept
{
    if (chunk == 0)
        chunk = n;
    if (n <= chunk)
    {
        f(out, in, n);
        return;
    }
    for (unsigned long offset = 0; offset < n; offset += chunk)
    {
        const unsigned long m = n - offset < chunk ? n - offset : chunk;
        for (unsigned int c = 0; c < numOutputs; ++c)
            outView[c] = out[c] + offset;
        for (unsigned int c = 0; c < numInputs; ++c)
            inView[c] = in[c] + offset;
        f(outView.data(), inView.data(), m);
    }
}

/// A delay in milliseconds no longer than what a line of maxMs holds at the given rate, also
/// after the line's own conversion to samples and back (which may round up).
float ClampDelayToLine(float ms, float maxMs, float samplerate);

} // namespace Aurn
