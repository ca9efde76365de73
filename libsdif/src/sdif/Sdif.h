/*
 * Declares the record types and free functions through which an SDIF file is opened, its text
 * chunks and type declarations parsed, and its frames, matrices and rows read. A SdifFileS handle
 * carries the state these functions share: its tables of name-values, matrix types, frame types
 * and stream IDs, the frame header, matrix header, row and matrix data last made for it, stream
 * positions, and its error list with per-level counts. Hash tables with bucket chains, singly
 * linked lists with one loop cursor, signature tables and growable text sit under those tables.
 * Most text scanners come in pairs: one reads a std::FILE and counts what it consumes, the other
 * reads an SdifStringT through its own cursor.
 */
#pragma once
// The SDIF reading library: plain records made by create functions and freed by the matching kill
// functions, and free functions prefixed Sdif on them. Nothing throws out of the library: every
// failure is a numbered error recorded on the file it concerns (SdifFLastError) and reported on
// the library's error stream, and the operation returns 0, a short count or null.
//
// Threads: call SdifGenInitCond("") before anything else (any thread, any number of times). The
// predefined types it builds are shared read-only by every thread. A file handle, and every list
// or table made for it, is used by one thread at a time. The signature texts of
// SdifSignatureToString are per thread (a ring of eight).
//
// Every number in a file is big-endian; the host is little-endian and every value read is
// swapped.
#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------------------------------------
// Basic types, signatures and data types
// ---------------------------------------------------------------------------------------------

using SdifSignature = uint32_t;
using SdifUInt4 = uint32_t;
using SdifInt4 = int32_t;
using SdifFloat8 = double;
using SdifFloat4 = float;

// Packs the four characters with the first in the top byte, so SdifSignatureConst('S','D','I','F')
// is 0x53444946; each char goes through unsigned char first so a value above 127 cannot
// sign-extend into the higher bytes.
constexpr SdifSignature SdifSignatureConst(char a, char b, char c, char d)
{
    return (static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(d));
}

// Being constexpr, these are plain integers known at compile time; a signature read and
// byte-swapped from the big-endian file compares equal to them when its four bytes spell the same
// text.
constexpr SdifSignature eSDIF = SdifSignatureConst('S', 'D', 'I', 'F');
constexpr SdifSignature e1NVT = SdifSignatureConst('1', 'N', 'V', 'T');
constexpr SdifSignature e1TYP = SdifSignatureConst('1', 'T', 'Y', 'P');
constexpr SdifSignature e1MTD = SdifSignatureConst('1', 'M', 'T', 'D');
constexpr SdifSignature e1FTD = SdifSignatureConst('1', 'F', 'T', 'D');
constexpr SdifSignature e1IDS = SdifSignatureConst('1', 'I', 'D', 'S');
constexpr SdifSignature eSDFC = SdifSignatureConst('S', 'D', 'F', 'C');
constexpr SdifSignature eENDC = SdifSignatureConst('E', 'N', 'D', 'C');
constexpr SdifSignature eENDF = SdifSignatureConst('E', 'N', 'D', 'F');
// Zero is the value a signature holds when none was set.
constexpr SdifSignature eEmptySignature = 0;

// In every code listed the low byte equals the byte width in the name (eInt4 is 0x0104, eFloat8 is
// 0x0008) and the high byte is shared by one family: 00 floats, 01 signed, 02 unsigned, 03 text.
enum SdifDataTypeET : uint32_t
{
    eFloat4 = 0x0004,
    eFloat8 = 0x0008,
    eInt1 = 0x0101,
    eInt2 = 0x0102,
    eInt4 = 0x0104,
    eInt8 = 0x0108,
    eUInt1 = 0x0201,
    eUInt2 = 0x0202,
    eUInt4 = 0x0204,
    eUInt8 = 0x0208,
    eText = 0x0301,
};

/// The answer of the signature and word readers at the end of their input.
constexpr int eEof = 4;
/// The unknown frame size of a frame header.
constexpr SdifUInt4 eUnknownFrameSize = 0xFFFFFFFFu;
// These two IDs sit just below eUnknownFrameSize, at the top of the 32-bit range.
constexpr SdifUInt4 eNoStreamID = 0xFFFFFFFDu;
constexpr SdifUInt4 eStreamIDTableID = 0xFFFFFFFEu;

// eModeMask covers the three low bits: eReadWriteFile is eWriteFile | eReadFile (1 | 2 = 3), and
// ePredefinedTypes takes the third bit on its own.
enum SdifFileModeET : int32_t
{
    eUnknownFileMode = 0,
    eWriteFile = 1,
    eReadFile = 2,
    eReadWriteFile = 3,
    ePredefinedTypes = 4,
    eModeMask = 7,
};

// Ordered from most to least severe; eNumLevels sizes the per-file ErrorCount array, so a level is
// only used as an index below 5.
enum SdifErrorLevelET : int32_t
{
    eFatal = 0,
    eError = 1,
    eWarning = 2,
    eRemark = 3,
    eMessage = 4,
    eNumLevels = 5,
};

