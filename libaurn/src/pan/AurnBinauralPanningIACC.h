#pragma once

#include "dsp/VelomDspBiquadCascade.h"
#include "math/VelomDspVector.h"
#include "pan/AurnBinauralPanning.h"

namespace Aurn
{

/// The tables of the diffuse panner: for each of ten rates, the sum filter (ISCC) and the
/// difference filter (IDCC) that give two uncorrelated inputs the interaural coherence of a
/// diffuse field at a dummy head, each two biquad cells in the 4n + 1 layout (12 floats, the last
/// 3 unused).
namespace BinauralPanningIACCHelper
{
constexpr unsigned NumRates = 10;
extern const float Rates[NumRates];
extern const float ISCC_4_4_KEMAR_diffuse[NumRates][12];
extern const float IDCC_4_4_KEMAR_diffuse[NumRates][12];
/// The table row of a rate: the listed rate equal to it, else 44100 Hz.
unsigned RowOfRate(float rate);
} // namespace BinauralPanningIACCHelper

/// The diffuse binaural panner: ignores positions and gives the sum of its inputs the interaural
/// coherence of a diffuse field. Even inputs feed the left work channel, odd ones the right; the
/// sum S and difference D of the two are filtered by fixed cascades of the sample rate, and the
/// ears get S + D and S - D. Needs at least two inputs. At construction and on every rate
/// change the filters crossfade from the ones they had.
class BinauralPanningIACC : public BinauralPanning
{
public:
    static Pan* Create(unsigned numSources, unsigned numSpeakers);
    BinauralPanningIACC(unsigned numSources, unsigned numOutputs);
    ~BinauralPanningIACC() override;

    /// Silence unless every input and output is connected.
    void Process(float** out, const float** in, unsigned long n) override;
    void ProcessAdding(float** out, const float** in, unsigned long n) override;
    void SetSamplerate(float rate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    void SetFilterCrossFadeTime(float ms) override;
    void SetCrossFadeType(const velomdsp::String& name) override;
    /// Positions have no effect.
    void setSourceRelativePosition(unsigned index, const velomdsp::CartesianVector& relative, bool immediate,
                                   bool force) override;

    velomdsp::FadedBiquadCascade& GetSumFilter() { return sumFilter; }
    velomdsp::FadedBiquadCascade& GetDifferenceFilter() { return differenceFilter; }

private:
    void loadTables(float rate);

    velomdsp::FadedBiquadCascade sumFilter;
    velomdsp::FadedBiquadCascade differenceFilter;
    velomdsp::Vector<float> sum;
    velomdsp::Vector<float> difference;
    velomdsp::Vector<float> left;
    velomdsp::Vector<float> right;
};

} // namespace Aurn
