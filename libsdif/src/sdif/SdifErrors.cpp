// The error system (tags, levels, the errors recorded on a file, the printed report) and the
// library's one-time initialisation.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "sdif/Sdif.h"

namespace
{

struct TagEntry
{
    SdifErrorLevelET level;
    const char* message;
};

// Indexed directly by SdifErrorTagET, so the rows must follow the enum's order and number
// eNumErrorTags. Each message is a printf format taking the caller's text, with two exceptions.
// eBadMode and eBadStdFile take the file mode first, and the first two rows are printed literally.
const TagEntry tagTable[eNumErrorTags] = {
    {eMessage, "Warning unknown"},
    {eMessage, "No Error"},
    {eWarning, "Type of data not actualy supported : %s\n"},
    {eWarning, "Badly formatted string : '%s'\n"},
    {eFatal, "End of file : %s\n"},
    {eError, "%s redefined\n"},
    {eError, "%s undefined\n"},
    {eWarning, "Syntax error: %s\n"},
    {eWarning, "%s is not a Types Definitions file\n"},
    {eWarning, "Bad Type used : %s\n"},
    {eError, "Bad Sdif Header : %s\n"},
    {eWarning, "Recursive declaration detected : %s\n"},
    {eWarning, "Attempt to interpret %s failed\n"},
    {eWarning, "There can be only 0 or 1 '%s' chunk.\n"},
    {eWarning, "%s has been completed in this file yet\n"},
    {eError, "Bad mode at sdif file opening (%d), %s\n"},
    {eError, "Bad standart file or bad mode (%d), %s\n"},
    {eError, "Read file and Write file are the same file : %s"},
    {eError, "Bad Format Version : %s"},
    {eWarning, "Matrix has been used in this frame yet : %s\n"},
    {eWarning, "Matrix is not in frames components : %s\n"},
    {eFatal, "Attempt to free a NULL pointer : '%s'\n"},
    {eFatal, "Attempt to allocate memory : '%s'\n"},
    {eFatal, "Attempt to access to a non-existing square in an array : '%s'\n"},
    {eWarning, "File not found or permission denied: \"%s\"\n"},
    {eWarning, "Invalid Predefined Type : %s\n"},
    {eWarning, "Affectation must be in order : '%s'\n"},
    {eWarning, "Type has been defined yet: '%s'\n"},
    {eFatal, "Type of data Not in DataTypeUnion  : '%s'\n"},
    {eWarning, "Not Find : '%s'\n"},
    {eWarning, "Object Exists Yet : '%s'\n"},
    {eWarning, "Word cut read : '%s'\n"},
    {eFatal, "Token too long : '%s'\n"},
};

// Indexed by SdifErrorLevelET; each tag's level in tagTable selects the name.
const char* const levelNames[eNumLevels] = {"Fatal Error", "Error", "Warning", "Remark", "Message"};

// Process-wide state: whether reports print, the stream they go to (null meaning stderr), the
// once-only initialisation flag and the predefined-types handle.
std::atomic<bool> errorOutput{true};
std::atomic<std::FILE*> errorStream{nullptr};
std::once_flag initialised;
std::atomic<SdifFileT*> predefinedTypes{nullptr};

// The handlers that SdifFError passes errors and warnings to.
SdifExceptionFuncT errorFunc = SdifDefaultErrorFunc;
SdifExceptionFuncT warningFunc = SdifDefaultWarningFunc;

// Adapts SdifKillError to the list's untyped killer, so each recorded error is freed with its
// list.
void KillErrorData(void* error)
{
    SdifKillError(static_cast<SdifErrorT*>(error));
}

// Flushes after each report so it appears at once, even on a buffered stream.
void PrintReport(const char* text)
{
    if (!errorOutput.load(std::memory_order_relaxed))
        return;
    std::FILE* stream = SdifGetStdErr();
    std::fputs(text, stream);
    std::fflush(stream);
}

} // namespace

// A level outside the table gives an empty name instead of a read past its end.
const char* SdifErrorLevelName(SdifErrorLevelET level)
{
    return level >= 0 && level < eNumLevels ? levelNames[level] : "";
}

// A tag outside the table counts as a message.
SdifErrorLevelET SdifErrorTagLevel(SdifErrorTagET tag)
{
    return tag >= 0 && tag < eNumErrorTags ? tagTable[tag].level : eMessage;
}

void SdifSetStdErr(std::FILE* stream)
{
    errorStream.store(stream);
}

std::FILE* SdifGetStdErr()
{
    std::FILE* stream = errorStream.load();
    return stream ? stream : stderr;
}

void SdifEnableErrorOutput()
{
    errorOutput.store(true);
}

void SdifDisableErrorOutput()
{
    errorOutput.store(false);
}