enum SdifErrorTagET : int32_t
{
    eUnknown = 0,
    eNoError = 1,
    eTypeDataNotSupported = 2,
    eNameLength = 3,
    // Has the same value, 4, as the eEof constant above, so a reader's end-of-input answer
    // compares equal to this tag.
    eEof_ = 4,
    eReDefined = 5,
    eUnDefined = 6,
    eSyntax = 7,
    eBadTypesFile = 8,
    eBadType = 9,
    eBadHeader = 10,
    eRecursiveDetect = 11,
    eUnInterpreted = 12,
    eOnlyOneChunkOf = 13,
    eUserDefInFileYet = 14,
    eBadMode = 15,
    eBadStdFile = 16,
    eReadWriteOnSameFile = 17,
    eBadFormatVersion = 18,
    eMtrxUsedYet = 19,
    eMtrxNotInFrame = 20,
    eFreeNull = 21,
    eAllocFail = 22,
    eArrayPosition = 23,
    eFileNotFound = 24,
    eInvalidPreType = 25,
    eAffectationOrder = 26,
    eNoModifErr = 27,
    eNotInDataTypeUnion = 28,
    eNotFound = 29,
    eExistYet = 30,
    eWordCut = 31,
    eTokenLength = 32,
    // Counts the tags 0 to 32; it is one past the last tag, not a tag itself.
    eNumErrorTags = 33,
};

// Chooses which member of SdifHashIndexU the nodes of a table use as key.
enum SdifHashIndexTypeET : int32_t
{
    eHashChar = 0,
    eHashInt4 = 1,
};

struct SdifFileS;
using SdifFileT = SdifFileS;
using SdifFreeFuncT = void (*)(void*);

// ---------------------------------------------------------------------------------------------
// Containers
// ---------------------------------------------------------------------------------------------

union SdifHashIndexU
{
    // A text key, KeyLength bytes long, for eHashChar tables.
    char* Char;
    uint32_t Int4;
};

// Nodes of one bucket are chained through Next.
struct SdifHashNS
{
    SdifHashNS* Next;
    SdifHashIndexU Index;
    void* Data;
    uint32_t KeyLength; ///< bytes of a text key
};

struct SdifHashTableS
{
    // An array of HashSize bucket heads; NbOfData counts the entries over all buckets.
    SdifHashNS** Table;
    uint32_t HashSize;
    SdifHashIndexTypeET IndexType;
    // The free function passed to SdifCreateHashTable; it takes the stored data as a void*.
    SdifFreeFuncT Killer;
    uint32_t NbOfData;
};
using SdifHashTableT = SdifHashTableS;

// An iteration position: the bucket reached and the node within its chain.
struct SdifHashTableIteratorS
{
    SdifHashTableT* HTable;
    uint32_t BucketIndex;
    SdifHashNS* Entry;
};
using SdifHashTableIteratorT = SdifHashTableIteratorS;

struct SdifListNS
{
    SdifListNS* Next;
    void* Data;
};
using SdifListNT = SdifListNS;

struct SdifListS
{
    SdifListNT* Head;
    SdifListNT* Tail;
    // The list keeps one loop cursor, used by SdifListInitLoop, SdifListIsNext and
    // SdifListGetNext, so only one loop over a list can run at a time.
    SdifListNT* Curr;
    SdifFreeFuncT Killer;
    // The count of nodes, kept so SdifListGetNbData needs no walk.
    int32_t NbData;
};
using SdifListT = SdifListS;

/// The list-node stock: kept for its interface; list nodes come from the ordinary allocator and
/// the stock stays empty.
struct SdifListNStockS
{
    SdifListNT* StockList;
    uint32_t SizeOfOneStock;
    uint32_t NbStock;
    uint32_t NbNodesUsedInCurrStock;
    SdifListNT* Trash;
};
using SdifListNStockT = SdifListNStockS;

/// The calling thread's record: its ring of eight signature texts and its (empty) node stock.
struct SdifGlobalsS
{
    // Each text has room for four signature characters and a terminating zero; NextSignatureString
    // picks the slot to use next, so a text handed out stays intact until eight more calls on the
    // same thread.
    char SignatureStrings[8][5];
    uint32_t NextSignatureString;
    SdifListNStockT ListNodeStock;
};
using SdifGlobalsT = SdifGlobalsS;

struct SdifSignatureTabS
{
    // NbSignMax is the capacity of Tab, NbSign how many entries are in use.
    uint32_t NbSignMax;
    uint32_t NbSign;
    SdifSignature* Tab;
};
using SdifSignatureTabT = SdifSignatureTabS;

struct SdifStringS
{
    // TotalSize is the room allocated for str, SizeW the characters written, NbCharRead the read
    // cursor that SdifStringGetC advances and SdifStringUngetC steps back.
    char* str;
    uint64_t TotalSize;
    uint64_t SizeW;
    int32_t NbCharRead;
};
using SdifStringT = SdifStringS;

