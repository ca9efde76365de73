/*
 * Maps normalisation names to enumerators and back, channel counts to orders, and channel indices
 * to (order, degree) in ACN or the other sorting. It also builds harmonic display names from the
 * helper strings. The canonical spellings are indexed by enumerator value, and the alias map is
 * built on first use.
 */
#include "sphericalharmonics/VelomDspSphericalHarmonic.h"

#include <cmath>

namespace velomdsp
{

const String SphericalHarmonicHelper::Ystr("Y(");
const String SphericalHarmonicHelper::coma(",");
const String SphericalHarmonicHelper::bracket(")");

namespace
{
// Index i is the spelling of enumerator i.
const char* const canonicalNames[] = {"Unnormalized", "SN3D", "SN2D", "N3D", "N2D", "FuMa", "RONB", "CICM"};
constexpr unsigned numNormalizations = 8;

// Exact integer square root.
unsigned integerSqrt(unsigned value)
{
    // The double root can be off by one for large values; the loops correct it, using 64-bit
    // products so they do not overflow. For example, 24 gives 4.
    unsigned r = static_cast<unsigned>(std::sqrt(static_cast<double>(value)));
    while (static_cast<unsigned long long>(r) * r > value)
        --r;
    while (static_cast<unsigned long long>(r + 1) * (r + 1) <= value)
        ++r;
    return r;
}
} // namespace

const std::map<String, SphericalHarmonic::Normalization>& SphericalHarmonicHelper::normalizationTypeMap()
{
    // A function-local static, built once on first call. Names match exactly, so an unlisted
    // casing is not found.
    static const std::map<String, SphericalHarmonic::Normalization> map = [] {
        using N = SphericalHarmonic;
        const std::pair<const char*, SphericalHarmonic::Normalization> names[] = {
            {"unnormalized", N::Unnormalized},
            {"Unnormalized", N::Unnormalized},
            {"SchmidtSeminormalized3D", N::SN3D},
            {"SN3D", N::SN3D},
            {"sn3d", N::SN3D},
            {"SchmidtSeminormalized2D", N::SN2D},
            {"SN2D", N::SN2D},
            {"sn2d", N::SN2D},
            {"FullyNormalized3D", N::N3D},
            {"N3D", N::N3D},
            {"n3d", N::N3D},
            {"FullyNormalized2D", N::N2D},
            {"N2D", N::N2D},
            {"n2d", N::N2D},
            {"FuMa", N::FuMa},
            {"FUMA", N::FuMa},
            {"fuma", N::FuMa},
            {"RealOrthonormal", N::RONB},
            {"realorthonormal", N::RONB},
            {"RONB", N::RONB},
            {"ronb", N::RONB},
            {"Cicm", N::CICM},
            {"CICM", N::CICM},
            {"HoaLibrary", N::CICM},
            {"HOALibrary", N::CICM},
        };
        std::map<String, SphericalHarmonic::Normalization> m;
        for (const auto& [name, value] : names)
            m[String(name)] = value;
        return m;
    }();
    return map;
}

unsigned SphericalHarmonic::OrderToNumberOfComponents(unsigned order, unsigned dimension)
{
    // Order 2 gives 9 channels in 3-D and 5 in 2-D; any other dimension gives 0.
    if (dimension == 3)
        return (order + 1) * (order + 1);
    if (dimension == 2)
        return 2 * order + 1;
    return 0;
}

int SphericalHarmonic::NumberOfComponentsToOrder(unsigned count, unsigned dimension)
{
    if (dimension != 2 && dimension != 3)
        return -1;
    if (count == 1)
        return 0;
    if (dimension == 3)
    {
        const unsigned root = integerSqrt(count);
        // Only perfect squares of at least 4 are accepted: 16 gives 3, while 10 gives -1.
        if (root * root == count && root >= 2)
            return static_cast<int>(root - 1);
        return -1;
    }
    // 2-D needs an odd count of at least 3: 7 gives 3, and any even count gives -1.
    if (count % 2 == 1 && count >= 3)
        return static_cast<int>((count - 1) / 2);
    return -1;
}

bool SphericalHarmonic::IsValidNumberOfComponents(unsigned count, unsigned dimension)
{
    // A count of 1 is accepted before the dimension is checked, so it passes for any dimension.
    if (count == 1)
        return true;
    return NumberOfComponentsToOrder(count, dimension) >= 1;
}

String SphericalHarmonic::GetNormalizationName(const Normalization& normalization)
{
    const unsigned value = static_cast<unsigned>(normalization);
    // Values outside the eight enumerators give an empty name.
    return value < numNormalizations ? String(canonicalNames[value]) : String();
}

SphericalHarmonic::Normalization SphericalHarmonic::GetNormalization(const String& name)
{
    const auto& map = SphericalHarmonicHelper::normalizationTypeMap();
    const auto found = map.find(name);
    // Unknown names give SN3D.
    return found == map.end() ? SN3D : found->second;
}

bool SphericalHarmonic::IsValidNormalizationFor2D(const Normalization& normalization)
{
    const unsigned value = static_cast<unsigned>(normalization);
    // Bit v of the mask marks enumerator v as valid; values from 8 upward are rejected before the
    // shift.
    return value < numNormalizations && ((245u >> value) & 1u) != 0;
}

bool SphericalHarmonic::IsValidNormalizationFor3D(const Normalization& normalization)
{
    const unsigned value = static_cast<unsigned>(normalization);
    return value < numNormalizations && ((235u >> value) & 1u) != 0;
}

void SphericalHarmonic::GetListOfNormalization(StringArray& names)
{
    names.Resize(numNormalizations);
    for (unsigned i = 0; i < numNormalizations; ++i)
        names[i] = canonicalNames[i];
}

String SphericalHarmonic::GetListOfNormalization(const String& separator)
{
    StringArray names;
    GetListOfNormalization(names);
    return StringArray::Flatten(names, separator);
}

void SphericalHarmonic::GetOrderAndDegreeFromIndex(unsigned& order, int& degree, unsigned index, unsigned dimension,
                                                   Sorting sorting)
{
    // Any other dimension leaves order and degree unchanged.
    if (dimension != 2 && dimension != 3)
        return;
    if (index == 0)
    {
        order = 0;
        degree = 0;
        return;
    }
    if (dimension == 2)
    {
        const unsigned n = (index + 1) / 2;
        const bool odd = index % 2 == 1;
        // Index 1 is (1, -1) in ACN and (1, 1) in the other sorting; index 2 is the opposite.
        const bool negative = sorting == ACN ? odd : !odd;
        order = n;
        degree = negative ? -static_cast<int>(n) : static_cast<int>(n);
        return;
    }
    const unsigned n = integerSqrt(index);
    order = n;
    if (sorting == ACN)
    {
        // Example: index 5 has n = 2, so the degree is 5 - 6 = -1.
        degree = static_cast<int>(index) - static_cast<int>(n * (n + 1));
        return;
    }
    // Degrees n, -n, n - 1, -(n - 1), ..., 1, -1, 0.
    const unsigned twice = (n + 1) * (n + 1) - index - 1;
    // Example with n = 2: index 4 gives twice = 4, so degree 2; index 5 gives 3, so -2; index 8
    // gives 0, so 0.
    degree = twice % 2 == 0 ? static_cast<int>(twice / 2) : -static_cast<int>((twice + 1) / 2);
}

String SphericalHarmonic::GetHarmonicName(unsigned order, int degree)
{
    return SphericalHarmonicHelper::Ystr + String(order) + SphericalHarmonicHelper::coma + String(degree) +
           SphericalHarmonicHelper::bracket;
}

String SphericalHarmonic::GetHarmonicName(unsigned index, unsigned dimension, Sorting sorting)
{
    unsigned order = 0;
    int degree = 0;
    GetOrderAndDegreeFromIndex(order, degree, index, dimension, sorting);
    return GetHarmonicName(order, degree);
}

} // namespace velomdsp
