// The selection of an opening name: "file::selection". The selection is parsed into six element
// lists kept with the open file; a malformed one is reported on the process's standard error.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sdif/Sdif.h"

namespace
{

// Splits an open name at its last "::" into a file name and a selection text, then parses that
// text into the element lists of an SdifSelectionT. Parsing runs left to right. A leading list
// separator picks the first list, and frame is used when there is none. Parse then reads values
// with that list's reader until a list separator switches lists or the text ends. SdifInitSelect
// fills the separator caches, but the matchers compute the same values themselves when it has not
// run. Any error is printed and stops the parse, keeping the elements already stored.
const char* const separators[10] = {"::", "#", ":", "/", ".", "_", "@", ",", "-", "+"};
// Cached separator lengths; a zero entry means SdifInitSelect has not run yet.
size_t separatorLength[10];
// First character of each separator plus a terminator, so the array can serve as a strchr
// character set.
char separatorFirstChars[11];

bool IsSelectSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void SkipSpace(const char*& p)
{
    while (*p && IsSelectSpace(*p))
        ++p;
}

/// Skips white space and matches a separator at p; moves past it. -1 when none matches.
int MatchSeparator(const char*& p)
{
    SkipSpace(p);
    // Order matters: "::" is tried before ":", so a double colon is never read as two single-colon
    // separators. Callers compare the returned index with the sst_ constants.
    for (int i = 0; i < 10; ++i)
    {
        const size_t length = separatorLength[i] ? separatorLength[i] : std::strlen(separators[i]);
        if (std::strncmp(p, separators[i], length) == 0)
        {
            p += length;
            return i;
        }
    }
    return -1;
}

bool IsFirstSeparatorChar(char c)
{
    // The literal holds the same first characters that SdifInitSelect copies, so the answer does
    // not depend on whether init has run.
    return c && std::strchr(separatorFirstChars[0] ? separatorFirstChars : ":#:/._@,-+", c) != nullptr;
}

bool IsListSeparator(int s)
{
    // The list separators are the contiguous sst_ indices from stream to time, and each one names
    // the list whose values follow it.
    return s >= sst_stream && s <= sst_time;
}

struct ParseState
{
    const char* start; // the whole selection text
};

void Complain(const ParseState& state, const char* listName, const char* where)
{
    // The text before where is printed as the recently read part, with where - start as its
    // length.
    std::fprintf(stderr, "ERROR: SDIF selection: can't parse %s from '%s'\n(recently read: '%.*s'):\n", listName,
                 where, static_cast<int>(where - state.start), state.start);
}

using ValueReader = bool (*)(const char*& p, SdifSelectValueU& value);

bool ReadInt(const char*& p, SdifSelectValueU& value)
{
    // Works on a copy so that p only moves on success. "  -42x" gives -42 and leaves p on 'x'. A
    // lone sign or a missing digit returns false with p unchanged.
    const char* q = p;
    while (*q && IsSelectSpace(*q))
        ++q;
    bool negative = false;
    if (*q == '+' || *q == '-')
    {
        negative = *q == '-';
        ++q;
    }
    if (!std::isdigit(static_cast<unsigned char>(*q)))
        return false;
    long long n = 0;
    while (std::isdigit(static_cast<unsigned char>(*q)))
    {
        // Digits past the 32-bit limit are still consumed but no longer added in. For
        // "99999999999", n stops growing after ten digits and is clamped to 2147483647 below.
        if (n < 0x7FFFFFFFLL)
            n = n * 10 + (*q - '0');
        ++q;
    }
    if (n > 0x7FFFFFFFLL)
        n = 0x7FFFFFFFLL;
    value.integer = static_cast<int32_t>(negative ? -n : n);
    p = q;
    return true;
}

bool ReadReal(const char*& p, SdifSelectValueU& value)
{
    char* end = nullptr;
    // strtod skips leading white space and consumes a sign, a decimal point and an exponent, so
    // '.', '-' and '+' inside a time are not taken as separators.
    const double v = std::strtod(p, &end);
    if (end == p)
        return false;
    value.real = v;
    p = end;
    return true;
}

bool ReadSignature(const char*& p, SdifSelectValueU& value)
{
    SkipSpace(p);
    const char* q = p;
    // The name runs up to the first character that could start a separator, and only its first
    // four characters form the signature: "1FQ0x.yz" gives "1FQ0".
    while (*q && !IsFirstSeparatorChar(*q))
        ++q;
    if (q == p)
        return false;
    char text[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < 4 && p + i < q; ++i)
        text[i] = p[i];
    value.signature = SdifStringToSignature(text);
    p = q;
    return true;
}

bool ReadColumn(const char*& p, SdifSelectValueU& value)
{
    // A column given by name is not supported: only numbers are read.
    return ReadInt(p, value);
}

bool Append(SdifListT* list, const SdifSelectElementT& element)
{
    // Elements are heap copies because every element list frees what it holds with
    // SdifKillSelectElement.
    auto* copy = new (std::nothrow) SdifSelectElementT(element);
    if (!copy || !SdifListPutTail(list, copy))
    {
        delete copy;
        _SdifError(eAllocFail, "SelectElement allocation");
        return false;
    }
    return true;
}

/// Reads one list; sets next to the list separator that ended it (or -1 at the end).
int Parse(const ParseState& state, const char*& p, ValueReader read, SdifListT* list, bool numerical,
          const char* listName, int& next)
{
    // Returns 1 on success and 0 after printing an error. Elements appended before an error stay
    // in the list.
    next = -1;
    for (;;)
    {
        // Value-initialized, so an element without a range keeps a zero range value.
        SdifSelectElementT element{};
        element.rangetype = sst_norange;
        const char* valueStart = p;
        if (!read(p, element.value))
        {
            Complain(state, listName, valueStart);
            std::fprintf(stderr, "Can't read value from '%s'\n\n\n", valueStart);
            return 0;
        }
        const char* afterValue = p;
        int s = MatchSeparator(p);
        if (s == -1)
        {
            // With no separator the element is still kept, but that is an error unless the text
            // has ended.
            Append(list, element);
            if (*p == '\0')
                return 1;
            Complain(state, listName, afterValue);
            std::fprintf(stderr, "No separator after value '%s'\n\n\n", afterValue);
            return 0;
        }
        if (s == sst_list)
        {
            // The element separator stores this value and reads the next value of the same list.
            Append(list, element);
            continue;
        }
        if (s == sst_range || s == sst_delta)
        {
            // Only the lists parsed with numerical true (stream, column, row and time) accept a
            // range or a delta.
            if (!numerical)
            {
                Complain(state, listName, afterValue);
                std::fprintf(stderr, "Range only permitted with numerical values\n\n\n");
                return 0;
            }
            const char* rangeStart = p;
            // The range end or delta is read with the list's own reader into element.range.
            if (!read(p, element.range))
            {
                Complain(state, listName, rangeStart);
                std::fprintf(stderr, "Malformed range expression\n\n\n");
                return 0;
            }
            element.rangetype = s == sst_range ? sst_range : sst_delta;
            Append(list, element);
            const char* afterRange = p;
            // After a complete range, only the element separator, a list separator or the end of
            // the text is accepted. Anything else is reported.
            const int t = MatchSeparator(p);
            if (t == sst_list)
                continue;
            if (t == sst_range || t == sst_delta)
            {
                Complain(state, listName, afterRange);
                std::fprintf(stderr, "Another range symbol '%s' after complete range\n\n", separators[t]);
                return 0;
            }
            if (IsListSeparator(t))
            {
                next = t;
                return 1;
            }
            if (t == -1 && *p == '\0')
                return 1;
            Complain(state, listName, afterRange);
            std::fprintf(stderr, "No separator after value '%s'\n\n\n", afterRange);
            return 0;
        }
        // A list separator, or "::" again: the list ends here.
        Append(list, element);
        next = IsListSeparator(s) ? s : -1;
        return 1;
    }
}

void KillElementList(SdifListT*& list)
{
    // Null lists are skipped, and the pointer is reset so that a later call does nothing.
    if (list)
        SdifKillList(list);
    list = nullptr;
}

} // namespace

