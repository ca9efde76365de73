#pragma once

#include <algorithm>

namespace Aurn
{

/// Runs body(out, in, m) over consecutive pieces of at most chunk frames of a block, with the
/// channel pointers moved to each piece: decoders whose scratch buffers hold one largest block
/// serve longer blocks this way without resizing anything. At most 4 channels each way.
template <typename Body>
void ForEachChunk(float** out, const float** in, unsigned numOutputs, unsigned numInputs, unsigned long n,
                  unsigned long chunk, Body&& body)
{
    constexpr unsigned MaxChannels = 4;
    float* o[MaxChannels] = {};
    const float* i[MaxChannels] = {};
    const unsigned nOut = std::min(numOutputs, MaxChannels);
    const unsigned nIn = std::min(numInputs, MaxChannels);
    if (chunk == 0)
        return;
    for (unsigned long done = 0; done < n;)
    {
        const unsigned long m = std::min(chunk, n - done);
        for (unsigned c = 0; c < nOut; ++c)
            o[c] = out[c] + done;
        for (unsigned c = 0; c < nIn; ++c)
            i[c] = in[c] + done;
        body(o, i, m);
        done += m;
    }
}

/// The description at index in a list of count texts; fallback outside it.
inline const char* DescriptionAt(const char* const* texts, unsigned count, int index, const char* fallback)
{
    return index >= 0 && static_cast<unsigned>(index) < count ? texts[index] : fallback;
}

} // namespace Aurn
