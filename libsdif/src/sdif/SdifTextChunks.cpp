// Text chunks between the general header and the first frame ("1NVT" name-value tables, "1TYP"
// type declarations, "1IDS" stream IDs) in the standard and the intermediate form, the
// name-value and stream-ID stores, the text scanners, and text files of declarations.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sdif/Sdif.h"
#include "sdif/SdifScan.h"

using namespace sdifscan;

// Reads the text chunks that come before the first frame: name-value tables, type declarations and
// stream-ID declarations. The binary readers (SdifFRead*) take the standard form, where the text
// is the content of the chunk's matrices. When a chunk has no matrix, they fall back to the
// intermediate form, a brace block read straight from the stream. The text-file readers
// (SdifFScan*) read the same blocks from file->TextStream. Name-value pairs go into the current
// table of a list of hash tables keyed by name, and stream IDs go into one hash table keyed by
// number. The byte counts read are compared with each chunk's declared size.
const char* const SdifReservedChars = ",;{}:";

namespace
{

// The reserved characters plus white space, so a number or a source ends at either.
const char* const streamIDStops = " \t\n\f\r\v{},;:";

void Message(const char* text)
{
    // Messages go to the library's error stream and are flushed at once.
    std::FILE* stream = SdifGetStdErr();
    std::fprintf(stream, "*Sdif* %s\n", text);
    std::fflush(stream);
}

int64_t Position(std::FILE* stream)
{
    // Gives 0 when there is no stream or ftell fails, so StartChunkPos can come out as -4 rather
    // than as an error.
    const long at = stream ? std::ftell(stream) : -1;
    return at < 0 ? 0 : at;
}

/// After a chunk whose count differs from its declared size: print the size message, then go
/// on right after the chunk as declared, where the handle can seek.
void CheckChunkSize(SdifFileT* file, const char* name, size_t total)
{
    // A total equal to the declared size plus 4 passes, and eUnknownFrameSize skips the check.
    // Example: with ChunkSize 100, a total of 104 passes, while a total of 96 prints read 92
    // against an expected 100.
    if (file->ChunkSize == eUnknownFrameSize || total == static_cast<uint64_t>(file->ChunkSize) + 4)
        return;
    char text[160];
    std::snprintf(text, sizeof text, "erreur size %s: lu: %lu  Attendu: %lu\n", name,
                  static_cast<unsigned long>(total - 4), static_cast<unsigned long>(file->ChunkSize));
    Message(text);
    // An unseekable or missing stream stays where reading stopped.
    if (!file->isSeekable || !file->Stream)
        return;
    // Chunk start plus 8 plus the declared size gives the first byte after the chunk as declared.
    const int64_t next = file->StartChunkPos + 8 + file->ChunkSize;
    // A FileSize below 0 means unknown, so there is no end check. A chunk that ends past the file
    // is reported and the stream is moved to the end.
    if (file->FileSize >= 0 && next > file->FileSize)
    {
        char error[64];
        std::snprintf(error, sizeof error, "%s chunk ends beyond the end of the file", name);
        _SdifFError(file, eEof_, error);
        std::fseek(file->Stream, 0, SEEK_END);
        return;
    }
    fseeko(file->Stream, static_cast<off_t>(next), SEEK_SET);
}

/// Reads the current matrix's text (row-count bytes, then its padding on the running count);
/// null when it claims more than the file holds or memory is short.
char* ReadMatrixText(SdifFileT* file, size_t& running)
{
    // The text has one byte per row; the column count is not used here.
    const uint64_t rows = file->CurrMtrxH->NbRow;
    if (file->FileSize >= 0)
    {
        const long at = std::ftell(file->Stream);
        // The bytes left after the current position must cover the row count.
        if (at < 0 || rows > static_cast<uint64_t>(file->FileSize - at))
            return nullptr; // already recorded as an end of file when the header was read
    }
    // One extra byte holds the terminator. A short read is terminated at the count actually read.
    char* text = static_cast<char*>(std::malloc(rows + 1));
    if (!text)
    {
        _SdifFError(file, eAllocFail, "Text matrix allocation");
        return nullptr;
    }
    const size_t read = SdiffReadChar(text, rows, file);
    text[read] = '\0';
    running += read;
    // The padding size comes from the running count, so the caller's running total decides how
    // many padding bytes are skipped.
    running += SdifFReadPadding(file, SdifPaddingCalculate(running));
    return text;
}

template <typename S>
int GetOneStreamID(SdifFileT* file, S& source)
{
    char word[wordRoom];
    int c = GetStringUntil(source, word, sizeof word, streamIDStops);
    // Reads a declaration of the form "number source:treeway;". It returns '}' or eEof at the end
    // of the block, the character after the declaration on success, or the failing character.
    // Error paths break out of the do-while(false) into the resync code below.
    int failed = c;
    do
    {
        // A '}' with no word closes the block. eEof with no word ends it only for text sources
        // (S::isText).
        if (c == '}' && word[0] == '\0')
            return '}';
        if (S::isText && c == eEof && word[0] == '\0')
            return eEof;
        // The number must be followed by white space.
        if (!IsSpace(c))
        {
            char text[wordRoom + 96];
            std::snprintf(text, sizeof text, "Wait a space_char after NumId '%s', read char: (%d) '%c'", word, c,
                          c > 0 ? c : ' ');
            _SdifFError(file, eSyntax, text);
            failed = c;
            break;
        }
        // Only the first character is checked for a digit, and strtoul then reads the leading
        // digits: "12x" gives 12 and "x12" gives 0.
        const auto number = static_cast<SdifUInt4>(std::strtoul(word, nullptr, 10));
        const bool digits = std::isdigit(static_cast<unsigned char>(word[0]));
        const SdifUInt4 id = digits ? number : 0;
        // An ID already in the table is reported as eReDefined and the declaration is skipped.
        if (SdifStreamIDTableGetSID(file->StreamIDsTable, id))
        {
            char text[64];
            std::snprintf(text, sizeof text, "StreamID : %u ", id);
            _SdifFError(file, eReDefined, text);
            failed = c;
            break;
        }
        char source_[wordRoom];
        c = GetStringUntil(source, source_, sizeof source_, streamIDStops);
        // The source must end at ':' and may be empty.
        if (!SdifTestCharEnd(file, c, ':', source_, false, "Stream ID Source"))
        {
            failed = c;
            break;
        }
        char treeWay[wordRoom];
        // The tree way is read with the weak scanner up to ';'. The ID is stored only when ';' was
        // found, so the ID stays free otherwise.
        c = GetStringWeakUntil(source, treeWay, sizeof treeWay, ";");
        if (SdifTestCharEnd(file, c, ';', treeWay, false, "end of Stream ID TreeWay"))
            SdifStreamIDTablePutSID(file->StreamIDsTable, id, source_, treeWay);
        return c;
    } while (false);
    // When the failing character already ends the declaration or the block, nothing is skipped.
    if (failed == ';' || failed == eEof || failed == '}')
        return failed;
    // Otherwise the scan skips to the next ';' so that the next call starts on a new declaration.
    const int stop = SkipUntil(source, ";");
    if (stop != ';')
        SdifTestCharEnd(file, stop, ';', "", false, "end of Stream ID skiped missing");
    return failed;
}

void AddLineToCurrent(SdifFileT* file, const char* line)
{
    SdifFNameValueLCurrNVTfromString(file, line);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Scanners
// ---------------------------------------------------------------------------------------------

bool SdifIsAReservedChar(int c)
{
    // EOF and 0 are excluded first because strchr would match the string's own terminator for 0.
    return c != EOF && c != 0 && std::strchr(SdifReservedChars, c) != nullptr;
}

int SdiffReadSpace(std::FILE* stream, SdifFileT* file, size_t* nbCharsRead)
{
    // Each scanner below runs one sdifscan template over either a StreamSource or a TextSource.
    // The StreamSource is given the FILE and the caller's nbCharsRead; the TextSource reads an
    // SdifStringT. Both forms run the same code.
    StreamSource source{stream, nbCharsRead};
    const int n = ReadSpace(source);
    // A negative result is reported as an unexpected end of file and turned into 0, while the
    // string form returns 0 without an error.
    if (n < 0)
    {
        _SdifFError(file, eEof_, "SdiffReadSpace");
        return 0;
    }
    return n;
}

int SdiffReadSpacefromSdifString(SdifStringT* text)
{
    TextSource source{text};
    const int n = ReadSpace(source);
    return n < 0 ? 0 : n;
}

int SdiffGetSignature(std::FILE* stream, SdifSignature* signature, size_t* nbCharsRead)
{
    StreamSource source{stream, nbCharsRead};
    return GetSignature(source, signature);
}

int SdiffGetSignaturefromSdifString(SdifStringT* text, SdifSignature* signature)
{
    TextSource source{text};
    return GetSignature(source, signature);
}

int SdiffGetWordUntil(std::FILE* stream, char* word, size_t room, size_t* nbCharsRead, const char* stopChars)
{
    StreamSource source{stream, nbCharsRead};
    return GetWordUntil(source, word, room, stopChars);
}

int SdiffGetWordUntilfromSdifString(SdifStringT* text, char* word, size_t room, const char* stopChars)
{
    TextSource source{text};
    return GetWordUntil(source, word, room, stopChars);
}

int SdiffGetStringUntil(std::FILE* stream, char* word, size_t room, size_t* nbCharsRead, const char* stopChars)
{
    StreamSource source{stream, nbCharsRead};
    return GetStringUntil(source, word, room, stopChars);
}

int SdiffGetStringUntilfromSdifString(SdifStringT* text, char* word, size_t room, const char* stopChars)
{
    TextSource source{text};
    return GetStringUntil(source, word, room, stopChars);
}

int SdiffGetStringWeakUntil(std::FILE* stream, char* word, size_t room, size_t* nbCharsRead, const char* stopChars)
{
    StreamSource source{stream, nbCharsRead};
    return GetStringWeakUntil(source, word, room, stopChars);
}

int SdiffGetStringWeakUntilfromSdifString(SdifStringT* text, char* word, size_t room, const char* stopChars)
{
    TextSource source{text};
    return GetStringWeakUntil(source, word, room, stopChars);
}

int SdifSkipASCIIUntil(std::FILE* stream, size_t* nbCharsRead, const char* stopChars)
{
    StreamSource source{stream, nbCharsRead};
    return SkipUntil(source, stopChars);
}

int SdifSkipASCIIUntilfromSdifString(SdifStringT* text, const char* stopChars)
{
    TextSource source{text};
    return SkipUntil(source, stopChars);
}

bool SdifTestSignature(SdifFileT* file, int endChar, SdifSignature signature, const char* label)
{
    // Accepted only for a nonzero signature whose ending character is neither reserved nor white
    // space.
    if (signature != 0 && !SdifIsAReservedChar(endChar) && !IsSpace(endChar))
        return true;
    // A zero signature gets its own message. Other rejections show the signature and the ending
    // character in text and in hex.
    if (signature == 0)
    {
        _SdifFError(file, eNameLength, "Empty Signature (probably there are two consecutive reserved characters ,;{}: )");
        return false;
    }
    char text[256];
    std::snprintf(text, sizeof text, "%s Invalid character in signature : '%s'. Last char read : '%c' (hex: %x)", label,
                  SdifSignatureToString(signature), endChar, static_cast<unsigned>(endChar));
    _SdifFError(file, eNameLength, text);
    return false;
}

bool SdifTestCharEnd(SdifFileT* file, int charRead, int expected, const char* word, bool wordNotEmpty,
                     const char* label)
{
    // wordNotEmpty makes the test fail even when the character matches. Callers pass word[0] !=
    // '\0' to reject stray text before '{'.
    if (charRead == expected && !wordNotEmpty)
        return true;
    char text[wordRoom * 2];
    std::snprintf(text, sizeof text, "In %s, Attempt to read '%c' (%d): actually read '%s%c' (%d) ", label, expected,
                  expected, word, charRead, charRead);
    _SdifFError(file, eSyntax, text);
    return false;
}

std::FILE* SdifFGetFILE_SwitchVerbose(SdifFileT* file, int streamLetter)
{
    // 't' picks the text stream; any other letter picks the binary stream.
    return streamLetter == 't' ? file->TextStream : file->Stream;
}

// ---------------------------------------------------------------------------------------------
// Name-value store
// ---------------------------------------------------------------------------------------------

void SdifKillNameValue(void* entry)
{
    auto* nv = static_cast<SdifNameValueT*>(entry);
    if (!nv)
    {
        _SdifError(eFreeNull, "NameValue free");
        return;
    }
    // The name and value come from strdup in SdifNameValueTablePutNV, so free matches their
    // allocation.
    std::free(nv->Name);
    std::free(nv->Value);
    delete nv;
}

void SdifKillNameValueTable(void* table)
{
    auto* nvt = static_cast<SdifNameValueTableT*>(table);
    if (!nvt)
    {
        _SdifError(eFreeNull, "NameValueTable free");
        return;
    }
    // The hash table frees its entries through SdifKillNameValue, given at creation.
    SdifKillHashTable(nvt->NVHT);
    delete nvt;
}

SdifNameValuesLT* SdifCreateNameValuesL(uint32_t hashSize)
{
    auto* store = new (std::nothrow) SdifNameValuesLT{};
    // The table list owns its tables and frees them with SdifKillNameValueTable.
    if (store)
        store->NVTList = SdifCreateList(SdifKillNameValueTable);
    if (!store || !store->NVTList)
    {
        delete store;
        _SdifError(eAllocFail, "NameValues List allocation");
        return nullptr;
    }
    // HashSize is reused for every table made by SdifNameValuesLNewTable.
    store->HashSize = hashSize;
    return store;
}

void SdifKillNameValuesL(SdifNameValuesLT* store)
{
    if (!store)
    {
        _SdifError(eFreeNull, "NameValues List free");
        return;
    }
    SdifKillList(store->NVTList);
    delete store;
}

SdifNameValuesLT* SdifNameValuesLNewTable(SdifNameValuesLT* store, SdifUInt4 streamID)
{
    auto* table = new (std::nothrow) SdifNameValueTableT{};
    // Tables hash names as strings (eHashChar) and free their entries with SdifKillNameValue.
    if (table)
        table->NVHT = SdifCreateHashTable(store->HashSize, eHashChar, SdifKillNameValue);
    if (!table || !table->NVHT || !SdifListPutTail(store->NVTList, table))
    {
        if (table && table->NVHT)
            SdifKillHashTable(table->NVHT);
        delete table;
        _SdifError(eAllocFail, "NameValueTable allocation");
        return nullptr;
    }
    // NumTable is the list length after the append, so the first table gets 1 and the second gets
    // 2.
    table->NumTable = static_cast<SdifUInt4>(SdifListGetNbData(store->NVTList));
    table->StreamID = streamID;
    // The new table becomes current, and later puts and lookups go to it. The store, not the
    // table, is returned.
    store->CurrNVT = table;
    return store;
}

SdifNameValueT* SdifNameValuesLGetCurrNVT(SdifNameValuesLT* store, const char* name)
{
    if (!store->CurrNVT)
        return nullptr;
    // The key length includes the terminator, as in SdifNameValueTablePutNV. Both lengths must
    // stay the same or lookups miss.
    return static_cast<SdifNameValueT*>(
        SdifHashTableSearch(store->CurrNVT->NVHT, name, static_cast<uint32_t>(std::strlen(name) + 1)));
}

SdifNameValueT* SdifNameValueTablePutNV(SdifNameValueTableT* table, const char* name, const char* value)
{
    auto* entry = new (std::nothrow) SdifNameValueT{};
    if (entry)
    {
        entry->Name = strdup(name);
        entry->Value = strdup(value);
    }
    if (!entry || !entry->Name || !entry->Value)
    {
        if (entry)
        {
            std::free(entry->Name);
            std::free(entry->Value);
        }
        delete entry;
        _SdifError(eAllocFail, "NameValue allocation");
        return nullptr;
    }
    // A duplicate name leaves NbOfData unchanged. The new entry is then freed and null is
    // returned.
    const uint32_t before = table->NVHT->NbOfData;
    // The key is the entry's own copy of the name.
    SdifHashTablePut(table->NVHT, entry->Name, static_cast<uint32_t>(std::strlen(name) + 1), entry);
    if (table->NVHT->NbOfData == before)
    {
        SdifKillNameValue(entry);
        return nullptr;
    }
    return entry;
}

SdifNameValueT* SdifNameValuesLPutCurrNVT(SdifNameValuesLT* store, const char* name, const char* value)
{
    if (!store->CurrNVT)
        return nullptr;
    return SdifNameValueTablePutNV(store->CurrNVT, name, value);
}

SdifListT* SdifNameValueTableList(SdifNameValuesLT* store)
{
    return store->NVTList;
}

SdifUInt4 SdifNameValueTableGetNumTable(const SdifNameValueTableT* table)
{
    return table->NumTable;
}

SdifHashTableT* SdifNameValueTableGetHashTable(SdifNameValueTableT* table)
{
    return table->NVHT;
}

const char* SdifNameValueGetName(const SdifNameValueT* entry)
{
    return entry->Name;
}

const char* SdifNameValueGetValue(const SdifNameValueT* entry)
{
    return entry->Value;
}

// ---------------------------------------------------------------------------------------------
// Stream-ID table
// ---------------------------------------------------------------------------------------------

void SdifKillStreamID(void* entry)
{
    auto* sid = static_cast<SdifStreamIDT*>(entry);
    if (!sid)
    {
        _SdifError(eFreeNull, "StreamID free");
        return;
    }
    // Source and TreeWay come from strdup in SdifStreamIDTablePutSID.
    std::free(sid->Source);
    std::free(sid->TreeWay);
    delete sid;
}

SdifStreamIDTableT* SdifCreateStreamIDTable(uint32_t hashSize)
{
    auto* table = new (std::nothrow) SdifStreamIDTableT{};
    if (table)
        table->SIDHT = SdifCreateHashTable(hashSize, eHashInt4, SdifKillStreamID);
    if (!table || !table->SIDHT)
    {
        delete table;
        _SdifError(eAllocFail, "StreamIDTable allocation");
        return nullptr;
    }
    table->StreamID = eStreamIDTableID;
    return table;
}

void SdifKillStreamIDTable(SdifStreamIDTableT* table)
{
    if (!table)
    {
        _SdifError(eFreeNull, "StreamIDTable free");
        return;
    }
    SdifKillHashTable(table->SIDHT);
    delete table;
}

SdifStreamIDT* SdifStreamIDTablePutSID(SdifStreamIDTableT* table, SdifUInt4 numID, const char* source,
                                       const char* treeWay)
{
    auto* entry = new (std::nothrow) SdifStreamIDT{};
    if (entry)
    {
        entry->NumID = numID;
        entry->Source = strdup(source);
        entry->TreeWay = strdup(treeWay);
    }
    if (!entry || !entry->Source || !entry->TreeWay)
    {
        if (entry)
        {
            std::free(entry->Source);
            std::free(entry->TreeWay);
        }
        delete entry;
        _SdifError(eAllocFail, "StreamID allocation");
        return nullptr;
    }
    const uint32_t before = table->SIDHT->NbOfData;
    // The key is the entry's NumID with length 1, as in SdifStreamIDTableGetSID. A duplicate
    // leaves NbOfData unchanged and the new entry is freed.
    SdifHashTablePut(table->SIDHT, &entry->NumID, 1, entry);
    if (table->SIDHT->NbOfData == before)
    {
        SdifKillStreamID(entry);
        return nullptr;
    }
    return entry;
}

SdifStreamIDT* SdifStreamIDTableGetSID(SdifStreamIDTableT* table, SdifUInt4 numID)
{
    return static_cast<SdifStreamIDT*>(SdifHashTableSearch(table->SIDHT, &numID, 1));
}

// ---------------------------------------------------------------------------------------------
// Name-value lines
// ---------------------------------------------------------------------------------------------

bool SdifFNameValueLCurrNVTfromString(SdifFileT* file, const char* text)
{
    SdifNameValuesLT* store = file->NameValues;
    const char* p = text;
    // The text is a series of "name\tvalue\n" lines, so "a\t1\nb\t2\n" adds a and b. A line
    // without a tab before its newline, or a last line without a newline, returns false and keeps
    // the lines already added.
    while (*p)
    {
        const char* tab = p + std::strcspn(p, "\t\n");
        if (*tab != '\t')
            return false;
        const char* end = std::strchr(tab + 1, '\n');
        if (!end)
            return false;
        char* name = strndup(p, static_cast<size_t>(tab - p));
        char* value = strndup(tab + 1, static_cast<size_t>(end - tab - 1));
        // Per-line errors are reported and the loop goes on. A name already in the current table
        // keeps its first value.
        if (!name || !value)
            _SdifFError(file, eAllocFail, "NameValue allocation");
        else if (SdifNameValuesLGetCurrNVT(store, name))
        {
            // Room for "NameValue : ", the name, a space and the terminator.
            const size_t room = std::strlen(name) + 16;
            char* error = static_cast<char*>(std::malloc(room));
            if (error)
                std::snprintf(error, room, "NameValue : %s ", name);
            _SdifFError(file, eReDefined, error ? error : "NameValue : ");
            std::free(error);
        }
        else if (!SdifNameValuesLPutCurrNVT(store, name, value))
            _SdifFError(file, eAllocFail, "NameValue allocation");
        std::free(name);
        std::free(value);
        p = end + 1;
    }
    return true;
}

int SdifFGetOneNameValue(SdifFileT* file, int streamLetter, size_t* nbCharsRead)
{
    StreamSource source{SdifFGetFILE_SwitchVerbose(file, streamLetter), nbCharsRead};
    // 1024 characters, plus an added newline and the terminator: a full line plus '\n' fills index
    // 1024, and the terminator sits at 1025.
    char line[1024 + 2];
    size_t i = 0;
    // eEof is returned only when nothing is left at the start of the line.
    int c = source.Get();
    if (c == EOF)
        return eEof;
    while (c != EOF)
    {
        if (i == 1024)
        {
            // The room is full: this character starts the next piece.
            source.Unget(c);
            break;
        }
        // CR counts as a line end. Any run of CR and LF is swallowed and the first other character
        // is pushed back.
        if (c == '\r')
            c = '\n';
        if (c == '\n')
        {
            line[i++] = '\n';
            do
                c = source.Get();
            while (c == '\n' || c == '\r');
            source.Unget(c);
            break;
        }
        line[i++] = static_cast<char>(c);
        c = source.Get();
    }
    line[i] = '\0';
    // A line that starts with '}' closes the block.
    if (line[0] == '}')
        return '}';
    // In text files, trailing white space is trimmed, including the newline kept above. A final
    // ';' then becomes the newline, or one is appended, so "a\tb;" and "a\tb" both give "a\tb\n".
    if (streamLetter == 't')
    {
        while (i > 0 && IsSpace(static_cast<unsigned char>(line[i - 1])))
            line[--i] = '\0';
        if (i > 0 && line[i - 1] == ';')
            line[i - 1] = '\n';
        else
        {
            line[i++] = '\n';
            line[i] = '\0';
        }
    }
    // The parse result is dropped, and '\n' tells the caller to read on.
    AddLineToCurrent(file, line);
    return '\n';
}

size_t SdifFGetNameValueLCurrNVT(SdifFileT* file)
{
    // In the standard form, each matrix of the frame holds table text. A frame with no matrix
    // means the intermediate form.
    const SdifUInt4 count = file->CurrFramH ? file->CurrFramH->NbMatrix : 0;
    size_t running = 0;
    if (count > 0)
    {
        for (SdifUInt4 m = 0; m < count; ++m)
        {
            const size_t header = SdifFReadMatrixHeader(file);
            if (header == 0)
                break;
            running += header;
            // A matrix with another column count is reported, but its text is still read.
            if (file->CurrMtrxH->NbCol != 1)
                _SdifFError(file, eSyntax, "Name-Value Table text matrix must have exactly one column!");
            char* text = ReadMatrixText(file, running);
            // Reading stops at the first unreadable matrix, and the count so far is returned.
            if (!text)
                break;
            SdifFNameValueLCurrNVTfromString(file, text);
            std::free(text);
        }
        return running;
    }
    Message("Warning, this file uses an intermediate format for the Name-Value Table.  Portablity with programs not "
            "using the VELOM SDIF library is not guaranteed.  Tip: Use 'chunkmend file newfile' to convert to "
            "compliant format.");
    char word[wordRoom];
    // In the intermediate form, only '{' may come before the block, followed by lines until '}' or
    // the end of the file.
    const int c = SdiffGetStringUntil(file->Stream, word, sizeof word, &running, SdifReservedChars);
    if (!SdifTestCharEnd(file, c, '{', word, word[0] != '\0', "Begin of NameValue Table declarations"))
        return running;
    for (;;)
    {
        const int r = SdifFGetOneNameValue(file, 's', &running);
        if (r == '}' || r == eEof)
            break;
    }
    return running;
}

// ---------------------------------------------------------------------------------------------
// Chunk readers of binary files
// ---------------------------------------------------------------------------------------------

size_t SdifFReadNameValueLCurrNVT(SdifFileT* file)
{
    // The signature has already been read, so the chunk starts 4 bytes back.
    file->StartChunkPos = Position(file->Stream) - 4;
    SdifFReadFrameHeader(file);
    file->ChunkSize = file->CurrFramH ? file->CurrFramH->Size : 0;
    // A fixed 20 is added rather than the value SdifFReadFrameHeader returns.
    const size_t total = 20 + SdifFGetNameValueLCurrNVT(file);
    CheckChunkSize(file, "1NVT", total);
    return total;
}

namespace
{

/// The standard form of a "1TYP" or "1IDS" chunk: the first matrix's text.
SdifStringT* ReadFirstMatrixText(SdifFileT* file, size_t& count)
{
    const size_t header = SdifFReadMatrixHeader(file);
    if (header == 0)
        return nullptr;
    count += header;
    // running starts at the header size, so the padding is sized on header plus text. Only the
    // text and the padding are added to count afterwards.
    size_t running = header;
    char* text = ReadMatrixText(file, running);
    if (!text)
        return nullptr;
    count += running - header;
    SdifStringT* string = SdifStringNew();
    if (!string || !SdifStringAppend(string, text))
    {
        _SdifFError(file, eAllocFail, "SdifString allocation");
        SdifStringFree(string);
        string = nullptr;
    }
    std::free(text);
    return string;
}

template <typename Standard, typename Intermediate>
size_t ReadDeclarationChunk(SdifFileT* file, const char* name, Standard standard, Intermediate intermediate)
{
    file->StartChunkPos = Position(file->Stream) - 4;
    size_t total = SdifFReadFrameHeader(file);
    file->ChunkSize = file->CurrFramH ? file->CurrFramH->Size : 0;
    // Matrices mean the standard form, and only the first matrix is read. Otherwise the
    // intermediate reader parses a brace block from the stream.
    if (file->CurrFramH && file->CurrFramH->NbMatrix > 0)
    {
        if (SdifStringT* text = ReadFirstMatrixText(file, total))
        {
            standard(file, text);
            SdifStringFree(text);
        }
    }
    else
        total += intermediate(file);
    CheckChunkSize(file, name, total);
    return total;
}

} // namespace

size_t SdifFReadAllType(SdifFileT* file)
{
    return ReadDeclarationChunk(
        file, "1TYP", [](SdifFileT* f, SdifStringT* t) { return SdifFGetAllTypefromSdifString(f, t); },
        [](SdifFileT* f) { return SdifFGetAllType(f, 's'); });
}

size_t SdifFReadAllStreamID(SdifFileT* file)
{
    return ReadDeclarationChunk(
        file, "1IDS", [](SdifFileT* f, SdifStringT* t) { return SdifFGetAllStreamIDfromSdifString(f, t); },
        [](SdifFileT* f) { return SdifFGetAllStreamID(f, 's'); });
}

size_t SdifFReadAllASCIIChunks(SdifFileT* file)
{
    size_t count = 0;
    for (;;)
    {
        // Stops at the end of the file or at the first signature that is not a text chunk. That
        // signature stays in file->CurrSignature for the caller.
        if (SdifFGetSignature(file, &count) == eEof)
            return count;
        switch (file->CurrSignature)
        {
        case e1IDS:
            count += SdifFReadAllStreamID(file);
            break;
        case e1TYP:
            count += SdifFReadAllType(file);
            break;
        case e1NVT:
            // Each 1NVT chunk gets a new current table that is not tied to a stream.
            if (!SdifNameValuesLNewTable(file->NameValues, eNoStreamID))
            {
                _SdifFError(file, eAllocFail, "NameValueTable allocation");
                return count;
            }
            count += SdifFReadNameValueLCurrNVT(file);
            break;
        default:
            return count;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Stream-ID declarations
// ---------------------------------------------------------------------------------------------

int SdifFGetOneStreamID(SdifFileT* file, int streamLetter, size_t* nbCharsRead)
{
    StreamSource source{SdifFGetFILE_SwitchVerbose(file, streamLetter), nbCharsRead};
    return GetOneStreamID(file, source);
}

int SdifFGetOneStreamIDfromSdifString(SdifFileT* file, SdifStringT* text)
{
    TextSource source{text};
    return GetOneStreamID(file, source);
}

size_t SdifFGetAllStreamID(SdifFileT* file, int streamLetter)
{
    size_t count = 0;
    if (streamLetter != 't')
        Message("Warning, this file uses an intermediate format for the stream ID table.  Portablity with programs "
                "not using the VELOM SDIF library is not guaranteed.");
    // A second 1IDS chunk is reported but still read into the same table.
    if (file->StreamIDPass)
        _SdifFError(file, eOnlyOneChunkOf, "1IDS");
    char word[wordRoom];
    const int c = SdiffGetStringUntil(SdifFGetFILE_SwitchVerbose(file, streamLetter), word, sizeof word, &count,
                                      SdifReservedChars);
    if (!SdifTestCharEnd(file, c, '{', word, word[0] != '\0', "Begin of StreamID declarations"))
        return count;
    for (;;)
    {
        const int r = SdifFGetOneStreamID(file, streamLetter, &count);
        if (r == '}' || r == eEof)
            break;
    }
    // Records that a stream-ID chunk was seen, for the check above.
    file->StreamIDPass = 1;
    return count;
}

size_t SdifFGetAllStreamIDfromSdifString(SdifFileT* file, SdifStringT* text)
{
    // Returns the characters consumed from the string. '}' does not stop the loop; only the end of
    // the string or eEof does.
    const int32_t start = text->NbCharRead;
    while (!SdifStringIsEOS(text))
    {
        if (SdifFGetOneStreamIDfromSdifString(file, text) == eEof)
            break;
    }
    file->StreamIDPass = 1;
    return static_cast<size_t>(text->NbCharRead - start);
}

// ---------------------------------------------------------------------------------------------
// Text files of declarations
// ---------------------------------------------------------------------------------------------

std::FILE* SdifFOpenText(SdifFileT* file, const char* name, SdifFileModeET mode)
{
    if (mode != eWriteFile && mode != eReadFile && mode != ePredefinedTypes)
    {
        _SdifFError(file, eBadMode, "this mode doesn't exist or isn't appropriated");
        return nullptr;
    }
    std::FILE* stream = nullptr;
    // The name "stdin" uses the process's input, while stdout and stderr are refused.
    if (std::strcmp(name, "stdin") == 0)
        stream = stdin;
    else if (std::strcmp(name, "stdout") == 0 || std::strcmp(name, "stderr") == 0)
    {
        _SdifFError(file, eBadStdFile, name);
        return nullptr;
    }
    else
    {
        // Only eWriteFile opens for writing; eReadFile and ePredefinedTypes open for reading.
        stream = std::fopen(name, mode == eWriteFile ? "w" : "r");
        if (!stream)
        {
            _SdifFError(file, eFileNotFound, name);
            return nullptr;
        }
    }
    // The new stream is opened first, so a failed open leaves the previous text stream in place.
    // The old stream is closed unless it is stdin.
    std::free(file->TextStreamName);
    file->TextStreamName = strdup(name);
    if (file->TextStream && file->TextStream != stdin)
        std::fclose(file->TextStream);
    file->TextStream = stream;
    return stream;
}

size_t SdifFScanGeneralHeader(SdifFileT* file)
{
    size_t count = 0;
    SdifSignature signature = 0;
    SdiffGetSignature(file->TextStream, &signature, &count);
    // Only the eSDIF signature is accepted, and 0 is returned for anything else.
    if (signature != eSDIF)
    {
        char text[128];
        std::snprintf(text, sizeof text, "'%s' not correctly read\t: '%s'.", SdifSignatureToString(eSDIF),
                      SdifSignatureToString(signature));
        _SdifFError(file, eBadHeader, text);
        return 0;
    }
    file->CurrSignature = signature;
    return count;
}

size_t SdifFScanAllASCIIChunks(SdifFileT* file)
{
    size_t count = 0;
    for (;;)
    {
        SdifSignature signature = 0;
        // End of file or a zero signature ends the scan.
        if (SdiffGetSignature(file->TextStream, &signature, &count) == eEof || signature == 0)
            return count;
        file->CurrSignature = signature;
        switch (signature)
        {
        case e1IDS:
            count += SdifFGetAllStreamID(file, 't');
            break;
        case e1NVT:
        {
            // A failed table allocation ends the scan without an error of its own.
            if (!SdifNameValuesLNewTable(file->NameValues, eNoStreamID))
                return count;
            char word[wordRoom];
            const int c = SdiffGetStringUntil(file->TextStream, word, sizeof word, &count, SdifReservedChars);
            if (!SdifTestCharEnd(file, c, '{', word, word[0] != '\0', "Begin of NameValue Table declarations"))
                break;
            for (;;)
            {
                // Lines are read in text mode, where ';' may end a pair.
                const int r = SdifFGetOneNameValue(file, 't', &count);
                if (r == '}' || r == eEof)
                    break;
            }
            break;
        }
        case e1TYP:
            count += SdifFGetAllType(file, 't');
            break;
        // eENDC ends the scan with a syntax error, while eENDF and eSDFC end it normally.
        case eENDC:
            _SdifFError(file, eSyntax, "Attempt to read 'SDFC' failed");
            return count;
        case eENDF:
        case eSDFC:
            return count;
        default:
        {
            // Unknown signatures are reported and the scan goes on with the next word.
            char text[64];
            std::snprintf(text, sizeof text, "It is not a chunk name : '%s'", SdifSignatureToString(signature));
            _SdifFError(file, eSyntax, text);
            break;
        }
        }
    }
}