void SdifInitSelect()
{
    // Caches lengths and first characters so that MatchSeparator and IsFirstSeparatorChar need not
    // recompute them.
    for (int i = 0; i < 10; ++i)
    {
        separatorLength[i] = std::strlen(separators[i]);
        separatorFirstChars[i] = separators[i][0];
    }
    separatorFirstChars[10] = '\0';
}

void SdifKillSelectElement(void* element)
{
    // The deleter given to every element list; it matches the new in Append.
    delete static_cast<SdifSelectElementT*>(element);
}

SdifSelectionT* SdifCreateSelection()
{
    // Value-initialized, so every list pointer and the filename start null.
    auto* selection = new (std::nothrow) SdifSelectionT{};
    if (!selection)
    {
        _SdifError(eAllocFail, "Selection allocation");
        return nullptr;
    }
    SdifListT** lists[6] = {&selection->stream, &selection->frame, &selection->matrix,
                            &selection->column, &selection->row, &selection->time};
    for (SdifListT** list : lists)
    {
        *list = SdifCreateList(SdifKillSelectElement);
        // On failure the lists already made are killed. Those not yet created are still null and
        // are skipped.
        if (!*list)
        {
            SdifFreeSelectionLists(selection);
            delete selection;
            return nullptr;
        }
    }
    return selection;
}

