/*
 * Writes matrices as full double-precision variables of MAT level-5 files. Each variable is first
 * checked against the format's 32-bit size fields by elementByteCount. writeMatFile then either
 * builds a complete new file under a temporary name and renames it over the target, or appends to
 * an existing file that already carries a MAT header. writeVariable emits the element tag, the
 * flags, dimensions and name sub-elements, then the real part and, for complex data, the imaginary
 * part in column-major order through writeDoubles. Float matrices are widened to double copies
 * first, and the MatlabFile entry points forward to MatlabFileNoAPI.
 */
#include "math/VelomDspMatlabFile.h"

#include "files/VelomDspFile.h"
#include "files/VelomDspFileReader.h"
#include "files/VelomDspFileWriter.h"
#include "math/VelomDspArray.h"
#include "utils/VelomDspDate.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velomdsp
{
namespace
{
// MAT level-5 data types and array flags.
constexpr int miINT8 = 1;
constexpr int miINT32 = 5;
constexpr int miUINT32 = 6;
constexpr int miDOUBLE = 9;
constexpr int miMATRIX = 14;
constexpr int mxDOUBLE_CLASS = 6;
// Set in the array-flags word alongside mxDOUBLE_CLASS when an imaginary part follows the real
// part.
constexpr int complexFlag = 0x0800;

// Sizes and counts must stay below 2^31 so that each fits the signed 32-bit fields written by
// writeInts.
constexpr std::uint64_t kFieldLimit = std::uint64_t(1) << 31;

// Rounds up to the next multiple of 8, the alignment of every sub-element: 0 stays 0, 5 becomes 8,
// 8 stays 8 and 9 becomes 16.
std::uint64_t paddedLength(std::uint64_t length)
{
    return (length + 7) / 8 * 8;
}

// The byte count of a variable element after its 8-byte tag, or 0 when the element does not
// fit the format's signed 32-bit fields.
std::uint64_t elementByteCount(unsigned long rows, unsigned long columns, unsigned long nameLength, bool complex)
{
    // Each dimension and the name length is bounded on its own first, so the 128-bit product below
    // cannot wrap.
    if (rows >= kFieldLimit || columns >= kFieldLimit || nameLength >= kFieldLimit)
        return 0;
    const unsigned __int128 partBytes = static_cast<unsigned __int128>(rows) * columns * 8;
    if (partBytes >= kFieldLimit)
        return 0;
    // The fixed 48 bytes are the 16-byte array-flags sub-element, the 16-byte dimensions
    // sub-element, the name tag and the real-part tag; complex data adds a second 8-byte tag and
    // part. Example: a 2 x 3 real matrix with a 5-character name gives 48 + 8 + 48 = 104, and the
    // complex one gives 48 + 8 + 8 + 96 = 160.
    const unsigned __int128 total =
        48 + paddedLength(nameLength) + (complex ? 8 + 2 * partBytes : partBytes);
    if (total >= kFieldLimit)
        return 0;
    return static_cast<std::uint64_t>(total);
}

// Writes each value as one 32-bit int through WriteInt and stops at the first failed write; the
// callers here pass only values already bounded below 2^31.
bool writeInts(FileWriter* writer, std::initializer_list<std::int64_t> values)
{
    for (const std::int64_t value : values)
        if (!writer->WriteInt(static_cast<int>(value)))
            return false;
    return true;
}

// count doubles, value(k) being the k-th in file order, as little-endian binary64.
template <typename Value>
bool writeDoubles(FileWriter* writer, unsigned long count, Value value)
{
    // Bytes are assembled in a 4096-byte buffer, 512 doubles at a time, so a large matrix needs no
    // buffer of its own size; 1000 doubles go out as writes of 512 and 488.
    constexpr unsigned long chunk = 512;
    unsigned char bytes[chunk * 8];
    for (unsigned long start = 0; start < count; start += chunk)
    {
        const unsigned long n = count - start < chunk ? count - start : chunk;
        for (unsigned long k = 0; k < n; ++k)
        {
            const double x = value(start + k);
            std::uint64_t bits = 0;
            // memcpy takes the bit pattern without an aliasing cast, and the shifts emit its
            // lowest byte first whatever the host byte order.
            std::memcpy(&bits, &x, sizeof(bits));
            for (int b = 0; b < 8; ++b)
                bytes[k * 8 + b] = static_cast<unsigned char>(bits >> (8 * b));
        }
        if (!writer->Write(bytes, n * 8))
            return false;
    }
    return true;
}

// The element of one variable; real(r, c) and imag(r, c) give the parts (imag unused for real data).
template <typename Real, typename Imag>
bool writeVariable(FileWriter* writer, unsigned long rows, unsigned long columns, const String& name, bool complex,
                   Real real, Imag imag)
{
    // A zero count means the element cannot be described in the 32-bit fields, so nothing is
    // written.
    const std::uint64_t byteCount = elementByteCount(rows, columns, name.Length(), complex);
    if (byteCount == 0)
        return false;
    // elementByteCount already bounded rows * columns * 8 below 2^31, so this product does not
    // wrap.
    const std::int64_t partBytes = static_cast<std::int64_t>(rows * columns * 8);
    const int flags = complex ? (mxDOUBLE_CLASS | complexFlag) : mxDOUBLE_CLASS;
    // The element tag with its byte count, then the array-flags sub-element (type, 8 bytes, flags
    // word, a zero word) and the dimensions sub-element (type, 8 bytes, rows, columns).
    if (!writeInts(writer, {miMATRIX, static_cast<std::int64_t>(byteCount), miUINT32, 8, flags, 0, miINT32, 8,
                            static_cast<std::int64_t>(rows), static_cast<std::int64_t>(columns)}))
        return false;
    // The name follows the dimensions, padded to a multiple of 8 by writeStringToMATfile.
    if (MatlabFileNoAPI::writeStringToMATfile(writer, name) < 0)
        return false;
    // When rows is 0 the count is 0, so writeDoubles never calls the lambdas and k % rows is never
    // evaluated. With rows = 2, k = 0, 1, 2 map to (0,0), (1,0), (0,1).
    const unsigned long count = rows * columns;
    // Column-major: all rows of column 0, then column 1, ...
    if (!writeInts(writer, {miDOUBLE, partBytes}) ||
        !writeDoubles(writer, count, [&](unsigned long k) { return real(k % rows, k / rows); }))
        return false;
    // The imaginary part gets its own miDOUBLE tag with the same byte count, directly after the
    // real part.
    if (complex && (!writeInts(writer, {miDOUBLE, partBytes}) ||
                    !writeDoubles(writer, count, [&](unsigned long k) { return imag(k % rows, k / rows); })))
        return false;
    return true;
}

// A fresh file next to target, ".<name>.XXXXXX", created exclusively with mode 0644 less the
// creation mask; the empty text when none could be made.
String createTemporaryNeighbour(const File& target)
{
    // Each candidate name ends in six characters drawn from these 62.
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The seed mixes wall-clock time, the process id and a stack address so that concurrent
    // writers tend to pick different names; O_EXCL below, not the seed, is what keeps an existing
    // file from being taken.
    std::uint64_t state = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 20) ^
                          (static_cast<std::uint64_t>(getpid()) << 40) ^ reinterpret_cast<std::uintptr_t>(&now);
    const String folder = target.GetParentDirectory().GetFullPathName();
    // Example: for /data/out.mat the candidates are /data/.out.mat. followed by six characters;
    // staying in the target's folder keeps the later rename on one file system.
    const String prefix = (folder.EndsWith('/') ? folder : folder + "/") + "." + target.GetFileName() + ".";
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        String candidate = prefix;
        for (int i = 0; i < 6; ++i)
        {
            // Advances a 64-bit pseudo-random state and takes its high bits to pick a character.
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            candidate += letters[(state >> 33) % (sizeof(letters) - 1)];
        }
        // O_EXCL fails with EEXIST when the name is taken, so an existing file is never reused;
        // only that error earns another of the 100 attempts, and any other error ends the search.
        const int fd = open(candidate.C_Str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
        {
            // The descriptor is closed at once; the caller reopens the path with a FileWriter.
            close(fd);
            return candidate;
        }
        if (errno != EEXIST)
            break;
    }
    return String();
}

// True when the file is at least as long as the 128-byte header and its last four header bytes
// match those that writeMATHeader puts at 124.
bool hasMatHeader(const File& file, long long length)
{
    if (length < 128)
        return false;
    FileReader reader(file);
    reader.SetPosition(124);
    unsigned char tail[4] = {};
    return reader.Read(tail, 4) == 4 && tail[0] == 0x00 && tail[1] == 0x01 && tail[2] == 0x49 && tail[3] == 0x4D;
}

// Writes one variable into file: a new file complete with its header under a temporary name,
// then renamed over the target; or appended to an existing MAT file.
template <typename WriteElement>
bool writeMatFile(const File& file, bool overwrite, bool fits, WriteElement writeElement)
{
    if (!fits)
        return false;
    // An empty path or a directory cannot be written; a FileWriter is constructed only to raise
    // the error a failed open raises, and false is returned if it does not.
    if (file.GetFullPathName().IsEmpty() || file.IsDirectory())
    {
        FileWriter refused(file); // throws "Couldnt open file "
        return false;
    }
    // Existence is sampled before CreateDirectoryFor, so the choice between replacing and
    // appending follows the file as the caller found it.
    const bool existed = file.ExistsAsFile();
    if (!file.CreateDirectoryFor())
        return false;

    // Replacing or creating: the whole file is built under the temporary name first, so a failure
    // at any step leaves the target as it was.
    if (overwrite || !existed)
    {
        const String temporary = createTemporaryNeighbour(file);
        if (temporary.IsEmpty())
            return false;
        bool ok = false;
        try
        {
            FileWriter writer{File(temporary)};
            ok = MatlabFileNoAPI::writeMATHeader(&writer) == 128 && writeElement(&writer);
            // Close runs even when writing failed, so the temporary is not left open, and its
            // result counts toward ok.
            ok = writer.Close() && ok;
        }
        catch (...)
        {
            // On an exception the temporary is removed before rethrowing, so no dot-prefixed file
            // is left behind.
            unlink(temporary.C_Str());
            throw;
        }
        // rename replaces the target in one step; if it fails, the temporary is unlinked below.
        ok = ok && rename(temporary.C_Str(), file.GetFullPathName().C_Str()) == 0;
        if (!ok)
            unlink(temporary.C_Str());
        return ok;
    }

    // Appending: the current size fixes where the new element starts and how far to cut back on
    // failure.
    struct stat status{};
    if (stat(file.GetFullPathName().C_Str(), &status) != 0)
        return false;
    const long long oldLength = status.st_size;
    // A non-empty file without the header is refused and left untouched; an empty file gets a
    // header below.
    if (oldLength != 0 && !hasMatHeader(file, oldLength))
        return false;
    bool ok = false;
    {
        FileWriter writer(file);
        // The writer must open at the end of the file; any other position counts as a failure.
        ok = writer.GetPosition() == oldLength;
        if (ok && oldLength == 0)
            ok = MatlabFileNoAPI::writeMATHeader(&writer) == 128;
        ok = ok && writeElement(&writer);
        ok = writer.Close() && ok;
    }
    // Cutting back to oldLength removes a partly written element, or header, leaving the file at
    // its earlier length.
    if (!ok)
        (void)truncate(file.GetFullPathName().C_Str(), static_cast<off_t>(oldLength));
    return ok;
}

// A double copy of the same shape, with all numElements elements converted by
// Array::SingleToDouble.
template <typename T>
Matrix<double> widened(const Matrix<T>& matrix)
{
    Matrix<double> copy(matrix.numRows, matrix.numColumns);
    Array::SingleToDouble(copy.data.data(), matrix.data.data(), matrix.numElements);
    return copy;
}

// The complex counterpart converts each element to Complex<double> one at a time.
MatrixComplex<double> widened(const MatrixComplex<float>& matrix)
{
    MatrixComplex<double> copy(matrix.numRows, matrix.numColumns);
    for (unsigned long i = 0; i < matrix.numElements; ++i)
        copy.data[i] = Complex<double>(matrix.data[i]);
    return copy;
}
} // namespace

