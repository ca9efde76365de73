#pragma once

#include <iosfwd>

#include "sphericalharmonics/VelomDspHoaEncodingVector.h"
#include "sphericalharmonics/VelomDspSphericalHarmonic.h"

namespace Aurn
{

/// Printable summary of an Ambisonics encoder (HOA or near-field-compensated HOA), filled by the
/// panners' GetPannerInfos and read by the engine for the "info" texts.
class HOAEncodingInfos
{
public:
    /// Six lines, each ended by a new line: "order : ", "encoding norm : ", "nfc compensation : ",
    /// "nfc high pass : ", "nfc speakers radius : " (with " m") and "computation mode : ".
    void Print(std::ostream& stream) const;

    unsigned int order = 0;
    velomdsp::SphericalHarmonic::Normalization normalization = velomdsp::SphericalHarmonic::SN3D;
    bool nfcCompensation = false;
    bool nfcHighPass = false;
    float nfcSpeakersRadius = 1.0f; // m
    velomdsp::HoaEncodingVector::Mode computationMode = velomdsp::HoaEncodingVector::DefaultMode;
};

} // namespace Aurn
