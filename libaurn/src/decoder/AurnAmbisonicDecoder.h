#pragma once

#include <memory>

#include "decoder/AurnDecoder.h"
#include "dsp/VelomDspSignalMatrix.h"

namespace Aurn
{

/// First-order B-format decoder (decoder type "bformat"): 3 inputs (W, X, Y) or 4 (W, X, Y, Z)
/// to any number of loudspeakers through a static gain matrix. The gains of a loudspeaker at
/// azimuth a = atan2(y, x) and elevation e are W 0.823242, X cos a cos e, Y sin a cos e and
/// Z sin e, matching the channel definitions of AmbisonicPanning (X to the right, Y to the front).
class AmbisonicDecoder : public Decoder
{
public:
    AmbisonicDecoder(unsigned numInputs, unsigned numOutputs);
    ~AmbisonicDecoder() override;

    /// 3 or 4 inputs, else a NullDecoder.
    static Decoder* Create(unsigned numInputs, unsigned numOutputs);

    /// The static matrix through its block contract (its mute, bypass and auto-mute apply).
    void Process(float** out, const float** in, unsigned long n) override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    /// "W", "X", "Y", "Z" within the input count; the empty text otherwise.
    velomdsp::String GetInputDescription(int index) const override;
    void SetInletsAndOutletsStatus(const short* counts) override;
    void EnableAutoMute(bool on) override;
    void SetAutoMuteThreshold(float seconds) override;
    /// Uses the first numOutputs points; throws velomdsp::Exception, changing nothing, with fewer.
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Decoder::SetLoudspeakerPositions;
    /// "WXYZ b-format 3D decoder" or "WXY b-format 2D decoder".
    void PrintInfos(velomdsp::StringArray& lines) const override;

    const velomdsp::StaticSignalMatrix& GetGainMatrix() const { return *matrix; }

    static constexpr float WGain = 0.823242f;

private:
    std::unique_ptr<velomdsp::StaticSignalMatrix> matrix;
};

} // namespace Aurn
