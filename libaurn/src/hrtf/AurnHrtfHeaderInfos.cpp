/*
 * Converts the header's architecture and filter-type enums to and from their names, and prints a
 * header as aligned label and value lines. Names map to values through two lookup tables built on
 * first use. The filter-type table holds several aliases for BiquadCells, so for those, name to
 * value is not the inverse of value to name. The Get functions fall back to Binaural or
 * BiquadCells for an unknown name, while the Find functions report the miss and leave their output
 * untouched. The StringArray overload of Print prints into a string stream and splits the result
 * into lines.
 */
#include "hrtf/AurnHrtfHeaderInfos.h"

#include <map>
#include <ostream>
#include <sstream>

#include "files/VelomDspFile.h"

namespace Aurn
{

namespace HrtfHelper
{
// Both maps are complete once built; a function-local static is built once, even when several
// threads ask at the same time.
const std::map<velomdsp::String, Hrtfs::Architecture>& hrtfTypeMap()
{
    static const std::map<velomdsp::String, Hrtfs::Architecture> map = {
        {"Binaural", Hrtfs::Binaural},
        {"NearfieldCompensationFilter", Hrtfs::NearfieldCompensationFilter},
        {"BinauralToTransauralShufflerSymmetric", Hrtfs::BinauralToTransauralShufflerSymmetric},
        {"BinauralToTransauralShufflerAsymmetric", Hrtfs::BinauralToTransauralShufflerAsymmetric},
        {"BinauralToTransauralRecursiveSymmetric", Hrtfs::BinauralToTransauralRecursiveSymmetric},
        {"BinauralToTransauralRecursiveAsymmetric", Hrtfs::BinauralToTransauralRecursiveAsymmetric},
        {"BinauralToTransauralFeedForwardSymmetric", Hrtfs::BinauralToTransauralFeedForwardSymmetric},
        {"BinauralToTransauralFeedForwardAsymmetric", Hrtfs::BinauralToTransauralFeedForwardAsymmetric},
        {"BinauralToTransauralLeastSquares", Hrtfs::BinauralToTransauralLeastSquares},
    };
    return map;
}

const std::map<velomdsp::String, Hrtfs::FilterType>& hrtfFilterTypeMap()
{
    // Four spellings map to BiquadCells, so GetFilterTypeName(GetFilterType("Biquad")) gives
    // "BiquadCells", not the name that was passed in.
    static const std::map<velomdsp::String, Hrtfs::FilterType> map = {
        {"BiquadCells", Hrtfs::BiquadCells},
        {"Biquads", Hrtfs::BiquadCells},
        {"Biquad", Hrtfs::BiquadCells},
        {"BIQUAD", Hrtfs::BiquadCells},
        {"FIR", Hrtfs::FIR},
        {"FFT", Hrtfs::FFT},
        {"MultiChannel", Hrtfs::MultiChannel},
        {"ARMA", Hrtfs::ARMA},
        {"SH_COEFF", Hrtfs::SH_COEFF},
    };
    return map;
}
} // namespace HrtfHelper

namespace Hrtfs
{
velomdsp::String GetArchitectureName(const Architecture& architecture)
{
    switch (architecture)
    {
    case Binaural: return "Binaural";
    case NearfieldCompensationFilter: return "NearfieldCompensationFilter";
    case BinauralToTransauralShufflerSymmetric: return "BinauralToTransauralShufflerSymmetric";
    case BinauralToTransauralShufflerAsymmetric: return "BinauralToTransauralShufflerAsymmetric";
    case BinauralToTransauralRecursiveSymmetric: return "BinauralToTransauralRecursiveSymmetric";
    case BinauralToTransauralRecursiveAsymmetric: return "BinauralToTransauralRecursiveAsymmetric";
    case BinauralToTransauralFeedForwardSymmetric: return "BinauralToTransauralFeedForwardSymmetric";
    case BinauralToTransauralFeedForwardAsymmetric: return "BinauralToTransauralFeedForwardAsymmetric";
    case BinauralToTransauralLeastSquares: return "BinauralToTransauralLeastSquares";
    }
    // Reached only for a value cast from a number outside the list, such as 9; the result is then
    // empty text.
    return velomdsp::String();
}

velomdsp::String GetFilterTypeName(const FilterType& filterType)
{
    switch (filterType)
    {
    case BiquadCells: return "BiquadCells";
    case FIR: return "FIR";
    case FFT: return "FFT";
    case MultiChannel: return "MultiChannel";
    case ARMA: return "ARMA";
    case SH_COEFF: return "SH_COEFF";
    }
    // Likewise for a filter type outside 0 to 5, which gives empty text.
    return velomdsp::String();
}

Architecture GetArchitecture(const velomdsp::String& name)
{
    const auto& map = HrtfHelper::hrtfTypeMap();
    const auto found = map.find(name);
    // An unknown name, including an empty one or one in another case such as "binaural", silently
    // gives Binaural; FindArchitecture tells a miss apart.
    return found == map.end() ? Binaural : found->second;
}

FilterType GetFilterType(const velomdsp::String& name)
{
    const auto& map = HrtfHelper::hrtfFilterTypeMap();
    const auto found = map.find(name);
    // An unknown name silently gives BiquadCells; FindFilterType tells a miss apart.
    return found == map.end() ? BiquadCells : found->second;
}
bool FindArchitecture(const velomdsp::String& name, Architecture& architecture)
{
    const auto& map = HrtfHelper::hrtfTypeMap();
    const auto found = map.find(name);
    if (found == map.end())
        return false;
    architecture = found->second;
    return true;
}

bool FindFilterType(const velomdsp::String& name, FilterType& filterType)
{
    const auto& map = HrtfHelper::hrtfFilterTypeMap();
    const auto found = map.find(name);
    if (found == map.end())
        return false;
    filterType = found->second;
    return true;
}
} // namespace Hrtfs

// Counts start at 0 and strings start empty. The enums start at the same values the name lookups
// fall back to, so a default header and an unknown name agree.
HrtfHeaderInfos::HrtfHeaderInfos()
    : architecture(Hrtfs::Binaural), filterType(Hrtfs::BiquadCells), numCoefficients(0), numChannels(0),
      samplingRate(0), numPoints(0)
{
}

namespace
{
void printLine(std::ostream& stream, const velomdsp::String& label, const velomdsp::String& value)
{
    velomdsp::String padded(label);
    // Padding the label to 40 characters makes the " : " separators line up from one line to the
    // next.
    padded.PadWith(40, " ");
    stream << padded << " : " << value << "\n";
}
} // namespace

void HrtfHeaderInfos::Print(std::ostream& stream) const
{
    // Counts go through String so that they are written in the "C" locale whatever the stream's.
    printLine(stream, "filename", fileName);
    printLine(stream, "owner", owner);
    printLine(stream, "subject", subject);
    printLine(stream, "copyright", copyright);
    printLine(stream, "hrtf type", Hrtfs::GetArchitectureName(architecture));
    printLine(stream, "filter type", Hrtfs::GetFilterTypeName(filterType));
    printLine(stream, "symmetrization", symmetrization);
    printLine(stream, "spatial interpolation", spatialInterpolation);
    printLine(stream, "original measurement set", originalMeasurementSet);
    printLine(stream, "interpolation set", interpolationSet);
    printLine(stream, "coefficients", velomdsp::String(static_cast<unsigned int>(numCoefficients)));
    printLine(stream, "channels", velomdsp::String(static_cast<unsigned int>(numChannels)));
    printLine(stream, "sampling rate", velomdsp::String(static_cast<unsigned int>(samplingRate)));
    printLine(stream, "points", velomdsp::String(static_cast<unsigned int>(numPoints)));
    printLine(stream, "date", date);
    // Only a file name with the sofa extension gets the attribute lines, so attributes stored
    // under any other file name are not printed.
    if (isSofaFile())
    {
        for (unsigned long i = 0; i < sofaAttributeNames.Size(); ++i)
        {
            // a value missing from a shorter value list prints as empty
            const velomdsp::String value = i < sofaAttributeValues.Size() ? sofaAttributeValues[i] : velomdsp::String();
            printLine(stream, sofaAttributeNames[i], value);
        }
    }
    stream.flush();
}

void HrtfHeaderInfos::Print(velomdsp::StringArray& lines) const
{
    std::ostringstream stream;
    Print(stream);
    // Splitting on the newline gives one element per printed line, and the assignment replaces
    // whatever the array held.
    lines = velomdsp::StringArray::SplitString(stream, "\n");
}

bool HrtfHeaderInfos::isSofaFile() const
{
    // An empty name is answered without building a File from it.
    if (fileName.IsEmpty())
        return false;
    return velomdsp::File(fileName).HasFileExtension("sofa");
}

} // namespace Aurn