int MatlabFileNoAPI::writeMATHeader(FileWriter* writer)
{
    // The header always goes at position 0, whatever the writer's position was.
    if (!writer->SetPosition(0))
        return -1;
    // Resize brings the text to 116 characters, padding with spaces when it is shorter, so the
    // copy below reads exactly 116 bytes.
    String text = String("Created by Velom - ") + SystemInfos::GetOperatingSystemNameWithoutVersion() + " - " +
                  Date::GetCurrentDate(true, true, true, false, false);
    text.Resize(116, ' ');
    unsigned char header[128];
    std::memcpy(header, text.C_Str(), 116);
    // Bytes 116 to 123 are filled with spaces, and bytes 124 to 127 hold the four marker bytes
    // that hasMatHeader checks.
    std::memset(header + 116, ' ', 8);
    header[124] = 0x00;
    header[125] = 0x01;
    header[126] = 'I';
    header[127] = 'M';
    return writer->Write(header, sizeof(header)) ? 128 : -1;
}

int MatlabFileNoAPI::writeStringToMATfile(FileWriter* writer, const String& name)
{
    // Example: a 5-character name is written as the tag (miINT8, 5), the 5 bytes and 3 spaces,
    // returning 16; an empty name writes only the 8-byte tag and returns 8.
    const unsigned long length = name.Length();
    const unsigned long padded = paddedLength(length);
    // The length check comes first, so an oversized name writes nothing.
    if (length >= kFieldLimit || !writeInts(writer, {miINT8, static_cast<std::int64_t>(length)}) ||
        !writer->Write(name.C_Str(), length) || !writer->WriteRepeatedByte(' ', padded - length))
        return -1;
    return static_cast<int>(8 + padded);
}

