#pragma once

#include <array>
#include <memory>

#include "dsp/VelomDspBiquadCascade.h"
#include "dsp/VelomDspHLShelf.h"
#include "dsp/VelomDspLowPassFilter.h"
#include "dsp/VelomDspSignalProcessing.h"
#include "utils/VelomDspAudioBuffer.h"

namespace Aurn
{

/// The matrix surround encoder: left, (centre,) right and surround to a two-channel Lt/Rt
/// stream. The centre joins left and right at -3 dB; the surround, at -3 dB, is band-limited
/// (a shelf and a 7 kHz low-pass) and put 90 degrees apart from the fronts by two all-pass
/// networks before it is added to Lt and subtracted from Rt. Inputs are not tested for cords.
/// Blocks longer than the largest block size are processed in pieces; nothing is allocated
/// while processing.
class LtRt : public velomdsp::SignalProcessing
{
public:
    enum InputFormat : int
    {
        LRS = 3,
        LCRS = 4
    };

    /// The six all-pass sections AP1..AP6 as 2-pole 2-zero lists [g, p1, p2, q0, q1, q2].
    static const float AllPassSections[6][6];

    explicit LtRt(InputFormat format);
    ~LtRt() override;

    void Process(float** out, const float** in, unsigned long n) override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;

    InputFormat GetInputFormat() const { return format; }

private:
    void processChunk(float** out, const float** in, unsigned long n);

    velomdsp::AudioBuffer scratch;
    InputFormat format;
    velomdsp::HLShelf surroundShelf;
    velomdsp::LowPassFilter surroundLowPass;
    std::array<std::unique_ptr<velomdsp::BiquadCascade>, 6> allPass;
};

} // namespace Aurn