struct SdifErrorS
{
    SdifErrorTagET Tag;
    SdifErrorLevelET Level;
    // A text attached to the error, separate from the wording of its tag.
    char* UserMess;
};
using SdifErrorT = SdifErrorS;

struct SdifErrorLS
{
    // Errors of the file SdifF, kept in order as SdifErrorT records; SdifLastError takes from this
    // list.
    SdifListT* ErrorList;
    SdifFileT* SdifF;
};
using SdifErrorLT = SdifErrorLS;

// Hash tables
SdifHashTableT* SdifCreateHashTable(uint32_t hashSize, SdifHashIndexTypeET indexType, SdifFreeFuncT killer);
// keyLength gives the bytes of a text key, so keys need not end with a zero.
SdifHashTableT* SdifHashTablePut(SdifHashTableT* table, const void* key, uint32_t keyLength, void* data);
SdifHashTableT* SdifHashTablePutChar(SdifHashTableT* table, const char* key, uint32_t keyLength, void* data);
void* SdifHashTableSearch(const SdifHashTableT* table, const void* key, uint32_t keyLength);
void SdifKillHashTable(SdifHashTableT* table);
SdifHashTableIteratorT* SdifCreateHashTableIterator(SdifHashTableT* table);
void SdifKillHashTableIterator(SdifHashTableIteratorT* iterator);
bool SdifHashTableIteratorInitLoop(SdifHashTableIteratorT* iterator, SdifHashTableT* table);
bool SdifHashTableIteratorIsNext(const SdifHashTableIteratorT* iterator);
void* SdifHashTableIteratorGetNext(SdifHashTableIteratorT* iterator);

// Lists
SdifListT* SdifCreateList(SdifFreeFuncT killer);
SdifListT* SdifListPutTail(SdifListT* list, void* data);
void* SdifListGetTail(const SdifListT* list);
bool SdifListIsEmpty(const SdifListT* list);
int32_t SdifListGetNbData(const SdifListT* list);
bool SdifListInitLoop(SdifListT* list);
bool SdifListIsNext(const SdifListT* list);
void* SdifListGetNext(SdifListT* list);
void SdifKillList(SdifListT* list);
void SdifInitListNStock(SdifListNStockT* stock, uint32_t sizeOfOneStock);
void SdifListNStockMakeEmpty(SdifListNStockT* stock);
void SdifInitListNodeStock(uint32_t sizeOfOneStock);

// Per-thread record and signature texts
void SdifCreateThreadKeys();
SdifGlobalsT* GetSdifGlobals();
const char* SdifSignatureToString(SdifSignature signature);
SdifSignature SdifStringToSignature(const char* text);

// Signature tables
SdifSignatureTabT* SdifCreateSignatureTab(uint32_t capacity);
SdifSignatureTabT* SdifReInitSignatureTab(SdifSignatureTabT* table, uint32_t n);
SdifSignature SdifIsInSignatureTab(const SdifSignatureTabT* table, SdifSignature signature);
void SdifKillSignatureTab(SdifSignatureTabT* table);

// Growable text
SdifStringT* SdifStringNew();
bool SdifStringAppend(SdifStringT* string, const char* text);
int SdifStringGetC(SdifStringT* string);
bool SdifStringUngetC(SdifStringT* string);
bool SdifStringIsEOS(const SdifStringT* string);
void SdifStringFree(SdifStringT* string);

// Small text operations
size_t SdifStrLen(const char* text);
int SdifStrCmp(const char* a, const char* b);
bool SdifStrEq(const char* a, const char* b);
char* SdifCreateStrNCpy(const char* text, size_t size);
void SdifKillStr(char* text);
const char* SdifBaseName(const char* path);

// Errors
uint32_t SdifFError(SdifFileT* file, SdifErrorTagET tag, const char* text, const char* sourceFile, int sourceLine);
// Both macros record the caller's source file and line; _SdifError passes a null file, so the
// error belongs to no handle.
#define _SdifFError(file, tag, text) SdifFError((file), (tag), (text), __FILE__, __LINE__)
#define _SdifError(tag, text) SdifFError(nullptr, (tag), (text), __FILE__, __LINE__)
size_t SdifFsPrintError(char* buffer, size_t bufferSize, SdifFileT* file, SdifErrorTagET tag, const char* text);
SdifErrorLT* SdifCreateErrorL(SdifFileT* file);
void SdifKillErrorL(SdifErrorLT* errors);
void SdifKillError(SdifErrorT* error);
SdifErrorT* SdifLastError(const SdifErrorLT* errors);
void SdifEnableErrorOutput();
void SdifDisableErrorOutput();
bool SdifErrorOutputEnabled();
const char* SdifErrorLevelName(SdifErrorLevelET level);
SdifErrorLevelET SdifErrorTagLevel(SdifErrorTagET tag);
using SdifExceptionFuncT = void (*)(SdifErrorTagET tag, SdifErrorLevelET level, const char* text, SdifFileT* file,
                                    SdifErrorT* lastError, const char* sourceFile, int sourceLine);