void SdifFreeSelectionLists(SdifSelectionT* selection)
{
    KillElementList(selection->stream);
    KillElementList(selection->frame);
    KillElementList(selection->matrix);
    KillElementList(selection->column);
    KillElementList(selection->row);
    KillElementList(selection->time);
}

void SdifFreeSelection(SdifSelectionT* selection)
{
    if (!selection)
        return;
    // A null filename is reported as eFreeNull, but the lists and the selection are still freed.
    if (selection->filename)
        std::free(selection->filename);
    else
        _SdifError(eFreeNull, "Selection->filename");
    SdifFreeSelectionLists(selection);
    delete selection;
}

int SdifParseSelection(SdifSelectionT* selection, const char* text)
{
    ParseState state{text};
    const char* p = text;
    // Returns 2 for blank text, 0 after a reported error and 1 otherwise.
    SkipSpace(p);
    if (*p == '\0')
        return 2;
    const char* before = p;
    // A leading list separator names the first list. Otherwise p is rewound and the text is read
    // as frame signatures.
    int kind = MatchSeparator(p);
    if (!IsListSeparator(kind))
    {
        p = before;
        kind = sst_frame;
    }
    // Each pass fills one list. Parse sets next to the list separator that ended that list, and
    // the loop also stops at the end of the text.
    while (*p)
    {
        int next = -1;
        int ok = 0;
        switch (kind)
        {
        case sst_stream:
            ok = Parse(state, p, ReadInt, selection->stream, true, "stream", next);
            break;
        case sst_frame:
            ok = Parse(state, p, ReadSignature, selection->frame, false, "frame", next);
            break;
        case sst_matrix:
            ok = Parse(state, p, ReadSignature, selection->matrix, false, "matrix", next);
            break;
        case sst_column:
            ok = Parse(state, p, ReadColumn, selection->column, true, "column", next);
            break;
        case sst_row:
            ok = Parse(state, p, ReadInt, selection->row, true, "row", next);
            break;
        // sst_time and any other kind read real values.
        default:
            ok = Parse(state, p, ReadReal, selection->time, true, "time", next);
            break;
        }
        if (!ok)
            return 0;
        if (next == -1)
            break;
        kind = next;
    }
    return 1;
}

char* SdifGetFilenameAndSelection(const char* name, SdifSelectionT* selection)
{
    if (!name)
        name = "";
    const char* split = nullptr;
    // Keeps the last "::", so "a::b.sdif::#1" gives the file "a::b.sdif" and the selection "#1".
    for (const char* p = std::strstr(name, "::"); p; p = std::strstr(p + 1, "::"))
        split = p;
    // Without "::" the whole name is the file name, and a null name gives an empty one.
    const size_t length = split ? static_cast<size_t>(split - name) : std::strlen(name);
    char* filename = static_cast<char*>(std::malloc(length + 1));
    if (!filename)
    {
        _SdifError(eAllocFail, "Selection->filename");
        return nullptr;
    }
    std::memcpy(filename, name, length);
    filename[length] = '\0';
    // Replaces any earlier filename held by this selection.
    std::free(selection->filename);
    selection->filename = filename;
    selection->basename = SdifBaseName(filename);
    // The parse result is not returned. The caller gets the file name whether or not the selection
    // parsed.
    if (split)
        SdifParseSelection(selection, split + 2);
    return filename;
}