bool MatlabFileNoAPI::writeToMATfile(FileWriter* writer, const Matrix<double>& matrix, const String& name)
{
    // The lambdas read row-major data by (r, c); the imaginary lambda is never called for real
    // data.
    return writeVariable(
        writer, matrix.numRows, matrix.numColumns, name, false,
        [&](unsigned long r, unsigned long c) { return matrix.data[r * matrix.numColumns + c]; },
        [](unsigned long, unsigned long) { return 0.0; });
}

bool MatlabFileNoAPI::writeToMATfile(FileWriter* writer, const MatrixComplex<double>& matrix, const String& name)
{
    // Both parts are read from the same element, re and im.
    return writeVariable(
        writer, matrix.numRows, matrix.numColumns, name, true,
        [&](unsigned long r, unsigned long c) { return matrix.data[r * matrix.numColumns + c].re; },
        [&](unsigned long r, unsigned long c) { return matrix.data[r * matrix.numColumns + c].im; });
}

bool MatlabFileNoAPI::WriteToMatFile(const File& file, const Matrix<double>& matrix, const String& name,
                                     bool overwrite)
{
    // Fit is decided here so that writeMatFile can refuse an oversized matrix before touching any
    // file.
    const bool fits = elementByteCount(matrix.numRows, matrix.numColumns, name.Length(), false) != 0;
    return writeMatFile(file, overwrite, fits,
                        [&](FileWriter* writer) { return writeToMATfile(writer, matrix, name); });
}

