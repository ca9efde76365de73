#pragma once

#include <memory>

#include "pan/AurnAmplitudePanning.h"
#include "pan/AurnHOAEncodingInfos.h"

namespace Aurn
{

/// Base of the higher-order Ambisonics encoders: each source position becomes one real harmonic
/// gain per channel through a HoaEncodingVector of the panner's order, dimension and
/// normalisation. The layout plays no part.
///
/// Channels: ACN order in 3-D; in 2-D channel 0, then for n = 1..N the degree -n and the degree
/// +n channel. Azimuth is atan2(y, x) (x to the right, y to the front), so the degree +1
/// channel points to the right and the degree -1 channel to the front. The FuMa and CICM
/// normalisations stop at order 3: their channels above are zeros, which makes a higher-order
/// stream in those normalisations effectively of order 3 (the decoders, using the same
/// definitions, drop those channels too).
///
/// Fast mode reads one-degree tables shared between every encoder of the same order, dimension
/// and normalisation (HoaLookupTables::Acquire).
class HOAPanning : public AmplitudePanning
{
public:
    HOAPanning(unsigned numInputs, unsigned numOutputs);
    ~HOAPanning() override;

    /// Does nothing: the encoding ignores the layout.
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Pan::SetLoudspeakerPositions;
    /// Passed to the encoder; rows already computed stay until their source moves.
    void SetHoaComputationMode(const velomdsp::HoaEncodingVector::Mode& mode) override;
    void SetHoaComputationMode(const velomdsp::String& name) override;
    /// "panning type : ", "panning subtype : ", then the lines of HOAEncodingInfos::Print.
    void PrintInfos(velomdsp::StringArray& lines) override;

    /// Order, normalisation, computation mode; both nfc flags false; the radius stays.
    void GetPannerInfos(HOAEncodingInfos& infos) const;

    unsigned GetOrder() const { return order; }
    velomdsp::SphericalHarmonic::Normalization GetNormalization() const { return normalization; }
    const velomdsp::HoaEncodingVector* GetEncoder() const { return encoder.get(); }

protected:
    /// Sets up order and encoder for the dimension, then computes every row.
    void initialise(unsigned dimension, velomdsp::SphericalHarmonic::Normalization initial);
    /// The valid normalisation (else the fallback) to the encoder, then every row anew.
    void applyNormalization(velomdsp::SphericalHarmonic::Normalization value, bool valid,
                            velomdsp::SphericalHarmonic::Normalization fallback);
    /// The harmonics of the position: single precision up to singleLimit, else double rounded.
    void encode(const velomdsp::CartesianVector& position, float* gains, unsigned singleLimit);
    velomdsp::String harmonicName(int index, unsigned dimension) const;

    unsigned order = 0;
    velomdsp::SphericalHarmonic::Normalization normalization = velomdsp::SphericalHarmonic::SN3D;
    velomdsp::Vector<float> gainsScratch;
    velomdsp::Vector<double> doubleScratch;
    std::unique_ptr<velomdsp::HoaEncodingVector> encoder;
};

/// Circular-harmonic encoder of order N (pan type "hoa2d"): 2N + 1 channels, SN2D by default.
class HOA2DPanning : public HOAPanning
{
public:
    HOA2DPanning(unsigned numInputs, unsigned numOutputs);
    ~HOA2DPanning() override;
    /// A valid 2-D channel count (2N + 1), else a NullPanning.
    static Pan* Create(unsigned numInputs, unsigned numOutputs);

    velomdsp::String GetOutputDescription(int index) const override;
    /// A normalisation that is not valid in 2-D gives SN2D; every row is recomputed at once.
    void SetEncodingNormalization(const velomdsp::SphericalHarmonic::Normalization& normalization) override;
    using Pan::SetEncodingNormalization;
    bool Is2DPanner() const override;
    void convert(const velomdsp::CartesianVector& position, float* gains, unsigned sourceIndex) override;

    static constexpr unsigned MaxSinglePrecisionOrder = 25;
};

/// Spherical-harmonic encoder of order N (pan type "hoa3d"): (N + 1)^2 channels in ACN order,
/// SN3D by default.
class HOA3DPanning : public HOAPanning
{
public:
    HOA3DPanning(unsigned numInputs, unsigned numOutputs);
    ~HOA3DPanning() override;
    /// A valid 3-D channel count ((N + 1)^2), else a NullPanning.
    static Pan* Create(unsigned numInputs, unsigned numOutputs);

    velomdsp::String GetOutputDescription(int index) const override;
    /// A normalisation that is not valid in 3-D gives SN3D; every row is recomputed at once.
    void SetEncodingNormalization(const velomdsp::SphericalHarmonic::Normalization& normalization) override;
    using Pan::SetEncodingNormalization;
    bool Is2DPanner() const override;
    void convert(const velomdsp::CartesianVector& position, float* gains, unsigned sourceIndex) override;

    static constexpr unsigned MaxSinglePrecisionOrder = 20;
};

} // namespace Aurn