bool SdifErrorOutputEnabled()
{
    return errorOutput.load();
}

void SdifDefaultErrorFunc(SdifErrorTagET, SdifErrorLevelET, const char* text, SdifFileT*, SdifErrorT*, const char*, int)
{
    PrintReport(text);
}

void SdifDefaultWarningFunc(SdifErrorTagET, SdifErrorLevelET, const char* text, SdifFileT*, SdifErrorT*, const char*,
                            int)
{
    PrintReport(text);
}

// The list owns every error recorded in it. On failure nothing stays allocated and null is
// returned.
SdifErrorLT* SdifCreateErrorL(SdifFileT* file)
{
    auto* errors = new (std::nothrow) SdifErrorLT{};
    if (errors)
        errors->ErrorList = SdifCreateList(KillErrorData);
    if (!errors || !errors->ErrorList)
    {
        delete errors;
        _SdifError(eAllocFail, "ErrorL allocation");
        return nullptr;
    }
    errors->SdifF = file;
    return errors;
}

void SdifKillErrorL(SdifErrorLT* errors)
{
    if (!errors)
    {
        _SdifError(eFreeNull, "ErrorL free");
        return;
    }
    SdifKillList(errors->ErrorList);
    delete errors;
}

void SdifKillError(SdifErrorT* error)
{
    if (!error)
    {
        _SdifError(eFreeNull, "Error free");
        return;
    }
    std::free(error->UserMess);
    delete error;
}

// Returns the newest error, since SdifFError appends at the tail; null with no list or no errors.
SdifErrorT* SdifLastError(const SdifErrorLT* errors)
{
    if (!errors || !errors->ErrorList)
        return nullptr;
    return static_cast<SdifErrorT*>(SdifListGetTail(errors->ErrorList));
}