void SdifDefaultErrorFunc(SdifErrorTagET tag, SdifErrorLevelET level, const char* text, SdifFileT* file,
                          SdifErrorT* lastError, const char* sourceFile, int sourceLine);
void SdifDefaultWarningFunc(SdifErrorTagET tag, SdifErrorLevelET level, const char* text, SdifFileT* file,
                            SdifErrorT* lastError, const char* sourceFile, int sourceLine);

/// The library's error stream (the process's standard error unless set): reports, warnings and
/// the "*Sdif* " messages go there.
void SdifSetStdErr(std::FILE* stream);
std::FILE* SdifGetStdErr();

// Initialisation
void SdifGenInit(const char* typesFileName);
void SdifGenInitCond(const char* typesFileName);
void SdifInitMachineType();
void SdifSetStdIOBinary();
/// The handle holding the predefined types (null before initialisation).
SdifFileT* SdifGetPredefinedTypesFile();

// ---------------------------------------------------------------------------------------------
// Selection of an opening name
// ---------------------------------------------------------------------------------------------

enum SdifSelectTokens : int32_t
{
    // Each token names one part of the selection that may follow a file name; the quoted text is
    // the token's written form.
    sst_selection = 0, // "::"
    sst_stream = 1,
    sst_frame = 2,
    sst_matrix = 3,
    sst_column = 4,
    sst_row = 5,
    sst_time = 6,
    sst_list = 7,
    sst_range = 8,
    sst_delta = 9,
    sst_num = 10,
    sst_norange = 11,
};

// The member used depends on the element: an integer for stream IDs, rows and columns, a signature
// for frames and matrices, a real for times.
union SdifSelectValueU
{
    int32_t integer;
    SdifSignature signature;
    double real;
};

struct SdifSelectElementS
{
    SdifSelectValueU value;
    // Holds the second bound or the delta, read according to rangetype; with sst_norange it is
    // left unread.
    SdifSelectValueU range;
    SdifSelectTokens rangetype; // sst_norange, sst_range ("-") or sst_delta ("+")
};
using SdifSelectElementT = SdifSelectElementS;

struct SdifSelectionS
{
    // The name with the selection split off; the other lists hold one SdifSelectElementT per
    // selected value of their part.
    char* filename;
    const char* basename;
    SdifListT* stream;
    SdifListT* frame;
    SdifListT* matrix;
    SdifListT* column;
    SdifListT* row;
    SdifListT* time;
};
using SdifSelectionT = SdifSelectionS;

void SdifInitSelect();
SdifSelectionT* SdifCreateSelection();
void SdifFreeSelectionLists(SdifSelectionT* selection);
void SdifKillSelectElement(void* element);
void SdifFreeSelection(SdifSelectionT* selection);
char* SdifGetFilenameAndSelection(const char* name, SdifSelectionT* selection);
int SdifParseSelection(SdifSelectionT* selection, const char* text);

// ---------------------------------------------------------------------------------------------
// Files, headers, rows
// ---------------------------------------------------------------------------------------------

struct SdifFrameHeaderS
{
    SdifSignature Signature;
    // May hold eUnknownFrameSize when the writer did not know the size.
    SdifUInt4 Size;
    SdifUInt4 NbMatrix;
    SdifUInt4 NumID;
    // The frame time, stored as an eight-byte float like every SdifFloat8.
    SdifFloat8 Time;
};
using SdifFrameHeaderT = SdifFrameHeaderS;

struct SdifMatrixHeaderS
{
    SdifSignature Signature;
    // One of the SdifDataTypeET codes, kept as a plain integer so an unlisted code can still be
    // read and rejected.
    SdifUInt4 DataType;
    SdifUInt4 NbRow;
    SdifUInt4 NbCol;
};
using SdifMatrixHeaderT = SdifMatrixHeaderS;

struct SdifOneRowS
{
    // Data holds NbData values of DataType; NbGranuleAlloc is the allocated room, which may exceed
    // NbData when a row is reused.
    SdifUInt4 DataType;
    SdifUInt4 NbData;
    void* Data;
    SdifUInt4 NbGranuleAlloc;
};
using SdifOneRowT = SdifOneRowS;

struct SdifMatrixDataS
{
    SdifMatrixHeaderT* Header;
    // The byte size of the data block Data points to.
    uint32_t Size;
    void* Data;
};
using SdifMatrixDataT = SdifMatrixDataS;

struct SdifNameValuesLS;
struct SdifStreamIDTableS;
struct SdifMatrixTypeS;
struct SdifFrameTypeS;

