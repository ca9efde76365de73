/*
 * Decodes first-order B-format to loudspeakers through a static signal matrix owned by the
 * decoder. Sample rate, block size, clearing, inlet status and auto-mute settings go first to the
 * Decoder base and then to the matrix, and Process hands each block to the matrix whole.
 * SetLoudspeakerPositions writes one column of gains per loudspeaker from its direction, and
 * Process uses the gains last written there.
 */
#include "decoder/AurnAmbisonicDecoder.h"

#include <cmath>

#include "text/VelomDspException.h"

namespace Aurn
{

AmbisonicDecoder::AmbisonicDecoder(unsigned numInputs, unsigned numOutputs)
    : Decoder(numInputs, numOutputs),
      matrix(std::make_unique<velomdsp::StaticSignalMatrix>(numInputs, numOutputs))
{
}

AmbisonicDecoder::~AmbisonicDecoder() = default;

Decoder* AmbisonicDecoder::Create(unsigned numInputs, unsigned numOutputs)
{
    // Only the input count is checked; any number of outputs is accepted, and 2 or 5 inputs yield
    // a NullDecoder.
    if (numInputs != 3 && numInputs != 4)
        return new NullDecoder(numInputs, numOutputs);
    return new AmbisonicDecoder(numInputs, numOutputs);
}

void AmbisonicDecoder::Process(float** out, const float** in, unsigned long n)
{
    matrix->Perform(out, in, n, 0, 0, 0);
}

void AmbisonicDecoder::SetSamplerate(float rate)
{
    Decoder::SetSamplerate(rate);
    matrix->SetSamplerate(rate);
}

void AmbisonicDecoder::SetMaxBlockSize(unsigned int blockSize)
{
    Decoder::SetMaxBlockSize(blockSize);
    matrix->SetMaxBlockSize(blockSize);
}

void AmbisonicDecoder::Clear()
{
    Decoder::Clear();
    matrix->Clear();
}

velomdsp::String AmbisonicDecoder::GetInputDescription(int index) const
{
    static const char* const names[] = {"W", "X", "Y", "Z"};
    // The index must be within both the input count and the four names.
    if (index < 0 || static_cast<unsigned>(index) >= numInputs || index > 3)
        return "";
    return names[index];
}

void AmbisonicDecoder::SetInletsAndOutletsStatus(const short* counts)
{
    Decoder::SetInletsAndOutletsStatus(counts);
    matrix->SetInletsAndOutletsStatus(counts);
}

void AmbisonicDecoder::EnableAutoMute(bool on)
{
    Decoder::EnableAutoMute(on);
    matrix->EnableAutoMute(on);
}

void AmbisonicDecoder::SetAutoMuteThreshold(float seconds)
{
    Decoder::SetAutoMuteThreshold(seconds);
    matrix->SetAutoMuteThreshold(seconds);
}

void AmbisonicDecoder::SetLoudspeakerPositions(const velomdsp::CartesianArray& layout)
{
    // The size check comes before any column is written, so a short layout leaves the earlier
    // gains untouched.
    if (layout.size() < numOutputs)
        throw velomdsp::Exception(velomdsp::String("AmbisonicDecoder::SetLoudspeakerPositions : ") +
                                      static_cast<unsigned long>(layout.size()) + " loudspeaker positions for " +
                                      numOutputs + " loudspeakers",
                                  "AurnAmbisonicDecoder", __LINE__, true, false);
    float column[4];
    for (unsigned l = 0; l < numOutputs; ++l)
    {
        const velomdsp::CartesianVector& p = layout[l];
        const float a = std::atan2(p.y, p.x);
        const float d = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        // A point at the origin gets elevation 0. The clamp keeps rounding in p.z / d from passing
        // outside [-1, 1], where asin would return NaN.
        const float e = d > 0.0f ? std::asin(std::fmax(-1.0f, std::fmin(1.0f, p.z / d))) : 0.0f;
        column[0] = WGain;
        column[1] = std::cos(a) * std::cos(e);
        column[2] = std::sin(a) * std::cos(e);
        // For a speaker at (0, 1, 0), a = pi / 2 and e = 0, so its column is WGain, 0, 1, 0.
        column[3] = std::sin(e);
        matrix->SetColumnGains(l, column);
    }
}

void AmbisonicDecoder::PrintInfos(velomdsp::StringArray& lines) const
{
    lines.Clear();
    // Any input count other than 4 is reported as the 2-D form.
    lines.PushBack(numInputs == 4 ? "WXYZ b-format 3D decoder" : "WXY b-format 2D decoder");
}

Decoder* DecoderClasses::CreateAmbisonicDecoder(unsigned numInputs, unsigned numOutputs)
{
    return AmbisonicDecoder::Create(numInputs, numOutputs);
}

} // namespace Aurn
