// Matrix and frame types: the records, their lookups for frame and matrix headers, the
// declaration language in its two forms, and the predefined types loaded at initialisation.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sdif/Sdif.h"
#include "sdif/SdifScan.h"

using namespace sdifscan;

namespace
{

// Writes the text with the "*Sdif* " prefix to the library's error stream and flushes it at once,
// so the message is not held in a buffer behind later output.
void Message(const char* text)
{
    std::FILE* stream = SdifGetStdErr();
    std::fprintf(stream, "*Sdif* %s\n", text);
    std::fflush(stream);
}

// Returns null when the file asked about is the predefined-types file itself, so types loaded into
// that file never get a parent from their own table; for every other file it returns the
// predefined file.
SdifFileT* Predefined(SdifFileT* file)
{
    SdifFileT* predefined = SdifGetPredefinedTypesFile();
    return predefined == file ? nullptr : predefined;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Matrix types
// ---------------------------------------------------------------------------------------------

void SdifKillColumnDef(void* column)
{
    // Takes void* so it can be handed to SdifCreateList as the destructor of a column list; a null
    // pointer is reported as eFreeNull and nothing is freed.
    auto* def = static_cast<SdifColumnDefT*>(column);
    if (!def)
    {
        _SdifError(eFreeNull, "ColumnDef free");
        return;
    }
    // Name comes from strdup in SdifMatrixTypeInsertTailColumnDef, hence free rather than delete.
    std::free(def->Name);
    delete def;
}

SdifMatrixTypeT* SdifCreateMatrixType(SdifSignature signature, SdifMatrixTypeT* predefined)
{
    // The nothrow new gives null instead of throwing, and the braces zero every field, so the
    // counters start at 0 and MatrixTypePre is null unless set below.
    auto* type = new (std::nothrow) SdifMatrixTypeT{};
    if (type)
        type->ColumnUserList = SdifCreateList(SdifKillColumnDef);
    // Covers both failures; delete on a null type does nothing, and a type whose list failed is
    // released before returning null.
    if (!type || !type->ColumnUserList)
    {
        delete type;
        _SdifError(eAllocFail, "MatrixType allocation");
        return nullptr;
    }
    type->Signature = signature;
    // ModifMode 1 lets columns be added; OneMatrixType clears it once a declaration has closed
    // with '}', and later declarations of the same type are then refused.
    type->ModifMode = 1;
    if (predefined)
    {
        // The parent is linked only when the signatures match; on a mismatch the error is reported
        // but the type is still returned, with no parent and counting from 0.
        if (predefined->Signature == signature)
        {
            type->MatrixTypePre = predefined;
            // Own columns are numbered after the parent's: with a parent of 3 columns, the first
            // column added here gets Num 4.
            type->NbColumnDef = static_cast<SdifUInt4>(SdifListGetNbData(predefined->ColumnUserList));
        }
        else
        {
            char text[64];
            std::snprintf(text, sizeof text, "'%s'(Pre) != '%s'", SdifSignatureToString(predefined->Signature),
                          SdifSignatureToString(signature));
            _SdifError(eInvalidPreType, text);
        }
    }
    return type;
}

void SdifKillMatrixType(SdifMatrixTypeT* type)
{
    if (!type)
    {
        _SdifError(eFreeNull, "MatrixType free");
        return;
    }
    // The list was created with SdifKillColumnDef, and the parent type is left alone because it
    // belongs to the predefined file's table.
    SdifKillList(type->ColumnUserList);
    delete type;
}

namespace
{
// Searches only this type's own columns, by exact strcmp match, and returns the first hit or null.
SdifColumnDefT* OwnColumn(const SdifMatrixTypeT* type, const char* name)
{
    // A local cursor: the lists of the predefined types are shared by every thread.
    for (const SdifListNT* node = type->ColumnUserList->Head; node; node = node->Next)
    {
        auto* def = static_cast<SdifColumnDefT*>(node->Data);
        if (std::strcmp(def->Name, name) == 0)
            return def;
    }
    return nullptr;
}
} // namespace

// Walks the MatrixTypePre chain before the own list, so a parent column hides an own column of the
// same name; null when no level has it.
SdifColumnDefT* SdifMatrixTypeGetColumnDef(const SdifMatrixTypeT* type, const char* name)
{
    if (type->MatrixTypePre)
        if (SdifColumnDefT* def = SdifMatrixTypeGetColumnDef(type->MatrixTypePre, name))
            return def;
    return OwnColumn(type, name);
}

SdifMatrixTypeT* SdifMatrixTypeInsertTailColumnDef(SdifMatrixTypeT* type, const char* name)
{
    // The duplicate check runs over the parents too and comes before the lock check, so a repeated
    // name on a locked type is reported as eExistYet.
    if (SdifMatrixTypeGetColumnDef(type, name))
    {
        _SdifError(eExistYet, name);
        return nullptr;
    }
    if (!type->ModifMode)
    {
        _SdifError(eNoModifErr, SdifSignatureToString(type->Signature));
        return nullptr;
    }
    auto* def = new (std::nothrow) SdifColumnDefT{};
    if (def)
        def->Name = strdup(name);
    // A failed strdup or list insertion frees whatever was made so far, so nothing is left
    // half-linked in the list.
    if (!def || !def->Name || !SdifListPutTail(type->ColumnUserList, def))
    {
        if (def)
            std::free(def->Name);
        delete def;
        _SdifError(eAllocFail, "ColumnDef allocation");
        return nullptr;
    }
    // The number is given only after a successful insertion, so the numbers stay consecutive from
    // the parent's count.
    def->Num = ++type->NbColumnDef;
    return type;
}

SdifMatrixTypeT* SdifGetMatrixType(SdifHashTableT* table, SdifSignature signature)
{
    // The table is keyed by the signature value itself; null when the signature is absent.
    return static_cast<SdifMatrixTypeT*>(SdifHashTableSearch(table, &signature, 1));
}

void SdifPutMatrixType(SdifHashTableT* table, SdifMatrixTypeT* type)
{
    SdifHashTablePut(table, &type->Signature, 1, type);
}

// ---------------------------------------------------------------------------------------------
// Frame types
// ---------------------------------------------------------------------------------------------

void SdifKillComponent(void* component)
{
    auto* c = static_cast<SdifComponentT*>(component);
    if (!c)
    {
        _SdifError(eFreeNull, "Component free");
        return;
    }
    std::free(c->Name);
    delete c;
}

SdifFrameTypeT* SdifCreateFrameType(SdifSignature signature, SdifFrameTypeT* predefined)
{
    auto* type = new (std::nothrow) SdifFrameTypeT{};
    // Components are kept in a 13-bucket table with integer keys (the matrix signature) and
    // SdifKillComponent as destructor.
    if (type)
        type->ComponentUseHT = SdifCreateHashTable(13, eHashInt4, SdifKillComponent);
    if (!type || !type->ComponentUseHT)
    {
        delete type;
        _SdifError(eAllocFail, "FrameType allocation");
        return nullptr;
    }
    type->Signature = signature;
    type->ModifMode = 1;
    if (predefined)
    {
        if (predefined->Signature == signature)
        {
            type->FrameTypePre = predefined;
            // Components added here are numbered after the parent's; NbComponentUse is not copied
            // and counts only those added to this type.
            type->NbComponent = predefined->NbComponent;
        }
        else
        {
            char text[64];
            std::snprintf(text, sizeof text, "'%s'(Pre) != '%s'", SdifSignatureToString(predefined->Signature),
                          SdifSignatureToString(signature));
            _SdifError(eInvalidPreType, text);
        }
    }
    return type;
}

void SdifKillFrameType(SdifFrameTypeT* type)
{
    if (!type)
    {
        _SdifError(eFreeNull, "FrameType free");
        return;
    }
    SdifKillHashTable(type->ComponentUseHT);
    delete type;
}

SdifComponentT* SdifFrameTypeGetComponent_MtrxS(const SdifFrameTypeT* type, SdifSignature matrixSignature)
{
    // The parent chain is searched first, then this type's table by matrix signature.
    if (type->FrameTypePre)
        if (SdifComponentT* c = SdifFrameTypeGetComponent_MtrxS(type->FrameTypePre, matrixSignature))
            return c;
    return static_cast<SdifComponentT*>(SdifHashTableSearch(type->ComponentUseHT, &matrixSignature, 1));
}

// The table is keyed by matrix signature, so finding a component by name has to scan every bucket
// and chain at each level of the chain.
SdifComponentT* SdifFrameTypeGetComponent(const SdifFrameTypeT* type, const char* name)
{
    if (type->FrameTypePre)
        if (SdifComponentT* c = SdifFrameTypeGetComponent(type->FrameTypePre, name))
            return c;
    const SdifHashTableT* table = type->ComponentUseHT;
    for (uint32_t b = 0; b < table->HashSize; ++b)
        for (const SdifHashNS* entry = table->Table[b]; entry; entry = entry->Next)
        {
            auto* c = static_cast<SdifComponentT*>(entry->Data);
            // Entries with null data are skipped rather than compared.
            if (c && std::strcmp(c->Name, name) == 0)
                return c;
        }
    return nullptr;
}

SdifFrameTypeT* SdifFrameTypePutComponent(SdifFrameTypeT* type, SdifSignature matrixSignature, const char* name)
{
    // Both the matrix signature and the name must be new across the whole parent chain, and these
    // checks run before the lock check.
    if (SdifFrameTypeGetComponent_MtrxS(type, matrixSignature))
    {
        _SdifError(eExistYet, SdifSignatureToString(matrixSignature));
        return nullptr;
    }
    if (SdifFrameTypeGetComponent(type, name))
    {
        _SdifError(eExistYet, name);
        return nullptr;
    }
    if (!type->ModifMode)
    {
        _SdifError(eNoModifErr, SdifSignatureToString(type->Signature));
        return nullptr;
    }
    auto* c = new (std::nothrow) SdifComponentT{};
    if (c)
        c->Name = strdup(name);
    if (!c || !c->Name)
    {
        if (c)
            std::free(c->Name);
        delete c;
        _SdifError(eAllocFail, "Component allocation");
        return nullptr;
    }
    c->MtrxS = matrixSignature;
    // Num continues the type's count, parent included, while NbComponentUse counts only this
    // type's own components; a parent with 2 components makes the first one added here Num 3 and
    // NbComponentUse 1.
    c->Num = ++type->NbComponent;
    type->NbComponentUse++;
    // The key is the component's own MtrxS field.
    SdifHashTablePut(type->ComponentUseHT, &c->MtrxS, 1, c);
    return type;
}

SdifFrameTypeT* SdifGetFrameType(SdifHashTableT* table, SdifSignature signature)
{
    return static_cast<SdifFrameTypeT*>(SdifHashTableSearch(table, &signature, 1));
}

void SdifPutFrameType(SdifHashTableT* table, SdifFrameTypeT* type)
{
    SdifHashTablePut(table, &type->Signature, 1, type);
}

// ---------------------------------------------------------------------------------------------
// Lookups for headers
// ---------------------------------------------------------------------------------------------

SdifMatrixTypeT* SdifTestMatrixType(SdifFileT* file, SdifSignature signature)
{
    // A zero signature is taken as empty and refused before any table is searched.
    if (signature == 0)
    {
        _SdifFError(file, eUnDefined, "Empty Signature for Matrix Type");
        return nullptr;
    }
    if (SdifMatrixTypeT* type = SdifGetMatrixType(file->MatrixTypesTable, signature))
        return type;
    // On a miss in the file's table, a predefined type of that signature gets a new, empty
    // file-level child, which is stored so later lookups find it in the file's own table.
    if (SdifFileT* predefined = Predefined(file))
        if (SdifMatrixTypeT* pre = SdifGetMatrixType(predefined->MatrixTypesTable, signature))
        {
            SdifMatrixTypeT* type = SdifCreateMatrixType(signature, pre);
            if (!type)
            {
                _SdifFError(file, eAllocFail, "MatrixType allocation");
                return nullptr;
            }
            SdifPutMatrixType(file->MatrixTypesTable, type);
            return type;
        }
    // The report gives the signature both as text and in hex.
    char text[96];
    std::snprintf(text, sizeof text, "Matrix Type : '%s' (0x%08x)", SdifSignatureToString(signature), signature);
    _SdifFError(file, eUnDefined, text);
    return nullptr;
}

SdifFrameTypeT* SdifTestFrameType(SdifFileT* file, SdifSignature signature)
{
    // Same path as SdifTestMatrixType: file table, then a child of the predefined type, else
    // eUnDefined.
    if (SdifFrameTypeT* type = SdifGetFrameType(file->FrameTypesTable, signature))
        return type;
    if (SdifFileT* predefined = Predefined(file))
        if (SdifFrameTypeT* pre = SdifGetFrameType(predefined->FrameTypesTable, signature))
        {
            SdifFrameTypeT* type = SdifCreateFrameType(signature, pre);
            if (!type)
            {
                _SdifFError(file, eAllocFail, "FrameType allocation");
                return nullptr;
            }
            SdifPutFrameType(file->FrameTypesTable, type);
            return type;
        }
    char text[96];
    std::snprintf(text, sizeof text, "Frame Type '%s' (0x%08x)", SdifSignatureToString(signature), signature);
    _SdifFError(file, eUnDefined, text);
    return nullptr;
}

bool SdifTestMatrixTypeModifMode(SdifFileT* file, SdifMatrixTypeT* type)
{
    // ModifMode 0 means the type was already declared in this file; that is reported as
    // eUserDefInFileYet and the caller skips the declaration.
    if (type->ModifMode)
        return true;
    char text[64];
    std::snprintf(text, sizeof text, "Matrix Type '%s' ", SdifSignatureToString(type->Signature));
    _SdifFError(file, eUserDefInFileYet, text);
    return false;
}

bool SdifTestFrameTypeModifMode(SdifFileT* file, SdifFrameTypeT* type)
{
    if (type->ModifMode)
        return true;
    char text[64];
    std::snprintf(text, sizeof text, "Frame Type '%s' ", SdifSignatureToString(type->Signature));
    _SdifFError(file, eUserDefInFileYet, text);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Declarations
// ---------------------------------------------------------------------------------------------

namespace
{

/// The file's type of that signature, made (with its predefined parent) when it has none.
template <typename T, typename Get, typename Create, typename Put, typename PreTable>
T* FindOrMake(SdifFileT* file, SdifHashTableT* table, SdifSignature signature, Get get, Create create, Put put,
              PreTable preTable)
{
    // Unlike SdifTestMatrixType, a type is created even with no predefined match (pre stays null),
    // so a declaration can bring in a new signature; preTable picks the matching table of the
    // predefined file.
    if (T* type = get(table, signature))
        return type;
    T* pre = nullptr;
    if (SdifFileT* predefined = Predefined(file))
        pre = get(preTable(predefined), signature);
    T* type = create(signature, pre);
    if (!type)
    {
        _SdifFError(file, eAllocFail, "Type allocation");
        return nullptr;
    }
    put(table, type);
    return type;
}

// Parses "<signature> { col, col, ... }": each word ended by ',' becomes a column, and the word
// before '}' is the last one.
template <typename S>
void OneMatrixType(SdifFileT* file, S& source)
{
    SdifSignature signature = 0;
    int c = GetSignature(source, &signature);
    if (!SdifTestSignature(file, c, signature, "Matrix"))
        return;
    SdifMatrixTypeT* type = FindOrMake<SdifMatrixTypeT>(
        file, file->MatrixTypesTable, signature, SdifGetMatrixType, SdifCreateMatrixType, SdifPutMatrixType,
        [](SdifFileT* f) { return f->MatrixTypesTable; });
    if (!type)
        return;
    if (!SdifTestMatrixTypeModifMode(file, type))
    {
        // A locked type's body is skipped up to one of "}:[];", and the stop char must be '}'.
        c = SkipUntil(source, "}:[];");
        SdifTestCharEnd(file, c, '}', "", false, "end of matrix type skiped missing");
        return;
    }
    char word[wordRoom];
    // The text before '{' must end at '{'; whether any text came before it is passed along with
    // that word.
    c = GetStringUntil(source, word, sizeof word, SdifReservedChars);
    if (!SdifTestCharEnd(file, c, '{', word, word[0] != '\0', "Matrix Type"))
        return;
    for (;;)
    {
        c = GetStringUntil(source, word, sizeof word, SdifReservedChars);
        if (c != ',')
            break;
        // A duplicate column is reported by the insertion, and parsing goes on with the next word.
        SdifMatrixTypeInsertTailColumnDef(type, word);
    }
    // For "{a, b}", a is added at ',' and b here; "{}" adds nothing. The type is locked only when
    // the body really ends at '}'.
    if (SdifTestCharEnd(file, c, '}', word, false, "end of matrix type missing"))
    {
        if (word[0])
            SdifMatrixTypeInsertTailColumnDef(type, word);
        type->ModifMode = 0;
    }
}

// Reads one "<matrix signature> <name>;" into the caller's buffers, with name room of wordRoom
// chars. It returns '}' at the end of the frame body and eEof when input ends before any
// signature.
template <typename S>
int OneComponent(SdifFileT* file, S& source, SdifSignature* matrixSignature, char* name)
{
    name[0] = '\0';
    int c = GetSignature(source, matrixSignature);
    if (c == '}')
    {
        // A bare '}' ends the body quietly; a signature directly followed by '}', as in "1TRC}",
        // is reported as an incomplete component.
        if (*matrixSignature == 0)
            return '}';
        char text[64];
        std::snprintf(text, sizeof text, "Incomplete Component : '%s%c'", SdifSignatureToString(*matrixSignature), c);
        _SdifFError(file, eSyntax, text);
        return '}';
    }
    if (c == eEof && *matrixSignature == 0)
        return eEof;
    if (!SdifTestSignature(file, c, *matrixSignature, "matrix signature of Component"))
        return c == eEof ? eEof : (c == ';' ? ';' : c);
    c = GetStringUntil(source, name, wordRoom, SdifReservedChars);
    // When the name does not end at ';' the signature is zeroed, so the caller adds nothing.
    if (!SdifTestCharEnd(file, c, ';', name, false, "Component must be finished by ';'"))
    {
        *matrixSignature = 0;
        return c;
    }
    return c;
}

template <typename S>
void OneFrameType(SdifFileT* file, S& source)
{
    SdifSignature signature = 0;
    int c = GetSignature(source, &signature);
    if (!SdifTestSignature(file, c, signature, "Frame"))
        return;
    SdifFrameTypeT* type = FindOrMake<SdifFrameTypeT>(
        file, file->FrameTypesTable, signature, SdifGetFrameType, SdifCreateFrameType, SdifPutFrameType,
        [](SdifFileT* f) { return f->FrameTypesTable; });
    if (!type)
        return;
    if (!SdifTestFrameTypeModifMode(file, type))
    {
        c = SkipUntil(source, "}:[]");
        SdifTestCharEnd(file, c, '}', "", false, "end of frame type skiped missing");
        return;
    }
    char word[wordRoom];
    c = GetStringUntil(source, word, sizeof word, SdifReservedChars);
    if (!SdifTestCharEnd(file, c, '{', word, word[0] != '\0', "Frame"))
        return;
    for (;;)
    {
        SdifSignature matrix = 0;
        char name[wordRoom];
        c = OneComponent(file, source, &matrix, name);
        // A component is added only if it ended with ';', has a signature and names a matrix type
        // known to the file or the predefined file; that lookup may itself create a file-level
        // matrix type.
        if (c == ';' && matrix != 0 && SdifTestMatrixType(file, matrix))
            SdifFrameTypePutComponent(type, matrix, name);
        if (c == '}' || c == eEof)
            break;
    }
    // The type is locked whether the body ended at '}' or at end of input.
    type->ModifMode = 0;
}

template <typename S>
void AllTypesInBraces(SdifFileT* file, S& source, bool binary)
{
    // The binary flag only decides whether this warning is printed.
    if (binary)
        Message("Warning, this file uses an intermediate format for the user defined types.  Portablity with "
                "programs not using the VELOM SDIF library is not guaranteed.");
    // A second types chunk is reported but still parsed.
    if (file->TypeDefPass)
        _SdifFError(file, eOnlyOneChunkOf, "1TYP");
    char word[wordRoom];
    int c = GetStringUntil(source, word, sizeof word, SdifReservedChars);
    if (!SdifTestCharEnd(file, c, '{', word, word[0] != '\0', "Begin of Types declarations"))
        return;
    SdifSignature signature = 0;
    for (;;)
    {
        c = GetSignature(source, &signature);
        if (c == '}' || c == eEof)
            break;
        if (signature == e1FTD)
            OneFrameType(file, source);
        else if (signature == e1MTD)
            OneMatrixType(file, source);
        else
        {
            char text[128];
            std::snprintf(text, sizeof text, "Wait '%s' or '%s' : '%s'", SdifSignatureToString(e1MTD),
                          SdifSignatureToString(e1FTD), SdifSignatureToString(signature));
            _SdifFError(file, eSyntax, text);
            // The unknown declaration's body is skipped up to '}', and the loop goes on with the
            // next signature.
            c = SkipUntil(source, "}:[]");
            SdifTestCharEnd(file, c, '}', "", false, "end of unknown type def skiped missing");
            if (c == eEof)
                break;
        }
    }
    // Failure when input ended, or when a signature was read just before the closing '}', as in
    // "1MTD}"; only a clean '}' marks the types as read.
    if (c == eEof || signature != 0)
    {
        _SdifFError(file, eSyntax, SdifSignatureToString(signature));
        return;
    }
    file->TypeDefPass = 1;
}

} // namespace

size_t SdifFGetOneMatrixType(SdifFileT* file, int streamLetter)
{
    size_t count = 0;
    // The stream source adds every char it reads to count, which is the value returned.
    StreamSource source{SdifFGetFILE_SwitchVerbose(file, streamLetter), &count};
    OneMatrixType(file, source);
    return count;
}

size_t SdifFGetOneMatrixTypefromSdifString(SdifFileT* file, SdifStringT* text)
{
    // Text sources advance NbCharRead, so the chars used are the difference from the start
    // position.
    const int32_t start = text->NbCharRead;
    TextSource source{text};
    OneMatrixType(file, source);
    return static_cast<size_t>(text->NbCharRead - start);
}

size_t SdifFGetOneFrameType(SdifFileT* file, int streamLetter)
{
    size_t count = 0;
    StreamSource source{SdifFGetFILE_SwitchVerbose(file, streamLetter), &count};
    OneFrameType(file, source);
    return count;
}

size_t SdifFGetOneFrameTypefromSdifString(SdifFileT* file, SdifStringT* text)
{
    const int32_t start = text->NbCharRead;
    TextSource source{text};
    OneFrameType(file, source);
    return static_cast<size_t>(text->NbCharRead - start);
}

int SdifFGetOneComponent(SdifFileT* file, int streamLetter, SdifSignature* matrixSignature, char* name,
                         size_t* nbCharsRead)
{
    StreamSource source{SdifFGetFILE_SwitchVerbose(file, streamLetter), nbCharsRead};
    return OneComponent(file, source, matrixSignature, name);
}

int SdifFGetOneComponentfromSdifString(SdifFileT* file, SdifStringT* text, SdifSignature* matrixSignature, char* name)
{
    TextSource source{text};
    return OneComponent(file, source, matrixSignature, name);
}

size_t SdifFGetAllType(SdifFileT* file, int streamLetter)
{
    size_t count = 0;
    StreamSource source{SdifFGetFILE_SwitchVerbose(file, streamLetter), &count};
    // Any stream letter other than 't' is taken as the binary form and gets the portability
    // warning.
    AllTypesInBraces(file, source, streamLetter != 't');
    return count;
}

// Unlike SdifFGetAllType, no opening '{' is expected, TypeDefPass is left as it was, and an
// unknown signature is only reported: nothing is skipped, and the loop reads the next signature
// from where it stopped.
size_t SdifFGetAllTypefromSdifString(SdifFileT* file, SdifStringT* text)
{
    const int32_t start = text->NbCharRead;
    TextSource source{text};
    for (;;)
    {
        SdifSignature signature = 0;
        const int c = GetSignature(source, &signature);
        if (c == '}' || c == eEof)
            break;
        if (signature == e1FTD)
            OneFrameType(file, source);
        else if (signature == e1MTD)
            OneMatrixType(file, source);
        else
        {
            const int at = text->NbCharRead;
            // The rest of the input is quoted only when the position lies within 0..SizeW;
            // otherwise an empty string is used.
            const char* rest = at >= 0 && static_cast<uint64_t>(at) <= text->SizeW ? text->str + at : "";
            // The report keeps at most 1 KiB of the message anyway.
            char message[1200];
            std::snprintf(message, sizeof message,
                          "Waiting for signature '%s' or '%s', read '%s' (end char %c=%d) at position %d, \nremaining "
                          "input '%.1024s'",
                          SdifSignatureToString(e1MTD), SdifSignatureToString(e1FTD), SdifSignatureToString(signature),
                          c, c, at, rest);
            _SdifFError(file, eSyntax, message);
        }
    }
    return static_cast<size_t>(text->NbCharRead - start);
}

SdifFileT* SdifFLoadPredefinedTypes(SdifFileT* file, const char* typesFileName)
{
    // A named file is read as text (general header, then ASCII chunks); with no name, an empty
    // name or a failed open, the built-in SdifTypesDefinitions string is parsed instead.
    if (typesFileName && typesFileName[0])
    {
        if (SdifFOpenText(file, typesFileName, ePredefinedTypes))
        {
            SdifFScanGeneralHeader(file);
            SdifFScanAllASCIIChunks(file);
            return file;
        }
        // Printed only when a name was given but the file could not be opened.
        Message("Load Coded Predefinied Types, it can be incomplete (file not found)\n");
    }
    SdifStringT* text = SdifStringNew();
    // If the string cannot be built, the failure goes straight to stderr and the file is returned
    // with no predefined types loaded.
    if (!text || !SdifStringAppend(text, SdifTypesDefinitions))
    {
        std::fprintf(stderr, "CANNOT APPEND THE TYPE DEFINITION STRING !!!! \n");
        SdifStringFree(text);
        return file;
    }
    SdifFGetAllTypefromSdifString(file, text);
    SdifStringFree(text);
    return file;
}