struct SdifFileS
{
    // Name is what messages call the file; Mode is one of SdifFileModeET.
    char* Name;
    SdifFileModeET Mode;
    bool isSeekable;
    // FormatVersion and TypesVersion come from the general header.
    SdifUInt4 FormatVersion;
    SdifUInt4 TypesVersion;
    SdifNameValuesLS* NameValues;
    // Both type tables are keyed by signature; a type defined in the file can refer through
    // MatrixTypePre or FrameTypePre to a predefined type of the same signature.
    SdifHashTableT* MatrixTypesTable;
    SdifHashTableT* FrameTypesTable;
    SdifStreamIDTableS* StreamIDsTable;
    SdifListT* TimePositions;
    SdifSelectionT* Selection;
    std::FILE* Stream;
    // The signature read last, which decides which chunk reader applies next.
    SdifSignature CurrSignature;
    SdifFrameHeaderT* CurrFramH;
    SdifMatrixHeaderT* CurrMtrxH;
    SdifFrameTypeS* CurrFramT;
    SdifMatrixTypeS* CurrMtrxT;
    // The matrix signatures already met in the current frame, checked by SdifFIsInMtrxUsed.
    SdifSignatureTabT* MtrxUsed;
    SdifOneRowT* CurrOneRow;
    SdifMatrixDataT* CurrMtrxData;
    int64_t FileSize; // bytes of a named regular file, -1 when unknown
    // ChunkSize, CurrFramPos and StartChunkPos locate the chunk being read so its data can be
    // skipped; Pos tracks the reading position.
    int64_t ChunkSize;
    int64_t CurrFramPos;
    int64_t StartChunkPos;
    int64_t Pos;
    // Counters of the type and stream-ID chunks met, checked against the limit that
    // eOnlyOneChunkOf names.
    int16_t TypeDefPass;
    int16_t StreamIDPass;
    char* TextStreamName;
    std::FILE* TextStream;
    // One counter per SdifErrorLevelET, indexed by level.
    uint32_t ErrorCount[eNumLevels];
    SdifErrorLT* Errors;
};

// Opens by name; SdifFOpenFd below is the form that never opens by name.
SdifFileT* SdifFOpen(const char* name, SdifFileModeET mode);
SdifFileT* SdifFOpenNamed(const char* name, SdifFileModeET mode);
/// A handle on a descriptor the caller opened (reading, writing or both, as mode says), for a
/// reader that must examine what it opened before the library reads it: the library never opens
/// the file by name. The handle owns the descriptor from the call on: SdifFClose closes it, and a
/// failed opening closes it at once. name is what the messages call the file. Reading starts at
/// the descriptor's position. A descriptor that is not open, or not open for the mode asked for,
/// is refused with error 24 naming name; ePredefinedTypes with error 15.
SdifFileT* SdifFOpenFd(int fd, const char* name, SdifFileModeET mode);
// Closes the stream and frees the handle with the tables and records it owns.
void SdifFClose(SdifFileT* file);
bool SdifCheckFileFormat(const char* name);
/// Whether the file on the descriptor starts with "SDIF", read from its first byte without moving
/// the descriptor's position (before or after SdifFOpenFd); false for a descriptor that cannot be
/// read at a position (a pipe) or is not open.
bool SdifCheckFileFormatFd(int fd);
// Like every reader here, returns the bytes consumed, a short count on failure.
size_t SdifFReadGeneralHeader(SdifFileT* file);
size_t SdifFReadAllASCIIChunks(SdifFileT* file);
// Returns eEof at the end of input; the characters consumed are added to nbCharsRead.
int SdifFGetSignature(SdifFileT* file, size_t* nbCharsRead);
size_t SdifFReadFrameHeader(SdifFileT* file);
size_t SdifFReadMatrixHeader(SdifFileT* file);
size_t SdifFReadOneRow(SdifFileT* file);
double SdifFCurrOneRowCol(SdifFileT* file, SdifUInt4 column);
// Skips the rest of the current matrix or frame by its known sizes without decoding its values.
size_t SdifFSkipMatrixData(SdifFileT* file);
size_t SdifFSkipFrameData(SdifFileT* file);
size_t SdifFReadPadding(SdifFileT* file, size_t padding);
size_t SdifFPaddingCalculate(std::FILE* stream, size_t nbBytes);
// The number of padding bytes that follow nbBytes of data; SdifFReadPadding consumes that many
// from the file.
size_t SdifPaddingCalculate(size_t nbBytes);

SdifSignature SdifFCurrFrameSignature(const SdifFileT* file);
SdifUInt4 SdifFCurrNbMatrix(const SdifFileT* file);
SdifUInt4 SdifFCurrID(const SdifFileT* file);
SdifSignature SdifFCurrMatrixSignature(const SdifFileT* file);
SdifUInt4 SdifFCurrDataType(const SdifFileT* file);
SdifUInt4 SdifFCurrNbRow(const SdifFileT* file);
SdifUInt4 SdifFCurrNbCol(const SdifFileT* file);
SdifErrorT* SdifFLastError(const SdifFileT* file);
SdifNameValuesLS* SdifFNameValueList(const SdifFileT* file);

