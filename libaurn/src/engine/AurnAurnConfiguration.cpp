/*
 * Sets the Aurnomator limits from DefaultParameters and decides whether an engine configuration
 * can be built. IsSupported checks the counts against channel and parameter bounds, then the
 * source-mode rules, then the pan and decoder support and their pairings. It returns false at the
 * first rule that fails.
 */
#include "engine/AurnAurnConfiguration.h"

#include "utils/AurnDefaultParameters.h"

namespace Aurn
{

const unsigned int Aurnomator::DefaultNumInternalChannels = DefaultParameters::DefaultNumInternalChannels;
const unsigned int Aurnomator::MinNumInternalChannels = DefaultParameters::MinNumInternalChannels;
const unsigned int Aurnomator::MaxNumInternalChannels = DefaultParameters::MaxNumInternalChannels;
const unsigned int Aurnomator::MinNumCascades = DefaultParameters::MinNumCascades;
const unsigned int Aurnomator::MaxNumCascades = DefaultParameters::MaxNumCascades;
const unsigned int Aurnomator::MaxNumReverbs = DefaultParameters::MaxNumReverbs;

bool AurnConfiguration::IsSupported(unsigned int numSources, unsigned int numSpeakers, unsigned int numInternals,
                                    unsigned int numReverbs, const Pan::Type& panType, unsigned int numPan,
                                    const Decoder::Type& decoderType, unsigned int numCascades, const Mode& mode,
                                    const SourceVoice::SourceMode* sourceModes)
{
    // This one cap bounds every channel count, the stereo input total and the mixed input total.
    const unsigned int maxChannels = velomdsp::SignalProcessing::MaxNumberOfChannels;

    // Upper bounds.
    if (numSources > maxChannels || numSpeakers > maxChannels || numInternals > maxChannels || numPan > maxChannels)
        return false;
    // These upper bounds are checked before the lower bounds, although the order does not change
    // the result.
    if (numReverbs > DefaultParameters::MaxNumReverbs || numCascades > DefaultParameters::MaxNumCascades)
        return false;

    // Lower bounds.
    if (numSources == 0 || numSpeakers == 0 || numReverbs == 0 || numPan == 0)
        return false;
    if (numInternals < DefaultParameters::MinNumInternalChannels ||
        numInternals > DefaultParameters::MaxNumInternalChannels)
        return false;
    if (numCascades < DefaultParameters::MinNumCascades)
        return false;

    // Stereo sources take two inputs each.
    if (mode == Stereo && numSources > maxChannels / 2)
        return false;

    // Stereo early reflections split the internal channels in two halves.
    if ((mode == Stereo || mode == Mixed) && numInternals % 2 != 0)
        return false;

    // Each per-source entry must be Mono or Stereo and adds 1 or 2 inputs; for example, {Mono,
    // Stereo, Stereo} gives 5 inputs. The sum is kept in unsigned long so that it cannot wrap
    // before the comparison.
    if (mode == Mixed)
    {
        if (sourceModes == nullptr)
            return false;
        unsigned long numInputs = 0;
        for (unsigned int i = 0; i < numSources; ++i)
        {
            if (sourceModes[i] != SourceVoice::Mono && sourceModes[i] != SourceVoice::Stereo)
                return false;
            numInputs += sourceModes[i] == SourceVoice::Stereo ? 2 : 1;
        }
        if (numInputs > maxChannels)
            return false;
    }

    // The decoder is asked with numPan as its input count and numSpeakers as its output count.
    if (!Pan::SupportsConfiguration(panType, numPan) ||
        !Decoder::SupportsConfiguration(decoderType, numPan, numSpeakers))
        return false;

    // Crosstalk cancellation works on binaural signals only.
    if (decoderType == Decoder::Transaural && panType != Pan::Binaural)
        return false;

    // Panners feed the speakers, except for the decoders that take loudspeaker feeds of their own
    // count (L C R S or Lt/Rt, a UHJ pair, virtual loudspeakers).
    if (!Pan::IsAmbisonicPanningType(panType) && numPan != numSpeakers && !Decoder::TakesFeeds(decoderType))
        return false;

    // A B-format panner with no decoder is accepted only with 3 or 4 panning channels equal in
    // number to the speakers; for example, 4 and 4 pass, but 4 and 8 fail.
    if (panType == Pan::BFormat && decoderType == Decoder::Null &&
        !((numPan == 3 || numPan == 4) && numPan == numSpeakers))
        return false;

    return true;
}

} // namespace Aurn
