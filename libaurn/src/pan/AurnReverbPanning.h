#pragma once

#include "dsp/VelomDspSignalMatrix.h"
#include "math/VelomDspMatrix.h"
#include "pan/AurnPan.h"

namespace Aurn
{

/// Spreads reverberation channels over loudspeakers (or pan channels) through a fixed matrix:
/// input i (group i mod 4) feeds the outputs of the opposite group, 3 - (i mod 4), the output
/// groups following the shuffle permutation of the output count. Positions play no part.
class ReverbPanning : public Pan
{
public:
    ReverbPanning(unsigned numInputs, unsigned numOutputs);
    ~ReverbPanning() override;

    static Pan* Create(unsigned numInputs, unsigned numOutputs);

    void Process(float** out, const float** in, unsigned long n) override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    void ProcessAdding(float** out, const float** in, unsigned long n) override;
    void SetSourcePosition(unsigned index, const velomdsp::CartesianVector& position, bool applyAtOnce,
                           bool force) override;
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Pan::SetLoudspeakerPositions;
    bool Is2DPanner() const override;
    /// The outputs of the matrix's audible gains; the matrix never changes between updates.
    bool MarkActiveOutputs(unsigned char* flags) override;
    void ProcessAddingToOutputs(float** out, const float** in, unsigned long n, const unsigned* outputs,
                                unsigned count) override;

    /// Rebuilds the matrix for the present counts, rate and block size.
    void update();

    /// numInputs rows, numOutputs columns, scaled so that the squared column sums add up to
    /// numInputs^2 / 4. When no input has a partner output (2 inputs on 1 or 2 outputs, 3 on 1),
    /// input i feeds output i mod numOutputs with gain 1 instead.
    static velomdsp::Matrix<float> ComputeReverbMixingMatrix(unsigned numInputs, unsigned numOutputs);

    const velomdsp::StaticSignalMatrix& GetMatrix() const { return *matrix; }

private:
    /// The audible pairs of the matrix, input by input: the pairs of input i are
    /// pairOutputs/pairGains[rowStarts[i] .. rowStarts[i + 1]), outputs ascending.
    void buildPairs(const velomdsp::Matrix<float>& gains);

    velomdsp::StaticSignalMatrix* matrix;
    velomdsp::Vector<unsigned> rowStarts;
    velomdsp::Vector<unsigned> pairOutputs;
    velomdsp::Vector<float> pairGains;
    /// The outputs with at least one audible pair, ascending.
    velomdsp::Vector<unsigned> usedOutputs;
};

} // namespace Aurn