// The width in bytes of one value of dataType; SdifDataTypeKnown tells whether the code is one the
// library reads.
uint32_t SdifSizeofDataType(uint32_t dataType);
bool SdifDataTypeKnown(uint32_t dataType);
// Reverse the byte order of n values of 2, 4 or 8 bytes in place, turning big-endian file values
// into host order.
void SdifSwap2(void* data, size_t n);
void SdifSwap4(void* data, size_t n);
void SdifSwap8(void* data, size_t n);

// The typed readers fill count values and swap each to host order; their answer is how many were
// read.
size_t Sdiffread(void* buffer, size_t elementSize, size_t count, SdifFileT* file);
size_t SdiffReadChar(char* buffer, size_t count, SdifFileT* file);
size_t SdiffReadInt1(int8_t* buffer, size_t count, SdifFileT* file);
size_t SdiffReadUInt1(uint8_t* buffer, size_t count, SdifFileT* file);
size_t SdiffReadInt2(int16_t* buffer, size_t count, SdifFileT* file);
size_t SdiffReadUInt2(uint16_t* buffer, size_t count, SdifFileT* file);
size_t SdiffReadInt4(int32_t* buffer, size_t count, SdifFileT* file);
size_t SdiffReadUInt4(uint32_t* buffer, size_t count, SdifFileT* file);
size_t SdiffReadFloat4(float* buffer, size_t count, SdifFileT* file);
size_t SdiffReadFloat8(double* buffer, size_t count, SdifFileT* file);
// Returns eEof at end of input rather than a signature.
int SdiffReadSignature(SdifSignature* signature, SdifFileT* file, size_t* nbCharsRead);
std::FILE* SdiffBinOpen(const char* name, int streamCode);
int SdiffBinClose(std::FILE* stream);

// Each create function here has a kill function that frees what it made.
SdifFrameHeaderT* SdifCreateFrameHeaderEmpty(SdifSignature signature);
void SdifKillFrameHeader(SdifFrameHeaderT* header);
SdifMatrixHeaderT* SdifCreateMatrixHeaderEmpty();
void SdifKillMatrixHeader(SdifMatrixHeaderT* header);
// Makes the header the file holds as its current one; a header made earlier is replaced.
SdifFrameHeaderT* SdifFCreateCurrFramH(SdifFileT* file, SdifSignature signature);
SdifMatrixHeaderT* SdifFCreateCurrMtrxH(SdifFileT* file);
SdifOneRowT* SdifCreateOneRow(uint32_t dataType, uint32_t nbGranuleAlloc);
// Reuses row for nbData values of dataType, growing its allocation only when NbGranuleAlloc is too
// small.
SdifOneRowT* SdifReInitOneRow(SdifOneRowT* row, uint32_t dataType, uint32_t nbData);
void SdifKillOneRow(SdifOneRowT* row);
double SdifOneRowGetValue(const SdifOneRowT* row, SdifUInt4 column);
bool SdifFTestMatrixHeader(SdifFileT* file);
bool SdifFTestMatrixWithFrameHeader(SdifFileT* file);
// Empties the set of matrix signatures met so a new frame starts with none.
SdifSignatureTabT* SdifFReInitMtrxUsed(SdifFileT* file);
SdifSignature SdifFIsInMtrxUsed(const SdifFileT* file, SdifSignature signature);
SdifListT* SdifCreateTimePositionL();
void SdifKillTimePositionL(SdifListT* list);
void SdifKillTimePosition(void* position);
SdifMatrixDataT* SdifCreateMatrixDataEmpty();
void SdifKillMatrixData(SdifMatrixDataT* data);

// ---------------------------------------------------------------------------------------------
// Text chunks: name-value tables, stream IDs, declaration files
// ---------------------------------------------------------------------------------------------

struct SdifNameValueS
{
    char* Name;
    char* Value;
};
using SdifNameValueT = SdifNameValueS;

struct SdifNameValueTableS
{
    // NVHT maps names to SdifNameValueT entries; NumTable numbers the table and StreamID ties it
    // to a stream.
    SdifHashTableT* NVHT;
    SdifUInt4 NumTable;
    SdifUInt4 StreamID;
};
using SdifNameValueTableT = SdifNameValueTableS;

struct SdifNameValuesLS
{
    SdifListT* NVTList;
    // The table that SdifNameValuesLPutCurrNVT and SdifNameValuesLGetCurrNVT use;
    // SdifNameValuesLNewTable sets it.
    SdifNameValueTableT* CurrNVT;
    // The bucket count given to each new table's hash table.
    uint32_t HashSize;
};
using SdifNameValuesLT = SdifNameValuesLS;

struct SdifStreamIDS
{
    // The stream number, the key in SIDHT, with the source and tree-way texts kept for it.
    SdifUInt4 NumID;
    char* Source;
    char* TreeWay;
};
using SdifStreamIDT = SdifStreamIDS;