// Writes one report into buffer. It starts with a head line of level, tag number and file name.
// Position, text-stream, frame and matrix lines follow when the file has them, then the message
// after "--> ". Returns the characters stored, clamped to the buffer: 5000 written into 4096 bytes
// returns 4095, and a zero-size buffer returns 0.
size_t SdifFsPrintError(char* buffer, size_t bufferSize, SdifFileT* file, SdifErrorTagET tag, const char* text)
{
    if (!text)
        text = "";
    // Tags outside the table are reported as eUnknown, so the table is never read past its end.
    if (tag < 0 || tag >= eNumErrorTags)
        tag = eUnknown;
    const SdifErrorLevelET level = tagTable[tag].level;
    char head[512];
    char position[96] = "";
    char textFile[512] = "";
    char frame[512] = "";
    char matrix[512] = "";
    char message[1024];

    std::snprintf(head, sizeof head, "*Sdif* %s %d:\n  SdifFile: %s", levelNames[level], static_cast<int>(tag),
                  file ? (file->Name ? file->Name : "") : "(no sdiffile)");
    if (file)
    {
        // Refreshes file->Pos from the stream when ftell succeeds; otherwise the last stored
        // position stays.
        if (file->Stream)
        {
            const long at = std::ftell(file->Stream);
            if (at >= 0)
                file->Pos = at;
        }
        // Position 0 prints no position; any other position is shown in decimal, hex and octal.
        if (file->Pos != 0)
        {
            const auto at = static_cast<unsigned long>(file->Pos);
            std::snprintf(position, sizeof position, " (byte:%6lu=0x%04lx=0%06lo)", at, at, at);
            position[63] = '\0';
        }
        if (file->TextStream)
            std::snprintf(textFile, sizeof textFile, ", TextFile: %s\n", file->TextStreamName ? file->TextStreamName : "");
        else
            std::snprintf(textFile, sizeof textFile, "\n");
        if (file->CurrFramH)
        {
            const SdifFrameHeaderT* h = file->CurrFramH;
            std::snprintf(frame, sizeof frame, "  FramH : %s   Size: 0x%04x   NbMatrix: %u   NumID: %u   Time: %g\n",
                          SdifSignatureToString(h->Signature), h->Size, h->NbMatrix, h->NumID, h->Time);
        }
        if (file->CurrMtrxH && file->CurrMtrxH->Signature != 0)
        {
            const SdifMatrixHeaderT* h = file->CurrMtrxH;
            std::snprintf(matrix, sizeof matrix, "  MtrxH :   %s   DataWidth: %04x   Rows: %d   Columns: %d\n",
                          SdifSignatureToString(h->Signature), h->DataType, static_cast<int>(h->NbRow),
                          static_cast<int>(h->NbCol));
        }
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    // The argument list depends on the tag. The first two messages take none, the mode tags take
    // the mode (-1 without a file) and then the text, and every other tag takes the text.
    if (tag == eUnknown || tag == eNoError)
        std::snprintf(message, sizeof message, "%s", tagTable[tag].message);
    else if (tag == eBadMode || tag == eBadStdFile)
        std::snprintf(message, sizeof message, tagTable[tag].message, file ? static_cast<int>(file->Mode) : -1, text);
    else
        std::snprintf(message, sizeof message, tagTable[tag].message, text);
#pragma GCC diagnostic pop
    const int written =
        std::snprintf(buffer, bufferSize, "%s%s%s%s%s--> %s\n", head, position, textFile, frame, matrix, message);
    if (written < 0)
        return 0;
    return static_cast<size_t>(written) < bufferSize ? static_cast<size_t>(written) : bufferSize ? bufferSize - 1 : 0;
}

// Counts the error on the file by level and records a copy in the file's error list. It then
// formats the report and hands it to the warning or error handler; remarks and messages are
// printed directly. Returns the new count for that level, or 0 without a file.
uint32_t SdifFError(SdifFileT* file, SdifErrorTagET tag, const char* text, const char* sourceFile, int sourceLine)
{
    if (tag < 0 || tag >= eNumErrorTags)
        tag = eUnknown;
    const SdifErrorLevelET level = tagTable[tag].level;
    uint32_t count = 0;
    if (file)
    {
        count = ++file->ErrorCount[level];
        auto* error = new (std::nothrow) SdifErrorT{};
        char* copy = error ? strdup(text ? text : "") : nullptr;
        bool recorded = false;
        if (error && copy && file->Errors && file->Errors->ErrorList)
        {
            error->Tag = tag;
            error->Level = level;
            error->UserMess = copy;
            recorded = SdifListPutTail(file->Errors->ErrorList, error) != nullptr;
        }
        // If the record could not be made, an allocation report goes to the error handler with no
        // error record, and the original report still follows.
        if (!recorded)
        {
            std::free(copy);
            delete error;
            char report[4096];
            SdifFsPrintError(report, sizeof report, file, eAllocFail, "Error allocation");
            errorFunc(eAllocFail, eFatal, report, file, nullptr, sourceFile, sourceLine);
        }
    }
    char report[4096];
    SdifFsPrintError(report, sizeof report, file, tag, text);
    // After a successful record this is the error just added.
    SdifErrorT* last = file ? SdifLastError(file->Errors) : nullptr;
    switch (level)
    {
    case eWarning:
        warningFunc(tag, level, report, file, last, sourceFile, sourceLine);
        break;
    case eFatal:
    case eError:
        errorFunc(tag, level, report, file, last, sourceFile, sourceLine);
        break;
    default:
        PrintReport(report);
        break;
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// Initialisation
// ---------------------------------------------------------------------------------------------

void SdifInitMachineType()
{
    // Little-endian host: every value read from a file is swapped.
}

void SdifSetStdIOBinary()
{
}

// Null until InitOnce has created the handle; this acquire pairs with the release store there.
SdifFileT* SdifGetPredefinedTypesFile()
{
    return predefinedTypes.load(std::memory_order_acquire);
}

namespace
{

// Only tests that the file can be opened for reading.
bool CanRead(const char* name)
{
    std::FILE* f = std::fopen(name, "r");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

// Runs once per process, in this order. The predefined-types handle has no stream. The types file
// is the given name if any, else the first readable fallback, else an empty name.
void InitOnce(const char* typesFileName)
{
    SdifCreateThreadKeys();
    SdifInitMachineType();
    SdifSetStdIOBinary();
    SdifInitListNodeStock(1024);
    SdifInitSelect();
    SdifFileT* predefined = SdifFOpen("Predefined", ePredefinedTypes);
    if (!predefined)
        return;
    // Set before loading, so that the loader knows it is filling the predefined types.
    predefinedTypes.store(predefined, std::memory_order_release);
    if (typesFileName && typesFileName[0])
        SdifFLoadPredefinedTypes(predefined, typesFileName);
    else if (CanRead(SdifBaseName("SdifTypes.STYP")))
        SdifFLoadPredefinedTypes(predefined, SdifBaseName("SdifTypes.STYP"));
    else if (CanRead("SdifTypes.STYP"))
        SdifFLoadPredefinedTypes(predefined, "SdifTypes.STYP");
    else
        SdifFLoadPredefinedTypes(predefined, "");
}

} // namespace

void SdifGenInit(const char* typesFileName)
{
    // The library initialises once per process, whichever thread comes first; the others wait.
    std::call_once(initialised, InitOnce, typesFileName);
}

// Behaves exactly like SdifGenInit; call_once already makes every call after the first do nothing.
void SdifGenInitCond(const char* typesFileName)
{
    SdifGenInit(typesFileName);
}
