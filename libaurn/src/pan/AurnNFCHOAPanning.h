#pragma once

#include <memory>
#include <vector>

#include "dsp/VelomDspRampSignal.h"
#include "dsp/VelomDspSignalMatrix.h"
#include "filters/AurnNFCHOAFilterBank.h"
#include "filters/AurnNFCHOAHighPass.h"
#include "pan/AurnHOAPanning.h"

namespace Aurn
{

/// One source of a near-field-compensated HOA panner: the input (times 0.25) runs through the
/// NFC filter of every order (1..N, order 0 unfiltered), optionally blended with a
/// distance-dependent high-pass per order for a source inside the array, is scaled back by 4 and
/// spread over the K channels by the harmonic gains of its direction (one ramped (N + 1) x K
/// gain matrix: all channels of an order share one filtered signal). Silent until its first
/// position. Order 0 runs no filter at all: its output is the order-0 gain row.
class NFCHOAPanningOneSource : public velomdsp::SignalProcessing
{
public:
    NFCHOAPanningOneSource(unsigned order, unsigned dimension);
    ~NFCHOAPanningOneSource() override;

    /// The direction gives the harmonics, the distance the filters.
    void SetSourcePosition(const velomdsp::CartesianVector& position, bool immediate);
    /// max(R, 0.2); the filters follow when it changed, the shares always.
    void SetSpeakerRadius(float metres);
    void process(float** out, const float* in, unsigned long n, bool adding);
    void Process(float** out, const float** in, unsigned long n) override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;

    void SetUseHighPass(bool on) { useHighPass = on; }
    bool GetUseHighPass() const { return useHighPass; }
    void SetInterpolationTime(float ms);
    HOAPanning& GetEncoder() { return *encoder; }
    const HOAPanning& GetEncoder() const { return *encoder; }
    float GetSpeakerRadius() const { return speakerRadius; }
    float GetHighPassShare() const { return share; }
    unsigned GetOrder() const { return order; }
    bool IsPositioned() const { return positioned; }
    NFCHOAFilterBank* GetFilters() { return filters.get(); }
    NFCHOAHighPassFilterBank* GetHighPasses() { return highPasses.get(); }

private:
    void updateShares(bool immediate);
    void sizeBuffers(unsigned long frames);

    unsigned order;
    unsigned dimension;
    unsigned numChannels;
    std::unique_ptr<NFCHOAFilterBank> filters;            // null at order 0
    std::unique_ptr<NFCHOAHighPassFilterBank> highPasses; // null at order 0
    std::unique_ptr<HOAPanning> encoder;
    std::unique_ptr<velomdsp::SignalMatrix> gainMatrix;
    std::unique_ptr<velomdsp::MultiRampSignal> highPassShare;
    std::unique_ptr<velomdsp::MultiRampSignal> directShare;
    std::vector<float> channelGains;
    std::vector<float> storage;
    std::vector<float> inputCopy;
    velomdsp::Vector<float*> orderSignals;
    velomdsp::Vector<float*> weighted;
    velomdsp::Vector<float*> highPassed;
    velomdsp::Vector<float*> outPiece;
    unsigned long frames = 0;
    float speakerRadius = 1.0f;
    float sourceDistance = 1.0f;
    float share = 0.0f;
    bool useHighPass = false;
    bool highPassesResting = false;
    bool positioned = false;
};

/// Near-field-compensated HOA encoder (pan types "nfchoa2d", "nfchoa3d"): one
/// NFCHOAPanningOneSource per source, summed into the K channels. Orders 0..40; the channel
/// order and normalisations are those of the HOA encoders (HOAPanning).
class NFCHOAPanning : public Pan
{
public:
    static constexpr bool DefaultHighPass = false;
    static constexpr unsigned MaxOrder = NFCHOAFilterModeling::MaxOrder;

    NFCHOAPanning(unsigned numInputs, unsigned numOutputs, unsigned order, unsigned dimension);
    ~NFCHOAPanning() override;

    void Process(float** out, const float** in, unsigned long n) override;
    void ProcessAdding(float** out, const float** in, unsigned long n) override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    /// Throws velomdsp::Exception for an index that is not a source; ignores a position that is
    /// not finite. Every call recomputes.
    void SetSourcePosition(unsigned index, const velomdsp::CartesianVector& position, bool applyAtOnce,
                           bool force) override;
    /// Does nothing: the encoding ignores the layout.
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Pan::SetLoudspeakerPositions;
    /// Clamped to 0..200 ms; a value that is not finite is ignored.
    void SetInterpolationTime(float ms) override;
    /// Every source's encoder takes it and every stored position is applied again at once.
    void SetEncodingNormalization(const velomdsp::SphericalHarmonic::Normalization& normalization) override;
    using Pan::SetEncodingNormalization;
    void UseHighPassFiltersForNFC(bool on) override;
    /// A radius that is not finite is ignored.
    void SetSpeakersRadiusForNFCFilters(float metres) override;
    void SetHoaComputationMode(const velomdsp::HoaEncodingVector::Mode& mode) override;
    void SetHoaComputationMode(const velomdsp::String& name) override;
    /// The lines of HOAEncodingInfos::Print.
    void PrintInfos(velomdsp::StringArray& lines) override;

    void GetPannerInfos(HOAEncodingInfos& infos) const;
    NFCHOAPanningOneSource& GetSource(unsigned i) { return *sources[i]; }
    unsigned GetOrder() const { return order; }

protected:
    void run(float** out, const float** in, unsigned long n, bool zeroFirst);
    velomdsp::String harmonicName(int index) const;

    unsigned order;
    unsigned dimension;
    std::vector<std::unique_ptr<NFCHOAPanningOneSource>> sources;
};

/// 2-D: 2N + 1 channels.
class NFCHOAPanning2D : public NFCHOAPanning
{
public:
    NFCHOAPanning2D(unsigned numInputs, unsigned numOutputs);
    ~NFCHOAPanning2D() override;
    /// A valid 2-D count of order up to 40, else a NullPanning.
    static Pan* Create(unsigned numInputs, unsigned numOutputs);
    velomdsp::String GetOutputDescription(int index) const override;
    bool Is2DPanner() const override;
};

/// 3-D: (N + 1)^2 channels.
class NFCHOAPanning3D : public NFCHOAPanning
{
public:
    NFCHOAPanning3D(unsigned numInputs, unsigned numOutputs);
    ~NFCHOAPanning3D() override;
    /// A valid 3-D count of order up to 40, else a NullPanning.
    static Pan* Create(unsigned numInputs, unsigned numOutputs);
    velomdsp::String GetOutputDescription(int index) const override;
    bool Is2DPanner() const override;
};

} // namespace Aurn
