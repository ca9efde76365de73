/*
 * Writes the encoder settings one per line, naming the normalisation and computation mode through
 * the library's lookups.
 */
#include "pan/AurnHOAEncodingInfos.h"

#include <ostream>

namespace Aurn
{

void HOAEncodingInfos::Print(std::ostream& stream) const
{
    stream << "order : " << order << "\n";
    stream << "encoding norm : " << velomdsp::SphericalHarmonic::GetNormalizationName(normalization).C_Str() << "\n";
    stream << "nfc compensation : " << (nfcCompensation ? "true" : "false") << "\n";
    stream << "nfc high pass : " << (nfcHighPass ? "true" : "false") << "\n";
    // The radius uses the stream's default float formatting.
    stream << "nfc speakers radius : " << nfcSpeakersRadius << " m\n";
    stream << "computation mode : " << velomdsp::HoaEncodingVector::GetModeName(computationMode).C_Str() << "\n";
}

} // namespace Aurn