struct SdifStreamIDTableS
{
    SdifHashTableT* SIDHT;
    SdifUInt4 StreamID;
};
using SdifStreamIDTableT = SdifStreamIDTableS;

size_t SdifFReadNameValueLCurrNVT(SdifFileT* file);
size_t SdifFReadAllType(SdifFileT* file);
size_t SdifFReadAllStreamID(SdifFileT* file);
size_t SdifFGetNameValueLCurrNVT(SdifFileT* file);
bool SdifFNameValueLCurrNVTfromString(SdifFileT* file, const char* text);
int SdifFGetOneNameValue(SdifFileT* file, int streamLetter, size_t* nbCharsRead);
size_t SdifFGetAllStreamID(SdifFileT* file, int streamLetter);
size_t SdifFGetAllStreamIDfromSdifString(SdifFileT* file, SdifStringT* text);
int SdifFGetOneStreamID(SdifFileT* file, int streamLetter, size_t* nbCharsRead);
int SdifFGetOneStreamIDfromSdifString(SdifFileT* file, SdifStringT* text);
// Picks the std::FILE a text reader works on from the stream letter passed.
std::FILE* SdifFGetFILE_SwitchVerbose(SdifFileT* file, int streamLetter);

SdifNameValuesLT* SdifCreateNameValuesL(uint32_t hashSize);
void SdifKillNameValuesL(SdifNameValuesLT* store);
SdifNameValuesLT* SdifNameValuesLNewTable(SdifNameValuesLT* store, SdifUInt4 streamID);
SdifNameValueT* SdifNameValuesLGetCurrNVT(SdifNameValuesLT* store, const char* name);
SdifNameValueT* SdifNameValuesLPutCurrNVT(SdifNameValuesLT* store, const char* name, const char* value);
SdifNameValueT* SdifNameValueTablePutNV(SdifNameValueTableT* table, const char* name, const char* value);
SdifListT* SdifNameValueTableList(SdifNameValuesLT* store);
SdifUInt4 SdifNameValueTableGetNumTable(const SdifNameValueTableT* table);
SdifHashTableT* SdifNameValueTableGetHashTable(SdifNameValueTableT* table);
const char* SdifNameValueGetName(const SdifNameValueT* entry);
const char* SdifNameValueGetValue(const SdifNameValueT* entry);
void SdifKillNameValueTable(void* table);
void SdifKillNameValue(void* entry);

SdifStreamIDTableT* SdifCreateStreamIDTable(uint32_t hashSize);
void SdifKillStreamIDTable(SdifStreamIDTableT* table);
SdifStreamIDT* SdifStreamIDTablePutSID(SdifStreamIDTableT* table, SdifUInt4 numID, const char* source,
                                       const char* treeWay);
SdifStreamIDT* SdifStreamIDTableGetSID(SdifStreamIDTableT* table, SdifUInt4 numID);
void SdifKillStreamID(void* entry);

std::FILE* SdifFOpenText(SdifFileT* file, const char* name, SdifFileModeET mode);
size_t SdifFScanGeneralHeader(SdifFileT* file);
size_t SdifFScanAllASCIIChunks(SdifFileT* file);

// Scanners: the stream form adds the characters it consumes to the counter.
int SdiffReadSpace(std::FILE* stream, SdifFileT* file, size_t* nbCharsRead);
int SdiffReadSpacefromSdifString(SdifStringT* text);
int SdiffGetSignature(std::FILE* stream, SdifSignature* signature, size_t* nbCharsRead);
int SdiffGetSignaturefromSdifString(SdifStringT* text, SdifSignature* signature);
// Each word reader copies at most room characters into word and stops at any of stopChars; it
// returns the character that stopped it or eEof.
int SdiffGetWordUntil(std::FILE* stream, char* word, size_t room, size_t* nbCharsRead, const char* stopChars);
int SdiffGetWordUntilfromSdifString(SdifStringT* text, char* word, size_t room, const char* stopChars);
int SdiffGetStringUntil(std::FILE* stream, char* word, size_t room, size_t* nbCharsRead, const char* stopChars);
int SdiffGetStringUntilfromSdifString(SdifStringT* text, char* word, size_t room, const char* stopChars);
// The weak form is a looser variant of SdiffGetStringUntil taking the same arguments.
int SdiffGetStringWeakUntil(std::FILE* stream, char* word, size_t room, size_t* nbCharsRead, const char* stopChars);
int SdiffGetStringWeakUntilfromSdifString(SdifStringT* text, char* word, size_t room, const char* stopChars);
int SdifSkipASCIIUntil(std::FILE* stream, size_t* nbCharsRead, const char* stopChars);
int SdifSkipASCIIUntilfromSdifString(SdifStringT* text, const char* stopChars);
// Whether c is one of SdifReservedChars.
bool SdifIsAReservedChar(int c);
// Checks what a scan found against what the declaration language needs at that point; on a
// mismatch it records an error on file naming label.
bool SdifTestSignature(SdifFileT* file, int endChar, SdifSignature signature, const char* label);
bool SdifTestCharEnd(SdifFileT* file, int charRead, int expected, const char* word, bool wordNotEmpty,
                     const char* label);

