// File handles and the binary reading side: general header, frame and matrix headers, rows,
// skips and padding. Byte counts from the file are taken in 64 bits and checked against the
// bytes left in a named file before anything is sized or skipped after them.
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "sdif/Sdif.h"

// ---------------------------------------------------------------------------------------------
// Data types, swapping, padding
// ---------------------------------------------------------------------------------------------

uint32_t SdifSizeofDataType(uint32_t dataType)
{
    // The element size in bytes is the low byte of the type code, so a code whose low byte is 8
    // gives 8. Nothing checks that the type is known.
    return dataType & 0xFF;
}

// Only the nine listed types are read natively. Int8 and UInt8 print a note each time they are
// tested and count as unknown, like any other code; the row reader then falls back to Float4.
bool SdifDataTypeKnown(uint32_t dataType)
{
    switch (dataType)
    {
    case eFloat4:
    case eFloat8:
    case eInt1:
    case eInt2:
    case eInt4:
    case eUInt1:
    case eUInt2:
    case eUInt4:
    case eText:
        return true;
    case eInt8:
    case eUInt8:
        std::fprintf(SdifGetStdErr(), "*Sdif* %s\n", "standard datatypes Int8, UInt8 not yet handled");
        return false;
    default:
        return false;
    }
}

namespace
{
// Reverses in place the bytes of each of n elements of N bytes. For N 4, bytes 01 02 03 04 become
// 04 03 02 01.
template <size_t N>
void SwapEach(void* data, size_t n)
{
    auto* bytes = static_cast<unsigned char*>(data);
    for (size_t i = 0; i < n; ++i, bytes += N)
        for (size_t j = 0; j < N / 2; ++j)
        {
            const unsigned char t = bytes[j];
            bytes[j] = bytes[N - 1 - j];
            bytes[N - 1 - j] = t;
        }
}
} // namespace

void SdifSwap2(void* data, size_t n)
{
    SwapEach<2>(data, n);
}

void SdifSwap4(void* data, size_t n)
{
    SwapEach<4>(data, n);
}

void SdifSwap8(void* data, size_t n)
{
    SwapEach<8>(data, n);
}

// Gives the bytes needed to reach the next multiple of 8: 13 gives 3, 16 gives 0. The cast to 32
// bits keeps the result exact, because 2^32 is a multiple of 8.
size_t SdifPaddingCalculate(size_t nbBytes)
{
    const uint32_t n = static_cast<uint32_t>(nbBytes);
    return (8 - n % 8) % 8;
}

// The stream is not consulted.
size_t SdifFPaddingCalculate(std::FILE*, size_t nbBytes)
{
    return SdifPaddingCalculate(nbBytes);
}

// ---------------------------------------------------------------------------------------------
// Plain reads
// ---------------------------------------------------------------------------------------------

