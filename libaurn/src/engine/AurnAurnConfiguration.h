#pragma once

#include "decoder/AurnDecoder.h"
#include "engine/AurnSourceVoice.h"
#include "pan/AurnPan.h"

namespace Aurn
{

/// Which engine configurations exist.
class AurnConfiguration
{
public:
    /// How the engine's inputs map to sources.
    enum Mode : int
    {
        Mono = 0,   // one input per source
        Stereo = 1, // two inputs per source
        Mixed = 2   // one or two, by a per-source list
    };

    /// True when the engine can be built with these counts and types. sourceModes (one entry
    /// per source) is read in mixed mode only.
    static bool IsSupported(unsigned int numSources, unsigned int numSpeakers, unsigned int numInternals,
                            unsigned int numReverbs, const Pan::Type& panType, unsigned int numPan,
                            const Decoder::Type& decoderType, unsigned int numCascades, const Mode& mode,
                            const SourceVoice::SourceMode* sourceModes);
};

/// The engine's published limits and defaults (attribute ranges and defaults of the external).
class Aurnomator
{
public:
    static constexpr unsigned int DefaultNumSources = 1;
    static constexpr unsigned int DefaultNumOutputs = 8;
    static constexpr unsigned int DefaultNumReverb = 1;
    static constexpr unsigned int DefaultNumCascadesForOutputEqualizer = 1;
    static const unsigned int DefaultNumInternalChannels; // 8
    static const unsigned int MinNumInternalChannels;     // 2
    static const unsigned int MaxNumInternalChannels;     // 32
    static const unsigned int MinNumCascades;             // 1
    static const unsigned int MaxNumCascades;             // 8
    static const unsigned int MaxNumReverbs;              // 16
};

} // namespace Aurn
