/*
 * Implements the Ambisonics encoders. The base holds the order, the normalisation and a
 * HoaEncodingVector. The 2-D and 3-D leaves differ only in dimension, default normalisation,
 * channel names and the highest order computed in single precision. Each leaf constructor calls
 * initialise, which derives the order from the channel count, builds the encoder and computes
 * every row. After that, convert asks the encoder for a position's harmonics and copies them into
 * the gain row. A normalisation change recomputes every row, while a mode change only reaches the
 * encoder.
 */
#include "pan/AurnHOAPanning.h"

#include <sstream>

#include "pan/AurnPanFactory.h"

namespace Aurn
{

using velomdsp::SphericalHarmonic;

HOAPanning::HOAPanning(unsigned numInputs, unsigned numOutputs) : AmplitudePanning(numInputs, numOutputs) {}

HOAPanning::~HOAPanning() = default;

void HOAPanning::initialise(unsigned dimension, SphericalHarmonic::Normalization initial)
{
    // The order follows from the channel count: 16 outputs in 3-D give order 3, and 7 outputs in
    // 2-D also give order 3.
    order = static_cast<unsigned>(SphericalHarmonic::NumberOfComponentsToOrder(numOutputs, dimension));
    normalization = initial;
    encoder = std::make_unique<velomdsp::HoaEncodingVector>(order, dimension, normalization,
                                                            velomdsp::HoaEncodingVector::DefaultMode);
    // The encoder must exist before this call, because encode returns without writing anything
    // while encoder is null.
    updateAllSources();
}

void HOAPanning::applyNormalization(SphericalHarmonic::Normalization value, bool valid,
                                    SphericalHarmonic::Normalization fallback)
{
    // An invalid value is replaced by the fallback, and the fallback is also stored, so
    // GetNormalization and GetPannerInfos report what the encoder uses.
    normalization = valid ? value : fallback;
    if (encoder)
        encoder->SetNormalization(normalization);
    updateAllSources();
}

void HOAPanning::encode(const velomdsp::CartesianVector& position, float* gains, unsigned singleLimit)
{
    if (!encoder)
        return;
    // Orders up to the limit are computed in float. Higher orders are computed in double and then
    // rounded; for example, 3-D order 21 (484 channels) takes the double path.
    if (order <= singleLimit)
    {
        encoder->GetRealSphericalHarmonics<float>(gainsScratch, position);
        // Copies no more than numOutputs values and no more than the encoder returned. Any
        // remaining gains keep their old values.
        const unsigned count = std::min<unsigned>(numOutputs, static_cast<unsigned>(gainsScratch.size()));
        for (unsigned i = 0; i < count; ++i)
            gains[i] = gainsScratch[i];
    }
    else
    {
        encoder->GetRealSphericalHarmonics<double>(doubleScratch, position);
        const unsigned count = std::min<unsigned>(numOutputs, static_cast<unsigned>(doubleScratch.size()));
        for (unsigned i = 0; i < count; ++i)
            gains[i] = static_cast<float>(doubleScratch[i]);
    }
}

velomdsp::String HOAPanning::harmonicName(int index, unsigned dimension) const
{
    // An out-of-range index gets the name "dumpout" instead of a harmonic name.
    if (index < 0 || static_cast<unsigned>(index) >= numOutputs)
        return "dumpout";
    return SphericalHarmonic::GetHarmonicName(static_cast<unsigned>(index), dimension, SphericalHarmonic::DefaultSorting);
}

void HOAPanning::SetLoudspeakerPositions(const velomdsp::CartesianArray&) {}

void HOAPanning::SetHoaComputationMode(const velomdsp::HoaEncodingVector::Mode& mode)
{
    if (encoder)
        encoder->SetMode(mode);
}

void HOAPanning::SetHoaComputationMode(const velomdsp::String& name)
{
    if (encoder)
        encoder->SetMode(name);
}

void HOAPanning::GetPannerInfos(HOAEncodingInfos& infos) const
{
    infos.order = order;
    infos.normalization = normalization;
    infos.nfcCompensation = false;
    infos.nfcHighPass = false;
    infos.computationMode = encoder ? encoder->GetMode() : velomdsp::HoaEncodingVector::Mode(0);
}

void HOAPanning::PrintInfos(velomdsp::StringArray& lines)
{
    std::ostringstream text;
    text << "panning type : " << GetTypeName(type).C_Str() << "\n";
    text << "panning subtype : " << GetSubTypeName(subType).C_Str() << "\n";
    HOAEncodingInfos infos;
    // GetPannerInfos leaves the radius untouched, so it is set here before printing.
    infos.nfcSpeakersRadius = 1.0f;
    GetPannerInfos(infos);
    infos.Print(text);
    // The output array is emptied first, then filled with one entry per printed line.
    lines.Clear();
    velomdsp::StringArray::SplitString(lines, text.str().c_str(), "\n");
}

// 2-D ---------------------------------------------------------------------------------------------

HOA2DPanning::HOA2DPanning(unsigned numInputs, unsigned numOutputs) : HOAPanning(numInputs, numOutputs)
{
    // The 2-D encoder starts in SN2D.
    initialise(2, SphericalHarmonic::SN2D);
}

HOA2DPanning::~HOA2DPanning() = default;

Pan* HOA2DPanning::Create(unsigned numInputs, unsigned numOutputs)
{
    // A channel count that is not 2N + 1 gives a NullPanning instead of an encoder.
    if (!SphericalHarmonic::IsValidNumberOfComponents(numOutputs, 2))
        return new NullPanning(numInputs, numOutputs);
    return new HOA2DPanning(numInputs, numOutputs);
}

velomdsp::String HOA2DPanning::GetOutputDescription(int index) const
{
    return harmonicName(index, 2);
}

void HOA2DPanning::SetEncodingNormalization(const SphericalHarmonic::Normalization& value)
{
    // Validity is tested with the 2-D rule, and the fallback is SN2D.
    applyNormalization(value, SphericalHarmonic::IsValidNormalizationFor2D(value), SphericalHarmonic::SN2D);
}

bool HOA2DPanning::Is2DPanner() const
{
    return true;
}

void HOA2DPanning::convert(const velomdsp::CartesianVector& position, float* gains, unsigned)
{
    encode(position, gains, MaxSinglePrecisionOrder);
}

// 3-D ---------------------------------------------------------------------------------------------

HOA3DPanning::HOA3DPanning(unsigned numInputs, unsigned numOutputs) : HOAPanning(numInputs, numOutputs)
{
    initialise(3, SphericalHarmonic::SN3D);
}

HOA3DPanning::~HOA3DPanning() = default;

Pan* HOA3DPanning::Create(unsigned numInputs, unsigned numOutputs)
{
    if (!SphericalHarmonic::IsValidNumberOfComponents(numOutputs, 3))
        return new NullPanning(numInputs, numOutputs);
    return new HOA3DPanning(numInputs, numOutputs);
}

velomdsp::String HOA3DPanning::GetOutputDescription(int index) const
{
    return harmonicName(index, 3);
}

void HOA3DPanning::SetEncodingNormalization(const SphericalHarmonic::Normalization& value)
{
    // Validity is tested with the 3-D rule, and the fallback is SN3D.
    applyNormalization(value, SphericalHarmonic::IsValidNormalizationFor3D(value), SphericalHarmonic::SN3D);
}

bool HOA3DPanning::Is2DPanner() const
{
    return false;
}

void HOA3DPanning::convert(const velomdsp::CartesianVector& position, float* gains, unsigned)
{
    encode(position, gains, MaxSinglePrecisionOrder);
}

Pan* PanClasses::CreateHOA2DPanning(unsigned numInputs, unsigned numOutputs)
{
    return HOA2DPanning::Create(numInputs, numOutputs);
}

Pan* PanClasses::CreateHOA3DPanning(unsigned numInputs, unsigned numOutputs)
{
    return HOA3DPanning::Create(numInputs, numOutputs);
}

} // namespace Aurn