namespace
{

// Returns 0 without a stream or when ftell fails, so a caller cannot tell a failure from the start
// of the file.
int64_t StreamPosition(SdifFileT* file)
{
    if (!file->Stream)
        return 0;
    const long at = std::ftell(file->Stream);
    return at < 0 ? 0 : at;
}

/// Bytes left in a named regular file after the stream position; the largest count when unknown.
uint64_t BytesLeft(SdifFileT* file)
{
    // FileSize stays -1 unless NoteFileSize found a regular file opened for reading; until then
    // every check against this passes. Example: FileSize 1000 at position 984 leaves 16, and a
    // position at or past the end leaves 0.
    if (file->FileSize < 0 || !file->Stream)
        return UINT64_MAX;
    const long at = std::ftell(file->Stream);
    if (at < 0 || at >= file->FileSize)
        return 0;
    return static_cast<uint64_t>(file->FileSize - at);
}

// Records an end-of-file error naming the position where the short read stopped.
void ShortRead(SdifFileT* file)
{
    char text[64];
    std::snprintf(text, sizeof text, "Sdiffread %lld", static_cast<long long>(StreamPosition(file)));
    _SdifFError(file, eEof_, text);
}

// Reads count elements of Size bytes and reverses each element actually read. File values are
// stored most significant byte first, as SdiffReadSignature assembles them. A short read records
// an end-of-file error but still returns the partial count.
template <typename T, size_t Size>
size_t ReadSwapped(T* buffer, size_t count, SdifFileT* file)
{
    if (!file->Stream)
        return 0;
    const size_t read = std::fread(buffer, Size, count, file->Stream);
    if (Size == 2)
        SdifSwap2(buffer, read);
    else if (Size == 4)
        SdifSwap4(buffer, read);
    else if (Size == 8)
        SdifSwap8(buffer, read);
    if (read < count)
        ShortRead(file);
    return read;
}

/// Moves forward by n bytes: a seek on a seekable handle, else a read through a 1 KiB block. A
/// named file is never passed: a skip beyond its end records error 4 and moves nothing.
uint64_t SkipBytes(SdifFileT* file, uint64_t n, const char* what)
{
    // A zero count moves nothing and returns 0, as do the failures below. Otherwise the return is
    // the number of bytes actually passed.
    if (n == 0)
        return 0;
    if (n > BytesLeft(file))
    {
        char text[128];
        std::snprintf(text, sizeof text, "%s beyond the end of the file (%" PRIu64 " bytes)", what, n);
        _SdifFError(file, eEof_, text);
        return 0;
    }
    if (file->isSeekable)
    {
        // fseeko takes a signed offset, so counts above INT64_MAX are refused with a return of 0.
        if (n > static_cast<uint64_t>(INT64_MAX) || fseeko(file->Stream, static_cast<off_t>(n), SEEK_CUR) != 0)
            return 0;
        return n;
    }
    // A stream that cannot seek is read and discarded. A read of 0 ends the loop early and returns
    // the shorter count without an error.
    char block[1024];
    uint64_t done = 0;
    while (done < n)
    {
        const size_t want = n - done < sizeof block ? static_cast<size_t>(n - done) : sizeof block;
        const size_t got = file->Stream ? std::fread(block, 1, want, file->Stream) : 0;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

void KillNameValues(SdifFileT* file)
{
    SdifKillNameValuesL(file->NameValues);
}

} // namespace

// A raw read: no swapping, and no error on a short read.
size_t Sdiffread(void* buffer, size_t elementSize, size_t count, SdifFileT* file)
{
    return file->Stream ? std::fread(buffer, elementSize, count, file->Stream) : 0;
}

size_t SdiffReadChar(char* buffer, size_t count, SdifFileT* file)
{
    return ReadSwapped<char, 1>(buffer, count, file);
}

size_t SdiffReadInt1(int8_t* buffer, size_t count, SdifFileT* file)
{
    return ReadSwapped<int8_t, 1>(buffer, count, file);
}

size_t SdiffReadUInt1(uint8_t* buffer, size_t count, SdifFileT* file)
{
    return ReadSwapped<uint8_t, 1>(buffer, count, file);
}

size_t SdiffReadInt2(int16_t* buffer, size_t count, SdifFileT* file)
{
    return ReadSwapped<int16_t, 2>(buffer, count, file);
}

size_t SdiffReadUInt2(uint16_t* buffer, size_t count, SdifFileT* file)
{
    return ReadSwapped<uint16_t, 2>(buffer, count, file);
}

size_t SdiffReadInt4(int32_t* buffer, size_t count, SdifFileT* file)
{
    return ReadSwapped<int32_t, 4>(buffer, count, file);
}

size_t SdiffReadUInt4(uint32_t* buffer, size_t count, SdifFileT* file)
{
    return ReadSwapped<uint32_t, 4>(buffer, count, file);
}

size_t SdiffReadFloat4(float* buffer, size_t count, SdifFileT* file)
{
    return ReadSwapped<float, 4>(buffer, count, file);
}

size_t SdiffReadFloat8(double* buffer, size_t count, SdifFileT* file)
{
    return ReadSwapped<double, 8>(buffer, count, file);
}

// The four bytes form the signature most significant first, so no swap is needed. A short read
// sets the signature to 0 and returns eEof without recording an error; any partial bytes are
// consumed. nbCharsRead, when given, is added to, so the caller must initialise it.
int SdiffReadSignature(SdifSignature* signature, SdifFileT* file, size_t* nbCharsRead)
{
    unsigned char bytes[4];
    const size_t read = file->Stream ? std::fread(bytes, 1, 4, file->Stream) : 0;
    if (read < 4)
    {
        *signature = 0;
        return eEof;
    }
    *signature = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
                 (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
    if (nbCharsRead)
        *nbCharsRead += 4;
    return 1;
}

// Codes 1 to 3 open a named file for writing, for reading, or for both. Codes 4 to 6 return the
// standard streams without opening anything, and any other code gives null.
std::FILE* SdiffBinOpen(const char* name, int streamCode)
{
    switch (streamCode)
    {
    case 1:
        return std::fopen(name, "wb");
    case 2:
        return std::fopen(name, "rb");
    case 3:
        return std::fopen(name, "rb+");
    case 4:
        return stdin;
    case 5:
        return stdout;
    case 6:
        return stderr;
    default:
        return nullptr;
    }
}

// A null stream is not treated as an error here.
int SdiffBinClose(std::FILE* stream)
{
    return stream ? std::fclose(stream) : 0;
}

// ---------------------------------------------------------------------------------------------
// Records of a handle
// ---------------------------------------------------------------------------------------------

SdifFrameHeaderT* SdifCreateFrameHeaderEmpty(SdifSignature signature)
{
    // Size starts at 16, and every other count and the time start at zero.
    auto* header = new (std::nothrow) SdifFrameHeaderT{signature, 16, 0, 0, 0.0};
    if (!header)
        _SdifError(eAllocFail, "FrameHeader allocation");
    return header;
}

void SdifKillFrameHeader(SdifFrameHeaderT* header)
{
    delete header;
}

SdifMatrixHeaderT* SdifCreateMatrixHeaderEmpty()
{
    // Starts with no signature, Float4 data and no rows or columns.
    auto* header = new (std::nothrow) SdifMatrixHeaderT{0, eFloat4, 0, 0};
    if (!header)
        _SdifError(eAllocFail, "MatrixHeader allocation");
    return header;
}

void SdifKillMatrixHeader(SdifMatrixHeaderT* header)
{
    delete header;
}

// An existing header is reused with only its signature replaced. Its other fields keep the
// previous frame's values until they are read again.
SdifFrameHeaderT* SdifFCreateCurrFramH(SdifFileT* file, SdifSignature signature)
{
    if (!file->CurrFramH)
    {
        file->CurrFramH = SdifCreateFrameHeaderEmpty(signature);
        if (!file->CurrFramH)
            _SdifFError(file, eAllocFail, "CurrFramH allocation");
    }
    else
        file->CurrFramH->Signature = signature;
    return file->CurrFramH;
}

// Reuses the existing header if there is one; returns null only when a new one could not be made.
SdifMatrixHeaderT* SdifFCreateCurrMtrxH(SdifFileT* file)
{
    if (!file->CurrMtrxH)
    {
        file->CurrMtrxH = SdifCreateMatrixHeaderEmpty();
        if (!file->CurrMtrxH)
            _SdifFError(file, eAllocFail, "CurrMtrxH allocation");
    }
    return file->CurrMtrxH;
}

// Data is allocated in zeroed granules of 1024 bytes. Unlike the row reader, this refuses an
// unknown type instead of reading it as Float4.
SdifOneRowT* SdifCreateOneRow(uint32_t dataType, uint32_t nbGranuleAlloc)
{
    if (nbGranuleAlloc == 0)
    {
        _SdifError(eAllocFail, "NbGranuleAlloc of OneRow <= 0. You must protect it at upper level.");
        return nullptr;
    }
    if (!SdifDataTypeKnown(dataType))
    {
        char text[64];
        std::snprintf(text, sizeof text, "Data of a OneRow : 0x%x", dataType);
        _SdifError(eNotInDataTypeUnion, text);
        return nullptr;
    }
    auto* row = new (std::nothrow) SdifOneRowT{};
    void* block = row ? std::calloc(nbGranuleAlloc, 1024) : nullptr;
    if (!block)
    {
        delete row;
        _SdifError(eAllocFail, "OneRow->Data allocation");
        return nullptr;
    }
    row->DataType = dataType;
    row->NbData = 0;
    row->Data = block;
    row->NbGranuleAlloc = nbGranuleAlloc;
    return row;
}

namespace
{

/// The element size a row is read with: Float4 for any type the reader does not know.
uint32_t RowElementSize(uint32_t dataType)
{
    // Keeps the element size consistent with SdifFReadOneRow's fallback reading.
    return SdifDataTypeKnown(dataType) ? SdifSizeofDataType(dataType) : 4;
}

// Grows to whole 1024-byte granules and never shrinks: 2500 bytes need 3 granules, or 3072 bytes.
// Counts too large for the granule counter or for size_t are refused. On any failure the row is
// left as it was.
bool EnsureRowRoom(SdifOneRowT* row, uint64_t bytes)
{
    if (static_cast<uint64_t>(row->NbGranuleAlloc) * 1024 >= bytes)
        return true;
    const uint64_t granules = (bytes + 1023) / 1024;
    if (granules > UINT32_MAX || granules * 1024 > SIZE_MAX)
        return false;
    void* grown = std::realloc(row->Data, static_cast<size_t>(granules * 1024));
    if (!grown)
        return false;
    row->Data = grown;
    row->NbGranuleAlloc = static_cast<uint32_t>(granules);
    return true;
}

} // namespace

// NbData and DataType are set before room is ensured. On failure NbData drops to 0, so later reads
// take nothing.
SdifOneRowT* SdifReInitOneRow(SdifOneRowT* row, uint32_t dataType, uint32_t nbData)
{
    row->NbData = nbData;
    row->DataType = dataType;
    if (!EnsureRowRoom(row, static_cast<uint64_t>(nbData) * SdifSizeofDataType(dataType)))
    {
        row->NbData = 0;
        _SdifError(eAllocFail, "OneRow->Data RE-allocation");
        return nullptr;
    }
    return row;
}

void SdifKillOneRow(SdifOneRowT* row)
{
    if (!row)
        return;
    std::free(row->Data);
    delete row;
}

namespace
{

// Columns count from 1, so column 1 reads element 0, and 0 or anything past NbData fails. Values
// are already in host order from the read. Any type not listed is read as Float4, matching the
// reader's fallback, and eText is read as a signed character.
bool RowValue(const SdifOneRowT* row, SdifUInt4 column, double& value)
{
    if (column < 1 || column > row->NbData)
        return false;
    const size_t i = column - 1;
    const unsigned char* data = static_cast<const unsigned char*>(row->Data);
    switch (row->DataType)
    {
    case eFloat8:
    {
        double v;
        std::memcpy(&v, data + i * 8, 8);
        value = v;
        return true;
    }
    case eInt1:
        value = static_cast<int8_t>(data[i]);
        return true;
    case eUInt1:
        value = data[i];
        return true;
    case eText:
        value = static_cast<signed char>(data[i]);
        return true;
    case eInt2:
    {
        int16_t v;
        std::memcpy(&v, data + i * 2, 2);
        value = v;
        return true;
    }
    case eUInt2:
    {
        uint16_t v;
        std::memcpy(&v, data + i * 2, 2);
        value = v;
        return true;
    }
    case eInt4:
    {
        int32_t v;
        std::memcpy(&v, data + i * 4, 4);
        value = v;
        return true;
    }
    case eUInt4:
    {
        uint32_t v;
        std::memcpy(&v, data + i * 4, 4);
        value = v;
        return true;
    }
    default:
    {
        float v;
        std::memcpy(&v, data + i * 4, 4);
        value = v;
        return true;
    }
    }
}

// Builds the array-position message for a bad column; 48 bytes hold the prefix and the largest
// 32-bit unsigned number.
struct ColumnText
{
    explicit ColumnText(SdifUInt4 column) { std::snprintf(text, sizeof text, "OneRow Get Value Col : %u ", column); }
    const char* c_str() const { return text; }
    char text[48];
};

} // namespace

// On a bad column, an array-position error is recorded and 4294967295.0 is returned in place of a
// value.
double SdifOneRowGetValue(const SdifOneRowT* row, SdifUInt4 column)
{
    double value = 0.0;
    if (!RowValue(row, column, value))
    {
        _SdifError(eArrayPosition, ColumnText(column).c_str());
        return 4294967295.0;
    }
    return value;
}

// Same as SdifOneRowGetValue on the handle's current row, with the error recorded on the handle.
double SdifFCurrOneRowCol(SdifFileT* file, SdifUInt4 column)
{
    double value = 0.0;
    if (!RowValue(file->CurrOneRow, column, value))
    {
        _SdifFError(file, eArrayPosition, ColumnText(column).c_str());
        return 4294967295.0;
    }
    return value;
}

// The list frees each entry with free, so entries put into it must come from malloc or calloc.
SdifListT* SdifCreateTimePositionL()
{
    return SdifCreateList(SdifKillTimePosition);
}

void SdifKillTimePositionL(SdifListT* list)
{
    SdifKillList(list);
}

void SdifKillTimePosition(void* position)
{
    std::free(position);
}

SdifMatrixDataT* SdifCreateMatrixDataEmpty()
{
    auto* data = new (std::nothrow) SdifMatrixDataT{};
    if (!data)
        _SdifError(eAllocFail, "MatrixData allocation");
    return data;
}

// Header is owned through new and Data through malloc, so each is released the matching way.
void SdifKillMatrixData(SdifMatrixDataT* data)
{
    if (!data)
        return;
    delete data->Header;
    std::free(data->Data);
    delete data;
}

// ---------------------------------------------------------------------------------------------
// Opening and closing
// ---------------------------------------------------------------------------------------------

namespace
{

enum class StreamKind
{
    Named,
    StdIn,
    StdOut,
    StdErr,
};

// An empty name or "-" means stdin when reading and stdout otherwise. The names stdin, stdout and
// stderr are taken literally, and anything else is a path.
StreamKind Classify(const char* name, SdifFileModeET mode)
{
    if (name[0] == '\0' || std::strcmp(name, "-") == 0)
        return mode == eReadFile ? StreamKind::StdIn : StreamKind::StdOut;
    if (std::strcmp(name, "stdin") == 0)
        return StreamKind::StdIn;
    if (std::strcmp(name, "stdout") == 0)
        return StreamKind::StdOut;
    if (std::strcmp(name, "stderr") == 0)
        return StreamKind::StdErr;
    return StreamKind::Named;
}

// Lets closing a handle leave the standard streams open.
bool IsStandardStream(std::FILE* stream)
{
    return stream == stdin || stream == stdout || stream == stderr;
}

/// A new handle with every table it owns, before any stream is opened; null (error 22) when
/// memory is short.
SdifFileT* NewHandle(SdifFileModeET mode)
{
    auto* file = new (std::nothrow) SdifFileT{};
    if (!file)
        return nullptr;
    // FormatVersion 3 is the only version SdifFReadGeneralHeader accepts, and FileSize -1 means no
    // size is known yet.
    file->Mode = mode;
    file->FormatVersion = 3;
    file->TypesVersion = 1;
    file->FileSize = -1;
    file->Errors = SdifCreateErrorL(file);
    file->NameValues = SdifCreateNameValuesL(31);
    file->MatrixTypesTable = SdifCreateHashTable(127, eHashInt4, [](void* type) { SdifKillMatrixType(static_cast<SdifMatrixTypeT*>(type)); });
    file->FrameTypesTable = SdifCreateHashTable(127, eHashInt4, [](void* type) { SdifKillFrameType(static_cast<SdifFrameTypeT*>(type)); });
    file->StreamIDsTable = SdifCreateStreamIDTable(1);
    file->TimePositions = SdifCreateTimePositionL();
    file->Selection = SdifCreateSelection();
    file->MtrxUsed = SdifCreateSignatureTab(16);
    file->CurrOneRow = SdifCreateOneRow(eFloat4, 1);
    file->CurrMtrxData = SdifCreateMatrixDataEmpty();
    // Any missing member sends the handle through SdifFClose. That frees the rest and records a
    // free-null error for each missing member.
    if (!file->Errors || !file->NameValues || !file->MatrixTypesTable || !file->FrameTypesTable ||
        !file->StreamIDsTable || !file->TimePositions || !file->Selection || !file->MtrxUsed || !file->CurrOneRow ||
        !file->CurrMtrxData)
    {
        SdifFClose(file);
        return nullptr;
    }
    return file;
}

// Only a regular file opened for reading gets a size. Pipes, terminals and write-only handles keep
// -1, so BytesLeft never limits them.
void NoteFileSize(SdifFileT* file)
{
    struct stat info
    {
    };
    if (file->Stream && fstat(fileno(file->Stream), &info) == 0 && S_ISREG(info.st_mode) &&
        (file->Mode == eReadFile || file->Mode == eReadWriteFile))
        file->FileSize = info.st_size;
}

/// A new handle named exactly name, or by the file name before a selection parsed from name; null
/// (error 22) when memory is short.
SdifFileT* NewNamedHandle(const char* name, SdifFileModeET mode, bool exactName)
{
    SdifFileT* file = NewHandle(mode);
    if (!file)
    {
        _SdifError(eAllocFail, "SdifFile");
        return nullptr;
    }
    const char* fileName = nullptr;
    // With exactName the name is copied as given and no selection is parsed. Otherwise
    // SdifGetFilenameAndSelection fills the selection and yields the file part. basename points
    // into the selection's own copy.
    if (exactName)
    {
        file->Selection->filename = strdup(name);
        if (file->Selection->filename)
            file->Selection->basename = SdifBaseName(file->Selection->filename);
        fileName = file->Selection->filename;
    }
    else
        fileName = SdifGetFilenameAndSelection(name, file->Selection);
    // The handle keeps its own separate copy of the file name.
    file->Name = fileName ? strdup(fileName) : nullptr;
    if (!file->Name)
    {
        _SdifError(eAllocFail, "SdifFile");
        SdifFClose(file);
        return nullptr;
    }
    return file;
}

// Opens the stream that the mode and name call for. A name taken exactly is always a path, so a
// file literally called "-" or "stdin" is opened from disk.
SdifFileT* OpenHandle(const char* name, SdifFileModeET mode, bool exactName)
{
    SdifFileT* file = NewNamedHandle(name, mode, exactName);
    if (!file)
        return nullptr;
    const StreamKind kind = exactName ? StreamKind::Named : Classify(file->Name, mode);
    switch (mode)
    {
    // For writing, stdin or stderr records a bad-stream error. The null stream below then also
    // records file-not-found, and the handle is closed.
    case eWriteFile:
        if (kind == StreamKind::Named)
            file->Stream = SdiffBinOpen(file->Name, 1);
        else if (kind == StreamKind::StdOut)
            file->Stream = stdout;
        else
            _SdifFError(file, eBadStdFile, file->Name);
        break;
    case eReadFile:
        if (kind == StreamKind::Named)
            file->Stream = SdiffBinOpen(file->Name, 2);
        else if (kind == StreamKind::StdIn)
            file->Stream = stdin;
        else
            _SdifFError(file, eBadStdFile, file->Name);
        break;
    case eReadWriteFile:
        if (kind == StreamKind::Named)
            file->Stream = SdiffBinOpen(file->Name, 3);
        else
            _SdifFError(file, eBadStdFile, file->Name);
        break;
    // The predefined-types handle has no stream, is not seekable and has no known size.
    case ePredefinedTypes:
        return file;
    default:
        _SdifFError(file, eBadMode, "this mode doesn't exist");
        break;
    }
    if (!file->Stream)
    {
        _SdifError(eFileNotFound, name);
        SdifFClose(file);
        return nullptr;
    }
    // Only named files count as seekable; a standard stream never does, even when redirected from
    // a file.
    file->isSeekable = kind == StreamKind::Named;
    NoteFileSize(file);
    return file;
}

} // namespace

// A null name is treated as empty, which selects a standard stream.
SdifFileT* SdifFOpen(const char* name, SdifFileModeET mode)
{
    return OpenHandle(name ? name : "", mode, false);
}

// An empty name is refused, because taken exactly it would name no file.
SdifFileT* SdifFOpenNamed(const char* name, SdifFileModeET mode)
{
    if (!name || name[0] == '\0')
    {
        _SdifError(eFileNotFound, "");
        return nullptr;
    }
    return OpenHandle(name, mode, true);
}

// Wraps a descriptor that is already open. Once the handle is being built, the descriptor belongs
// to this call: it is closed on every later failure and owned by the stream on success.
SdifFileT* SdifFOpenFd(int fd, const char* name, SdifFileModeET mode)
{
    const char* label = name ? name : "";
    // fcntl with F_GETFD fails on a descriptor that is not open; that descriptor is not closed
    // here.
    if (fd < 0 || fcntl(fd, F_GETFD) < 0)
    {
        _SdifError(eFileNotFound, label);
        return nullptr;
    }
    SdifFileT* file = NewNamedHandle(label, mode, true);
    if (!file)
    {
        close(fd);
        return nullptr;
    }
    // The same stream modes as the opening by name; fdopen refuses a mode the descriptor was not
    // opened for.
    const char* streamMode = nullptr;
    switch (mode)
    {
    case eWriteFile:
        streamMode = "wb";
        break;
    case eReadFile:
        streamMode = "rb";
        break;
    case eReadWriteFile:
        streamMode = "rb+";
        break;
    // Any other mode, the predefined types included, is refused, and the handle is then closed
    // along with the descriptor.
    default:
        _SdifFError(file, eBadMode, "a descriptor is opened for reading or writing");
        break;
    }
    file->Stream = streamMode ? fdopen(fd, streamMode) : nullptr;
    if (!file->Stream)
    {
        if (streamMode)
            _SdifError(eFileNotFound, label);
        close(fd);
        SdifFClose(file);
        return nullptr;
    }
    // Seekability is tested on the descriptor itself, so a pipe or terminal, where lseek fails,
    // counts as not seekable.
    file->isSeekable = lseek(fd, 0, SEEK_CUR) >= 0;
    NoteFileSize(file);
    return file;
}

// Accepts a null handle and null members. Each missing member is reported on the handle's own
// error list before that list is freed. Standard streams are left open.
void SdifFClose(SdifFileT* file)
{
    if (!file)
        return;
    auto missing = [file](const char* what) {
        char text[64];
        std::snprintf(text, sizeof text, "SdifFile->%s", what);
        _SdifFError(file, eFreeNull, text);
    };
    if (file->NameValues)
        KillNameValues(file);
    else
        missing("NameValues");
    if (file->MatrixTypesTable)
        SdifKillHashTable(file->MatrixTypesTable);
    else
        missing("MatrixTypesTable");
    if (file->FrameTypesTable)
        SdifKillHashTable(file->FrameTypesTable);
    else
        missing("FrameTypesTable");
    if (file->StreamIDsTable)
        SdifKillStreamIDTable(file->StreamIDsTable);
    else
        missing("StreamIDsTable");
    if (file->TimePositions)
        SdifKillTimePositionL(file->TimePositions);
    else
        missing("TimePositions");
    if (file->Selection)
        SdifFreeSelection(file->Selection);
    else
        missing("Selection");
    if (file->CurrOneRow)
        SdifKillOneRow(file->CurrOneRow);
    else
        missing("CurrOneRow");
    if (file->CurrMtrxData)
        SdifKillMatrixData(file->CurrMtrxData);
    else
        missing("CurrMtrxData");
    // The error list goes last: the reports above are recorded in it.
    SdifErrorLT* errors = file->Errors;
    // Cleared before the list is freed, so the handle never points at a freed list.
    file->Errors = nullptr;
    if (errors)
        SdifKillErrorL(errors);
    else
        _SdifError(eFreeNull, "SdifFile->Errors");
    // Each of these three kill functions accepts a null pointer.
    SdifKillFrameHeader(file->CurrFramH);
    SdifKillMatrixHeader(file->CurrMtrxH);
    SdifKillSignatureTab(file->MtrxUsed);
    std::free(file->TextStreamName);
    if (file->Stream && !IsStandardStream(file->Stream))
        SdiffBinClose(file->Stream);
    if (file->TextStream && !IsStandardStream(file->TextStream))
        std::fclose(file->TextStream);
    std::free(file->Name);
    delete file;
}

// True only when the file opens and its first four bytes are the characters SDIF.
bool SdifCheckFileFormat(const char* name)
{
    if (!name || name[0] == '\0')
        return false;
    std::FILE* stream = std::fopen(name, "rb");
    if (!stream)
        return false;
    char bytes[4];
    const size_t read = std::fread(bytes, 1, 4, stream);
    std::fclose(stream);
    return read == 4 && std::memcmp(bytes, "SDIF", 4) == 0;
}

// pread at explicit offsets leaves the descriptor's position unchanged, so the caller can still
// read from where it was. A read interrupted by a signal is retried; end of file or another error
// gives false.
bool SdifCheckFileFormatFd(int fd)
{
    if (fd < 0)
        return false;
    char bytes[4];
    size_t read = 0;
    while (read < sizeof bytes)
    {
        const ssize_t got = pread(fd, bytes + read, sizeof bytes - read, static_cast<off_t>(read));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        read += static_cast<size_t>(got);
    }
    return std::memcmp(bytes, "SDIF", 4) == 0;
}

// ---------------------------------------------------------------------------------------------
// Headers
// ---------------------------------------------------------------------------------------------

int SdifFGetSignature(SdifFileT* file, size_t* nbCharsRead)
{
    // Stores the signature in CurrSignature; returns 1 on success and eEof on a short read.
    return SdiffReadSignature(&file->CurrSignature, file, nbCharsRead) == eEof ? eEof : 1;
}

// Reads the 16-byte fixed part: signature, chunk size and the two version numbers. All are read
// before any check, so they are consumed even when the signature is wrong. Returns 16 only for
// format version 3; every failure records its error and returns 0.
size_t SdifFReadGeneralHeader(SdifFileT* file)
{
    file->StartChunkPos = StreamPosition(file);
    size_t count = 0;
    SdifFGetSignature(file, &count);
    int32_t chunkSize = 0;
    SdiffReadInt4(&chunkSize, 1, file);
    file->ChunkSize = chunkSize;
    SdiffReadUInt4(&file->FormatVersion, 1, file);
    SdiffReadUInt4(&file->TypesVersion, 1, file);
    char text[256];
    if (file->CurrSignature != eSDIF)
    {
        std::snprintf(text, sizeof text, "%s not correctly read", SdifSignatureToString(eSDIF));
        _SdifFError(file, eBadHeader, text);
        return 0;
    }
    if (chunkSize < 8)
    {
        std::snprintf(text, sizeof text, "chunk size %d is below 8", chunkSize);
        _SdifFError(file, eBadHeader, text);
        return 0;
    }
    // A chunk larger than 8 carries extra bytes after the versions, and these are skipped: a size
    // of 12 skips 4.
    if (chunkSize > 8 && SkipBytes(file, static_cast<uint64_t>(chunkSize) - 8, "General header") == 0)
        return 0;
    if (file->FormatVersion == 3)
        return 16;
    if (file->FormatVersion > 3)
        std::snprintf(text, sizeof text, "file is in a newer SDIF format version (%d) than the library (%d)",
                      static_cast<int>(file->FormatVersion), 3);
    else
        std::snprintf(text, sizeof text,
                      "File is in an old SDIF format version (%d).  The library (version %d) is not backwards "
                      "compatible.",
                      static_cast<int>(file->FormatVersion), 3);
    _SdifFError(file, eBadFormatVersion, text);
    return 0;
}

SdifSignatureTabT* SdifFReInitMtrxUsed(SdifFileT* file)
{
    // Room for the frame's matrices, but never more than the rest of a named file can hold
    // (every matrix has a 16-byte header): a count from the file sizes nothing by itself.
    uint64_t room = file->CurrFramH ? file->CurrFramH->NbMatrix : 0;
    // Counts up to 16 are kept as they are. Example: an NbMatrix of 1000000000 with 320 bytes left
    // gives 20. With 100 bytes left the bound is 6, below the floor, so 16 is used.
    if (room > 16)
    {
        const uint64_t atMost = BytesLeft(file) / 16;
        if (room > atMost)
            room = atMost > 16 ? atMost : 16;
    }
    // A hard limit of 1048576 slots applies whether or not the file size is known.
    if (room > 1u << 20)
        room = 1u << 20;
    if (!SdifReInitSignatureTab(file->MtrxUsed, static_cast<uint32_t>(room)))
    {
        _SdifFError(file, eAllocFail, "MtrxUsed RE-allocation");
        return nullptr;
    }
    return file->MtrxUsed;
}

// Nonzero when the signature is among the entries in this frame's table of used matrices.
SdifSignature SdifFIsInMtrxUsed(const SdifFileT* file, SdifSignature signature)
{
    return SdifIsInSignatureTab(file->MtrxUsed, signature);
}

// Called after the frame signature was read into CurrSignature, so the frame starts 4 bytes before
// the stream position. Size, Time, NumID and NbMatrix are read in that order, and the return is
// the bytes actually read, 20 when all arrive. The used-matrix table is reset only when the frame
// type is known.
size_t SdifFReadFrameHeader(SdifFileT* file)
{
    file->CurrFramPos = StreamPosition(file) - 4;
    if (!SdifFCreateCurrFramH(file, file->CurrSignature))
        return 0;
    SdifFrameHeaderT* header = file->CurrFramH;
    size_t uints = SdiffReadUInt4(&header->Size, 1, file);
    const size_t floats = SdiffReadFloat8(&header->Time, 1, file);
    uints += SdiffReadUInt4(&header->NumID, 1, file);
    uints += SdiffReadUInt4(&header->NbMatrix, 1, file);
    file->CurrFramT = SdifTestFrameType(file, header->Signature);
    if (file->CurrFramT)
        SdifFReInitMtrxUsed(file);
    return 4 * uints + 8 * floats;
}

// With no known frame type nothing is checked. A matrix that is not a component of the frame is
// reported but still accepted; one already used in the frame is rejected.
bool SdifFTestMatrixWithFrameHeader(SdifFileT* file)
{
    if (!file->CurrFramT)
        return true;
    const SdifSignature signature = file->CurrMtrxH->Signature;
    if (!SdifFrameTypeGetComponent_MtrxS(file->CurrFramT, signature))
        _SdifFError(file, eMtrxNotInFrame, SdifSignatureToString(signature));
    if (SdifFIsInMtrxUsed(file, signature))
    {
        _SdifFError(file, eMtrxUsedYet, SdifSignatureToString(signature));
        return false;
    }
    return true;
}

// Fails on an unknown matrix type or a failed frame check. An unknown data type is reported and
// replaced by Float4 in the header, and the test still fails, so the row is not resized
// afterwards.
bool SdifFTestMatrixHeader(SdifFileT* file)
{
    file->CurrMtrxT = SdifTestMatrixType(file, file->CurrMtrxH->Signature);
    if (!file->CurrMtrxT)
        return false;
    if (!SdifFTestMatrixWithFrameHeader(file))
        return false;
    if (SdifDataTypeKnown(file->CurrMtrxH->DataType))
        return true;
    char text[64];
    std::snprintf(text, sizeof text, " 0x%04x, then Float4 used", file->CurrMtrxH->DataType);
    _SdifFError(file, eTypeDataNotSupported, text);
    file->CurrMtrxH->DataType = eFloat4;
    return false;
}

// Reads signature, data type, rows and columns. A signature of 0 means the read ran short, and 0
// is returned. Otherwise the return is 16, the size of the header, whatever follows.
size_t SdifFReadMatrixHeader(SdifFileT* file)
{
    if (!SdifFCreateCurrMtrxH(file))
        return 0;
    SdifMatrixHeaderT* header = file->CurrMtrxH;
    SdifSignature signature = 0;
    SdiffReadSignature(&signature, file, nullptr);
    header->Signature = signature;
    if (signature == 0)
        return 0;
    SdiffReadUInt4(&header->DataType, 1, file);
    SdiffReadUInt4(&header->NbRow, 1, file);
    SdiffReadUInt4(&header->NbCol, 1, file);
    // The row takes the header's data type before the test, which may replace the header's type
    // with Float4; both are then read as Float4.
    file->CurrOneRow->DataType = header->DataType;
    const bool passed = SdifFTestMatrixHeader(file);
    // The data must fit in what is left of a named file before a row is sized for it: a header
    // that claims more is recorded as an end of file and no row is read after it.
    const uint64_t size = RowElementSize(header->DataType);
    const uint64_t rowBytes = static_cast<uint64_t>(header->NbCol) * size;
    const uint64_t dataBytes = static_cast<uint64_t>(header->NbRow) * rowBytes;
    const uint64_t left = BytesLeft(file);
    // rowBytes is checked on its own for the zero-row case: with NbRow 0 and a huge NbCol the data
    // is 0 bytes, yet the row would still be sized for NbCol. Example: 1000 rows of 1000
    // eight-byte elements claim 8000000 bytes. With 5000 bytes left, the matrix is reported and
    // its row emptied. Padding is not counted.
    if (dataBytes > left || rowBytes > left)
    {
        char text[160];
        std::snprintf(text, sizeof text, "Matrix %s claims %" PRIu64 " bytes, %" PRIu64 " left",
                      SdifSignatureToString(signature), dataBytes, left);
        _SdifFError(file, eEof_, text);
        file->CurrOneRow->NbData = 0;
        return 16;
    }
    if (passed && !SdifReInitOneRow(file->CurrOneRow, header->DataType, header->NbCol))
        _SdifFError(file, eAllocFail, "OneRow->Data RE-allocation");
    return 16;
}

// Fills the current row with NbData elements of its type, in host order. Unknown types are
// reported on each call and read as Float4. Returns the bytes read, the element count times the
// element size.
size_t SdifFReadOneRow(SdifFileT* file)
{
    SdifOneRowT* row = file->CurrOneRow;
    const uint32_t type = row->DataType;
    if (!SdifDataTypeKnown(type))
    {
        char text[64];
        std::snprintf(text, sizeof text, "OneRow 0x%04x, then Float4 used", type);
        _SdifFError(file, eTypeDataNotSupported, text);
    }
    const uint32_t size = RowElementSize(type);
    if (row->NbData == 0)
        return 0;
    // Room is checked again, because NbData or DataType may have changed since the header sized
    // the row.
    if (!EnsureRowRoom(row, static_cast<uint64_t>(row->NbData) * size))
    {
        _SdifFError(file, eAllocFail, "OneRow->Data RE-allocation");
        return 0;
    }
    size_t read = 0;
    switch (type)
    {
    case eText:
        read = SdiffReadChar(static_cast<char*>(row->Data), row->NbData, file);
        break;
    case eInt1:
        read = SdiffReadInt1(static_cast<int8_t*>(row->Data), row->NbData, file);
        break;
    case eUInt1:
        read = SdiffReadUInt1(static_cast<uint8_t*>(row->Data), row->NbData, file);
        break;
    case eInt2:
        read = SdiffReadInt2(static_cast<int16_t*>(row->Data), row->NbData, file);
        break;
    case eUInt2:
        read = SdiffReadUInt2(static_cast<uint16_t*>(row->Data), row->NbData, file);
        break;
    case eInt4:
        read = SdiffReadInt4(static_cast<int32_t*>(row->Data), row->NbData, file);
        break;
    case eUInt4:
        read = SdiffReadUInt4(static_cast<uint32_t*>(row->Data), row->NbData, file);
        break;
    case eFloat8:
        read = SdiffReadFloat8(static_cast<double*>(row->Data), row->NbData, file);
        break;
    default:
        read = SdiffReadFloat4(static_cast<float*>(row->Data), row->NbData, file);
        break;
    }
    return read * size;
}

// Skips rows times columns times element size, plus padding to a multiple of 8. Example: 3 rows of
// 5 four-byte elements are 60 bytes plus 4 of padding. Returns the bytes skipped, or 0 with no
// current matrix header.
size_t SdifFSkipMatrixData(SdifFileT* file)
{
    const SdifMatrixHeaderT* header = file->CurrMtrxH;
    if (!header)
        return 0;
    const uint64_t data =
        static_cast<uint64_t>(header->NbRow) * header->NbCol * SdifSizeofDataType(header->DataType);
    const uint64_t n = data + SdifPaddingCalculate(data);
    return SkipBytes(file, n, "Skip MatrixData");
}

// Reads and discards up to padding bytes through a small buffer. Returns how many arrived, with no
// error on a short read.
size_t SdifFReadPadding(SdifFileT* file, size_t padding)
{
    char block[8];
    size_t done = 0;
    while (done < padding && file->Stream)
    {
        const size_t want = padding - done < sizeof block ? padding - done : sizeof block;
        const size_t got = std::fread(block, 1, want, file->Stream);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

// With a known size, the frame holds Size minus 16 bytes after its header fields, so Size 80 skips
// 64. A Size below 16, or a skip that falls short, is reported as end of file and returns 0. A
// Size of exactly 16 also returns 0, without an error.
size_t SdifFSkipFrameData(SdifFileT* file)
{
    const SdifFrameHeaderT* header = file->CurrFramH;
    if (!header)
        return 0;
    char text[256];
    if (header->Size != eUnknownFrameSize)
    {
        uint64_t skipped = 0;
        const bool sized = header->Size >= 16;
        const uint64_t r = sized ? header->Size - 16u : 0;
        if (sized)
            skipped = r == 0 ? 0 : SkipBytes(file, r, "Skip FrameData");
        if (!sized || skipped != r)
        {
            std::snprintf(text, sizeof text, "Skip  FrameData %s ID:%u T:%g\n", SdifSignatureToString(header->Signature),
                          header->NumID, header->Time);
            _SdifFError(file, eEof_, text);
            return 0;
        }
        return r;
    }
    // With an unknown size, each matrix header is read and its data skipped in turn; the frame's
    // signature, ID and time are kept here for the report. A matrix whose header and data together
    // give 0 bytes stops the walk.
    const SdifSignature signature = header->Signature;
    const SdifUInt4 id = header->NumID;
    const double time = header->Time;
    const SdifUInt4 count = header->NbMatrix;
    size_t total = 0;
    for (SdifUInt4 m = 0; m < count; ++m)
    {
        const size_t bytes = SdifFReadMatrixHeader(file) + SdifFSkipMatrixData(file);
        if (bytes == 0)
        {
            std::snprintf(text, sizeof text, "Skip Matrix %u in FrameData %s ID:%u T:%g\n", m,
                          SdifSignatureToString(signature), id, time);
            _SdifFError(file, eEof_, text);
            return 0;
        }
        total += bytes;
    }
    return total;
}

// ---------------------------------------------------------------------------------------------
// Accessors
// ---------------------------------------------------------------------------------------------

SdifSignature SdifFCurrFrameSignature(const SdifFileT* file)
{
    // This accessor and the two below return 0 when there is no current frame header.
    return file->CurrFramH ? file->CurrFramH->Signature : 0;
}

SdifUInt4 SdifFCurrNbMatrix(const SdifFileT* file)
{
    return file->CurrFramH ? file->CurrFramH->NbMatrix : 0;
}

SdifUInt4 SdifFCurrID(const SdifFileT* file)
{
    return file->CurrFramH ? file->CurrFramH->NumID : 0;
}

// This accessor and the three below return 0 when there is no current matrix header.
SdifSignature SdifFCurrMatrixSignature(const SdifFileT* file)
{
    return file->CurrMtrxH ? file->CurrMtrxH->Signature : 0;
}

SdifUInt4 SdifFCurrDataType(const SdifFileT* file)
{
    return file->CurrMtrxH ? file->CurrMtrxH->DataType : 0;
}

SdifUInt4 SdifFCurrNbRow(const SdifFileT* file)
{
    return file->CurrMtrxH ? file->CurrMtrxH->NbRow : 0;
}

SdifUInt4 SdifFCurrNbCol(const SdifFileT* file)
{
    return file->CurrMtrxH ? file->CurrMtrxH->NbCol : 0;
}

SdifErrorT* SdifFLastError(const SdifFileT* file)
{
    return file ? SdifLastError(file->Errors) : nullptr;
}

// Unlike SdifFLastError, this does not check file for null.
SdifNameValuesLT* SdifFNameValueList(const SdifFileT* file)
{
    return file->NameValues;
}
