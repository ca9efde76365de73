#pragma once

#include <cstdint>
#include <iosfwd>

#include "text/VelomDspString.h"
#include "text/VelomDspStringArray.h"

namespace Aurn
{

namespace Hrtfs
{
/// The kind of a filter set.
enum Architecture : std::int32_t
{
    Binaural = 0,
    NearfieldCompensationFilter = 1,
    BinauralToTransauralShufflerSymmetric = 2,
    BinauralToTransauralShufflerAsymmetric = 3,
    BinauralToTransauralRecursiveSymmetric = 4,
    BinauralToTransauralRecursiveAsymmetric = 5,
    BinauralToTransauralFeedForwardSymmetric = 6,
    BinauralToTransauralFeedForwardAsymmetric = 7,
    BinauralToTransauralLeastSquares = 8
};

/// How the filters of a set are represented. BiquadCells: a biquad cascade in the flat 4n+1
/// layout (overall gain, then b1/b0, b2/b0, a1/a0, a2/a0 per section); FIR: impulse-response
/// taps; SH_COEFF: spherical-harmonic data. FFT, MultiChannel and ARMA are names only.
enum FilterType : std::int32_t
{
    BiquadCells = 0,
    FIR = 1,
    FFT = 2,
    MultiChannel = 3,
    ARMA = 4,
    SH_COEFF = 5
};

/// The name of a value; an empty text for a value outside the list.
velomdsp::String GetArchitectureName(const Architecture& architecture);
velomdsp::String GetFilterTypeName(const FilterType& filterType);

/// The value of a name (exact, case-sensitive); Binaural or BiquadCells for an unknown name.
/// The filter types also accept "Biquads", "Biquad" and "BIQUAD" for BiquadCells.
Architecture GetArchitecture(const velomdsp::String& name);
FilterType GetFilterType(const velomdsp::String& name);
/// True and the value when the name is one of the list's names (or, for filter types, an alias);
/// false and the value untouched otherwise.
bool FindArchitecture(const velomdsp::String& name, Architecture& architecture);
bool FindFilterType(const velomdsp::String& name, FilterType& filterType);
} // namespace Hrtfs

/// The header of a measured filter set: where it came from and how its filters are read.
/// A plain value record, filled by the loaders.
struct HrtfHeaderInfos
{
    HrtfHeaderInfos();

    /// One line per field, "<label padded to 40> : <value>", the fields of the file name to the
    /// date in order, then (for a record read from a SOFA file only) one line per SOFA global
    /// attribute. The stream is flushed.
    void Print(std::ostream& stream) const;
    /// The same lines, one element each; what the array held before is replaced.
    void Print(velomdsp::StringArray& lines) const;

    /// True when the file name is not empty and has the extension "sofa" (any case).
    bool isSofaFile() const;

    velomdsp::String fileName;
    velomdsp::String owner;
    velomdsp::String subject;
    velomdsp::String copyright;
    Hrtfs::Architecture architecture;
    Hrtfs::FilterType filterType;
    velomdsp::String symmetrization;
    velomdsp::String spatialInterpolation;
    velomdsp::String originalMeasurementSet;
    velomdsp::String interpolationSet;
    std::uint32_t numCoefficients;
    std::uint32_t numChannels;
    std::uint32_t samplingRate;
    std::uint32_t numPoints;
    velomdsp::String date;
    /// SOFA global attributes, value i belonging to name i (filled by the SOFA loader only).
    velomdsp::StringArray sofaAttributeNames;
    velomdsp::StringArray sofaAttributeValues;
};

} // namespace Aurn