/// The reserved characters of the declaration language.
extern const char* const SdifReservedChars;

// ---------------------------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------------------------

struct SdifColumnDefS
{
    char* Name;
    // Num is the column's position within its matrix type.
    SdifUInt4 Num;
};
using SdifColumnDefT = SdifColumnDefS;

struct SdifMatrixTypeS
{
    SdifSignature Signature;
    // The predefined type of the same signature, or null, whose columns come before the ones added
    // here.
    SdifMatrixTypeS* MatrixTypePre;
    SdifListT* ColumnUserList;
    SdifUInt4 NbColumnDef;
    int32_t ModifMode; // 1 while columns may be added, 0 once complete
};
using SdifMatrixTypeT = SdifMatrixTypeS;

struct SdifComponentS
{
    // The matrix signature the component uses; Num is its position in the frame type.
    SdifSignature MtrxS;
    char* Name;
    SdifUInt4 Num;
};
using SdifComponentT = SdifComponentS;

struct SdifFrameTypeS
{
    SdifSignature Signature;
    SdifFrameTypeS* FrameTypePre;
    // Components of the frame keyed for lookup; NbComponentUse counts those added in the file,
    // NbComponent all.
    SdifHashTableT* ComponentUseHT;
    SdifUInt4 NbComponentUse;
    SdifUInt4 NbComponent;
    int32_t ModifMode;
};
using SdifFrameTypeT = SdifFrameTypeS;

size_t SdifFGetAllType(SdifFileT* file, int streamLetter);
size_t SdifFGetAllTypefromSdifString(SdifFileT* file, SdifStringT* text);
size_t SdifFGetOneMatrixType(SdifFileT* file, int streamLetter);
size_t SdifFGetOneMatrixTypefromSdifString(SdifFileT* file, SdifStringT* text);
size_t SdifFGetOneFrameType(SdifFileT* file, int streamLetter);
size_t SdifFGetOneFrameTypefromSdifString(SdifFileT* file, SdifStringT* text);
int SdifFGetOneComponent(SdifFileT* file, int streamLetter, SdifSignature* matrixSignature, char* name,
                         size_t* nbCharsRead);
int SdifFGetOneComponentfromSdifString(SdifFileT* file, SdifStringT* text, SdifSignature* matrixSignature,
                                       char* name);

// predefined may be null; otherwise the new type starts from it.
SdifMatrixTypeT* SdifCreateMatrixType(SdifSignature signature, SdifMatrixTypeT* predefined);
void SdifKillMatrixType(SdifMatrixTypeT* type);
SdifColumnDefT* SdifMatrixTypeGetColumnDef(const SdifMatrixTypeT* type, const char* name);
SdifMatrixTypeT* SdifMatrixTypeInsertTailColumnDef(SdifMatrixTypeT* type, const char* name);
void SdifKillColumnDef(void* column);
SdifMatrixTypeT* SdifGetMatrixType(SdifHashTableT* table, SdifSignature signature);
void SdifPutMatrixType(SdifHashTableT* table, SdifMatrixTypeT* type);

SdifFrameTypeT* SdifCreateFrameType(SdifSignature signature, SdifFrameTypeT* predefined);
void SdifKillFrameType(SdifFrameTypeT* type);
SdifComponentT* SdifFrameTypeGetComponent_MtrxS(const SdifFrameTypeT* type, SdifSignature matrixSignature);
SdifComponentT* SdifFrameTypeGetComponent(const SdifFrameTypeT* type, const char* name);
SdifFrameTypeT* SdifFrameTypePutComponent(SdifFrameTypeT* type, SdifSignature matrixSignature, const char* name);
void SdifKillComponent(void* component);
SdifFrameTypeT* SdifGetFrameType(SdifHashTableT* table, SdifSignature signature);
void SdifPutFrameType(SdifHashTableT* table, SdifFrameTypeT* type);

// Looks the signature up in file's types and records an error on file when none is found.
SdifMatrixTypeT* SdifTestMatrixType(SdifFileT* file, SdifSignature signature);
SdifFrameTypeT* SdifTestFrameType(SdifFileT* file, SdifSignature signature);
bool SdifTestMatrixTypeModifMode(SdifFileT* file, SdifMatrixTypeT* type);
bool SdifTestFrameTypeModifMode(SdifFileT* file, SdifFrameTypeT* type);
// Fills the types of a handle opened with ePredefinedTypes, from typesFileName or from
// SdifTypesDefinitions.
SdifFileT* SdifFLoadPredefinedTypes(SdifFileT* file, const char* typesFileName);

/// The built-in type declarations, in the standard form.
extern const char* const SdifTypesDefinitions;
