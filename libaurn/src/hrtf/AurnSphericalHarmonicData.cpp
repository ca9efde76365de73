/*
 * Loads a ".shb" spherical-harmonic set into the two complex basis matrices and header fields of
 * SphericalHarmonicManager. LoadFromFile reads the whole file into memory and checks the fixed
 * header, the three length-prefixed texts and the exact payload size before allocating the bases.
 * It then decodes each basis with readBasis. Only after every check passes does it swap the new
 * matrices in and assign the fields, so each failure throws through invalid while the object is
 * still untouched. All numbers are little-endian and are assembled byte by byte.
 */
#include "hrtf/AurnSphericalHarmonicData.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "files/VelomDspRegularFile.h"
#include "hrtf/AurnSetFileLimits.h"
#include "text/VelomDspException.h"

namespace Aurn
{

namespace
{
constexpr char Magic[4] = {'S', 'H', 'B', '1'};
// The magic plus seven uint32 fields: 4 + 28 = 32 bytes.
constexpr std::uint64_t FixedHeaderBytes = 4 + 7 * 4;

[[noreturn]] void invalid(const velomdsp::String& path, unsigned long line)
{
    throw velomdsp::Exception("invalid shb file : " + path, "AurnSphericalHarmonicData", line, true, false);
}

// The value is built from single bytes, so it does not depend on the host's byte order.
std::uint32_t littleEndian32(const unsigned char* b)
{
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

/// Exchanges two matrices without copying their elements.
void swapMatrices(velomdsp::MatrixComplex<float>& a, velomdsp::MatrixComplex<float>& b)
{
    // Exchanging the fields lets the local matrices take the old contents and free them when they
    // go out of scope.
    std::swap(a.numRows, b.numRows);
    std::swap(a.numColumns, b.numColumns);
    std::swap(a.numElements, b.numElements);
    a.data.swap(b.data);
}

/// Reads the (N + 1)^2 x L complex elements of one basis into m; false on a short read or a value
/// that is not finite.
bool readBasis(std::istream& in, velomdsp::MatrixComplex<float>& m, unsigned long rows, unsigned long columns)
{
    m.Resize(rows, columns);
    // A row holds columns complex values of 8 bytes each; L = 1024 gives 8192 bytes per read.
    std::vector<unsigned char> row(columns * 8);
    for (unsigned long r = 0; r < rows; ++r)
    {
        if (!in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(row.size())))
            return false;
        for (unsigned long c = 0; c < columns; ++c)
        {
            // bit_cast reads the 32 bits as an IEEE float. The real part sits at c * 8 and the
            // imaginary part at c * 8 + 4.
            const float re = std::bit_cast<float>(littleEndian32(&row[c * 8]));
            const float im = std::bit_cast<float>(littleEndian32(&row[c * 8 + 4]));
            if (!std::isfinite(re) || !std::isfinite(im))
                return false;
            m(r, c) = velomdsp::Complex<float>(re, im);
        }
    }
    return true;
}
} // namespace

SphericalHarmonicData::SphericalHarmonicData()
    : architecture(Hrtfs::Binaural), filterType(Hrtfs::SH_COEFF),
      normalization(velomdsp::SphericalHarmonic::SN3D), order(0), numFrequencyBins(0), numChannels(0)
{
}

SphericalHarmonicData::~SphericalHarmonicData() = default;

SphericalHarmonicManager::SphericalHarmonicManager(const velomdsp::File& file)
{
    LoadFromFile(file);
}

SphericalHarmonicManager::~SphericalHarmonicManager() = default;

void SphericalHarmonicManager::LoadFromFile(const velomdsp::File& file)
{
    if (!file.HasFileExtension(".shb"))
        return;
    velomdsp::RegularFile::Check(file, SetFileLimits::SphericalHarmonicBytes, "a spherical-harmonic set");
    if (!file.ExistsAsFile())
        return;
    const velomdsp::String& path = file.GetFullPathName();
    // Read whole through a descriptor that is checked once open: nothing waits on what replaced the file.
    std::string content;
    if (!velomdsp::RegularFile::ReadAll(file, SetFileLimits::SphericalHarmonicBytes, "a spherical-harmonic set",
                                        content))
        invalid(path, __LINE__);
    const std::uint64_t fileSize = content.size();
    std::istringstream in(std::move(content), std::ios::binary);
    unsigned char header[FixedHeaderBytes];
    // The size is tested before the read so that a file shorter than 32 bytes fails on that test.
    if (!in || fileSize < FixedHeaderBytes || !in.read(reinterpret_cast<char*>(header), FixedHeaderBytes) ||
        std::memcmp(header, Magic, 4) != 0)
        invalid(path, __LINE__);
    std::uint32_t field[7];
    for (unsigned k = 0; k < 7; ++k)
        field[k] = littleEndian32(header + 4 + 4 * k);
    const std::uint32_t arch = field[0], type = field[1], norm = field[2], n = field[3], bins = field[4],
                        channels = field[5];
    const bool knownEnums = arch <= Hrtfs::BinauralToTransauralLeastSquares && type <= Hrtfs::SH_COEFF &&
                            norm <= velomdsp::SphericalHarmonic::CICM;
    // bins & (bins - 1) clears the lowest set bit, leaving zero only for a power of two: 1024 &
    // 1023 = 0, but 1000 & 999 = 992.
    const bool powerOfTwo = bins >= 2 && bins <= MaxFrequencyBins && (bins & (bins - 1)) == 0;
    if (!knownEnums || n > MaxOrder || !powerOfTwo || channels != 2)
        invalid(path, __LINE__);

    // The texts: each count must fit in what is left of the file.
    std::uint64_t consumed = FixedHeaderBytes;
    velomdsp::String texts[3];
    for (velomdsp::String& text : texts)
    {
        unsigned char count[4];
        // consumed never passes fileSize, because each addition is checked first, so this
        // subtraction cannot underflow.
        if (fileSize - consumed < 4 || !in.read(reinterpret_cast<char*>(count), 4))
            invalid(path, __LINE__);
        consumed += 4;
        const std::uint32_t length = littleEndian32(count);
        // The count is checked against the bytes left before the string is allocated, so a huge
        // count in a short file allocates nothing.
        if (fileSize - consumed < length)
            invalid(path, __LINE__);
        std::string bytes(length, '\0');
        if (length > 0 && !in.read(bytes.data(), length))
            invalid(path, __LINE__);
        consumed += length;
        text = velomdsp::String(bytes);
    }

    // Computed in 64 bits. With n <= 40 there are at most 41 * 41 = 1681 rows.
    const std::uint64_t rows = static_cast<std::uint64_t>(n + 1) * (n + 1);
    // Two bases times rows times bins times 8 bytes; N = 1 and L = 512 give 2 * 4 * 512 * 8 =
    // 32768 bytes.
    const std::uint64_t payload = 2 * rows * bins * 8;
    // Requiring exact equality refuses trailing bytes as well as a file that is too short.
    if (fileSize - consumed != payload)
        invalid(path, __LINE__);

    velomdsp::MatrixComplex<float> left, right;
    // Both bases are decoded into locals, so a short read or a non-finite value throws while
    // basisLeft and basisRight keep their old contents.
    if (!readBasis(in, left, rows, bins) || !readBasis(in, right, rows, bins))
        invalid(path, __LINE__);

    // The new data is committed only from here, after every check has passed.
    swapMatrices(basisLeft, left);
    swapMatrices(basisRight, right);
    architecture = static_cast<Hrtfs::Architecture>(arch);
    filterType = static_cast<Hrtfs::FilterType>(type);
    normalization = static_cast<velomdsp::SphericalHarmonic::Normalization>(norm);
    order = n;
    numFrequencyBins = bins;
    numChannels = channels;
    owner = texts[0];
    subject = texts[1];
    copyright = texts[2];
}

} // namespace Aurn
