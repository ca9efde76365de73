#pragma once

#include "decoder/AurnHOADecodingMatrix.h"
#include "sphericalharmonics/VelomDspHoaEncodingVector.h"
#include "sphericalharmonics/VelomDspSphericalHarmonic.h"
#include "text/VelomDspString.h"

namespace Aurn
{

/// Summary of an Ambisonics encoder, as the engine reports it for its "info" texts.
class HOAEncodingInfos
{
public:
    unsigned int order = 0;
    velomdsp::SphericalHarmonic::Normalization normalization = velomdsp::SphericalHarmonic::SN3D;
    bool nfcCompensation = false;
    bool nfcHighPass = false;
    float nfcSpeakersRadius = 1.0f; // m
    velomdsp::HoaEncodingVector::Mode computationMode = velomdsp::HoaEncodingVector::DefaultMode;
};

/// The higher-order Ambisonics decoder; for now only its summary record.
class HOADecoder
{
public:
    /// Summary of an Ambisonics decoder; every field zero (or empty) until filled.
    class HOADecoderInfos
    {
    public:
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
};

} // namespace Aurn
