#pragma once

#include <atomic>
#include <iosfwd>
#include <memory>
#include <vector>

#include "decoder/AurnDecoder.h"
#include "decoder/AurnHOADecodingMatrix.h"
#include "dsp/VelomDspSignalMatrix.h"
#include "filters/AurnAmbisonicShelving.h"

namespace Aurn
{

/// Decodes higher-order Ambisonics channels (K inputs, the channel order of the HOA encoders)
/// for a layout of L loudspeakers: a decoding matrix of the layout, optionally per-order weights
/// (in-phase or max-rE) in one band or in two bands split by ambisonic shelving filters, applied
/// through a static K x L gain matrix. Silent until a layout is set.
///
/// The matrix carries the level gain of the basic weighting; in-phase and max-rE take their own
/// (`HOADecodingMatrix::LevelCompensation`) as a factor on their weights, so that no weighting
/// changes level when the matrices are made from orthonormal harmonics; a two-band type gives
/// each band the factor of its weighting.
///
/// Setters run on the message thread; the type takes effect at the next block. Process
/// allocates nothing and cuts blocks longer than the configured size into pieces.
class HOADecoder : public Decoder
{
public:
    /// Printable summary of an HOA decoder.
    class HOADecoderInfos
    {
    public:
        /// Six lines, each ended by a new line: "order : ", "subtype : ", "decoding method : ",
        /// "decoding type : ", "decoding norm : " and "mode matching conditionning : ".
        void Print(std::ostream& stream) const;

        unsigned int order = 0;
        HOADecodingMatrix::DecoderMethod decodingMethod = HOADecodingMatrix::DecoderMethod(0);
        HOADecodingMatrix::HOADecoderType decoderType = HOADecodingMatrix::HOADecoderType(0);
        velomdsp::String dimension; // "HOA2D" or "HOA3D"
        velomdsp::SphericalHarmonic::Normalization normalization = velomdsp::SphericalHarmonic::Normalization(0);
        double conditioning = 0.0; // dB
        unsigned int totalSingularValues = 0;
        unsigned int significantSingularValues = 0;
        float speakerRegularityFactor = 0.0f;
    };

    HOADecoder(unsigned numInputs, unsigned numOutputs);
    ~HOADecoder() override;

    void Process(float** out, const float** in, unsigned long n) override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    void SetInletsAndOutletsStatus(const short* counts) override;
    void EnableAutoMute(bool on) override;
    void SetAutoMuteThreshold(float seconds) override;
    /// The first L points go to the decoding matrix and the gains follow at once; throws
    /// velomdsp::Exception, changing nothing, for fewer than L points.
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Decoder::SetLoudspeakerPositions;
    void PrintInfos(velomdsp::StringArray& lines) const override;
    void SetDecodingNormalization(const velomdsp::SphericalHarmonic::Normalization& normalization) override;
    using Decoder::SetDecodingNormalization;
    void SetDecoderMethod(const HOADecodingMatrix::DecoderMethod& method) override;
    using Decoder::SetDecoderMethod;
    void SetDecoderType(const HOADecodingMatrix::HOADecoderType& type) override;
    using Decoder::SetDecoderType;
    void SetDecoderCrossover(float hz) override;
    bool SaveDecoderMatrixAsMatFile(const velomdsp::File& file) const override;

    /// The default layout of the dimension for L loudspeakers (nothing calls it in the system).
    virtual void InitializeLoudspeakerPositions() = 0;
    virtual velomdsp::String GetDecoderDimension() const = 0;
    virtual void computeInPhaseMaxReGains() = 0;

    void GetDecoderInfos(HOADecoderInfos& infos) const;
    unsigned GetOrder() const { return order; }
    HOADecodingMatrix::HOADecoderType GetDecoderType() const { return decoderType.load(); }
    const HOADecodingMatrix& GetDecodingMatrix() const { return *decodingMatrix; }
    const velomdsp::StaticSignalMatrix& GetGainMatrix() const { return *gainMatrix; }
    const velomdsp::Vector<float>& GetMaxReWeights() const { return maxReWeights; }
    const velomdsp::Vector<float>& GetInPhaseWeights() const { return inPhaseWeights; }
    float GetCrossover() const { return splitter->GetCrossover(); }
    /// The factor on the weights of basic (1), in-phase or max-rE, relative to the matrix.
    float GetWeightingLevel(HOADecodingMatrix::HOADecoderType type) const;

protected:
    /// The decoding matrix in single precision as the gains when it is K x L, else all zeros.
    void updateGains();
    void processPiece(float** out, const float** in, unsigned long n, HOADecodingMatrix::HOADecoderType type);

    unsigned order = 0;
    std::atomic<HOADecodingMatrix::HOADecoderType> decoderType{HOADecodingMatrix::Basic};
    std::unique_ptr<velomdsp::StaticSignalMatrix> gainMatrix;
    std::unique_ptr<HOADecodingMatrix> decodingMatrix;
    std::unique_ptr<MultiAmbisonicShelving> splitter;
    velomdsp::Vector<float> maxReWeights;
    velomdsp::Vector<float> inPhaseWeights;
    // Indexed by Basic, InPhase, MaxRe; written with the gains, read by Process.
    std::atomic<float> weightingLevel[3] = {1.0f, 1.0f, 1.0f};

private:
    void sizeBuffers(unsigned long frames);
    unsigned long bufferFrames = 0;
    std::vector<float> lowStorage;
    std::vector<float> highStorage;
    velomdsp::Vector<float*> lowBand;
    velomdsp::Vector<float*> highBand;
    velomdsp::Vector<const float*> inPiece;
    velomdsp::Vector<float*> outPiece;
};

/// Decoder of circular harmonics (decoder type "hoa2d"): 2N + 1 inputs.
class HOA2DDecoder : public HOADecoder
{
public:
    HOA2DDecoder(unsigned numInputs, unsigned numOutputs);
    ~HOA2DDecoder() override;
    /// A valid 2-D count with at least 4 and at least K loudspeakers, else a NullDecoder.
    static Decoder* Create(unsigned numInputs, unsigned numOutputs);
    velomdsp::String GetInputDescription(int index) const override;
    void InitializeLoudspeakerPositions() override;
    velomdsp::String GetDecoderDimension() const override;
    void computeInPhaseMaxReGains() override;
};

/// Decoder of spherical harmonics (decoder types "hoa3d", "hoa", "ambisonic"): (N + 1)^2 inputs.
class HOA3DDecoder : public HOADecoder
{
public:
    HOA3DDecoder(unsigned numInputs, unsigned numOutputs);
    ~HOA3DDecoder() override;
    /// A valid 3-D count with at least 4 loudspeakers, else a NullDecoder.
    static Decoder* Create(unsigned numInputs, unsigned numOutputs);
    velomdsp::String GetInputDescription(int index) const override;
    void InitializeLoudspeakerPositions() override;
    velomdsp::String GetDecoderDimension() const override;
    void computeInPhaseMaxReGains() override;
};

/// Throws velomdsp::Exception naming the operation and both counts.
[[noreturn]] void ThrowShortLayout(const char* operation, unsigned long given, unsigned needed);

} // namespace Aurn