bool MatlabFileNoAPI::WriteToMatFile(const File& file, const MatrixComplex<double>& matrix, const String& name,
                                     bool overwrite)
{
    const bool fits = elementByteCount(matrix.numRows, matrix.numColumns, name.Length(), true) != 0;
    return writeMatFile(file, overwrite, fits,
                        [&](FileWriter* writer) { return writeToMATfile(writer, matrix, name); });
}

bool MatlabFileNoAPI::WriteToMatFile(const File& file, const Matrix<float>& matrix, const String& name,
                                     bool overwrite)
{
    // Checked before widening, so an oversized matrix is refused without building a double copy.
    if (elementByteCount(matrix.numRows, matrix.numColumns, name.Length(), false) == 0)
        return false;
    return WriteToMatFile(file, widened(matrix), name, overwrite);
}

bool MatlabFileNoAPI::WriteToMatFile(const File& file, const MatrixComplex<float>& matrix, const String& name,
                                     bool overwrite)
{
    // The same early refusal as the real overload, using the complex byte count.
    if (elementByteCount(matrix.numRows, matrix.numColumns, name.Length(), true) == 0)
        return false;
    return WriteToMatFile(file, widened(matrix), name, overwrite);
}

bool MatlabFile::WriteToMatFile(const File& file, const Matrix<float>& matrix, const String& name, bool overwrite)
{
    return MatlabFileNoAPI::WriteToMatFile(file, matrix, name, overwrite);
}

bool MatlabFile::WriteToMatFile(const File& file, const Matrix<double>& matrix, const String& name, bool overwrite)
{
    return MatlabFileNoAPI::WriteToMatFile(file, matrix, name, overwrite);
}

bool MatlabFile::WriteToMatFile(const File& file, const MatrixComplex<float>& matrix, const String& name,
                                bool overwrite)
{
    return MatlabFileNoAPI::WriteToMatFile(file, matrix, name, overwrite);
}

bool MatlabFile::AppendToMatFile(const File& file, const Matrix<float>& matrix, const String& name, bool doIt)
{
    // With doIt set, overwrite false selects the append path of writeMatFile, which creates the
    // file with a header when it is missing.
    if (!doIt)
        return false;
    return MatlabFileNoAPI::WriteToMatFile(file, matrix, name, false);
}
} // namespace velomdsp
