#pragma once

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
    /// Summary of an Ambisonics decoder. Method, type and normalisation are held as the values
    /// of their enumerations.
    class HOADecoderInfos
    {
    public:
        unsigned int order = 0;
        int decodingMethod = 0;
        int decoderType = 0;
        velomdsp::String dimension;
        int normalization = 0;
        double conditioning = 0.0; // dB
        unsigned int totalSingularValues = 0;
        unsigned int significantSingularValues = 0;
        float speakerRegularityFactor = 0.0f;
    };
};

} // namespace Aurn
