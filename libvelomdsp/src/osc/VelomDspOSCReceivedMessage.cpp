/*
 * Validates an OSC message in place and answers questions about its address and arguments. init
 * checks the address, the comma-led type tag string and the extent of every argument once, and
 * only then sets typeTagsBegin, typeTagsEnd and arguments. The other methods rely on that check
 * and step from argument to argument with skipArgument without testing bounds again. Address
 * queries split the address into slash-separated levels, and argument readers build
 * OSCReceivedMessageArgument views over a tag and its value bytes.
 */
#include <cstring>

#include "osc/VelomDspOSC.h"
#include "osc/VelomDspOSCBytes.h"
#include "text/VelomDspException.h"

namespace velomdsp
{

namespace
{
[[noreturn]] void fail(const char* text, unsigned long line)
{
    throw Exception(text, "VelomDspOSCReceivedMessage", line, true, false);
}

// The position after the argument of tag at p, in a message already validated.
const char* skipArgument(char tag, const char* p, const char* end)
{
    // The byte sizes here match the checks in init: 4 for 32-bit kinds, 8 for 64-bit kinds,
    // strings to their padded end, and blobs as a 4-byte length plus the data rounded up to four.
    switch (tag)
    {
    case 'i':
    case 'f':
    case 'c':
    case 'r':
    case 'm':
        return p + 4;
    case 'h':
    case 't':
    case 'd':
        return p + 8;
    case 's':
    case 'S':
        return osc::EndOfString(p, end);
    case 'b':
        // A 5-byte blob takes 4 + ((5 + 3) & ~3) = 4 + 8 = 12 bytes.
        return p + 4 + ((static_cast<unsigned long>(osc::ReadUInt32(p)) + 3) & ~3ul);
    default:
        return p;
    }
}

// The same four tags that OSCReceivedMessageArgument::AsNumber accepts.
bool isNumberTag(char t)
{
    return t == 'i' || t == 'h' || t == 'f' || t == 'd';
}
} // namespace

void OSCReceivedMessage::init(const char* data, int size)
{
    if (size > osc::LargestSize || size < 0)
        fail("invalid message size", __LINE__);
    if (size == 0)
        fail("zero length messages not permitted", __LINE__);
    if (size % 4 != 0)
        fail("message size must be multiple of four", __LINE__);
    address = data;
    end = data + size;
    // Cleared first, so a return before the end of init leaves the message with no type tags and
    // no arguments.
    typeTagsBegin = typeTagsEnd = arguments = nullptr;

    const char* p = osc::EndOfString(data, end);
    if (p == nullptr)
        fail("unterminated address pattern", __LINE__);
    // The message holds only an address, with no type tag string.
    if (p == end)
        return;
    if (*p != ',')
        fail("type tags not present", __LINE__);
    // A lone "," followed by a NUL is an empty tag list, so there are no arguments.
    if (p[1] == '\0')
        return;
    const char* tagsEnd = osc::EndOfString(p, end);
    if (tagsEnd == nullptr)
        fail("type tags were not terminated before end of message", __LINE__);
    const char* begin = p + 1;
    // last is the first NUL after the comma, which is the true end of the tags. It is always found
    // because EndOfString stops just after a NUL. For ",if\0" last is begin + 2.
    const char* last = static_cast<const char*>(std::memchr(begin, '\0', static_cast<std::size_t>(tagsEnd - begin)));
    const char* args = tagsEnd;

    // Walk the tags once to check that every argument lies inside the message.
    const char* q = args;
    int depth = 0;
    // Example: a 20-byte message with tags ",if\0" at offset 8 has its arguments at 12. Then 'i'
    // needs 4 bytes (q = 16) and 'f' needs 4 more (q = 20 = end), so the message is accepted.
    for (const char* t = begin; t < last; ++t)
    {
        const long remaining = end - q;
        switch (*t)
        {
        case 'i':
        case 'f':
        case 'c':
        case 'r':
        case 'm':
            if (remaining < 4)
                fail("arguments exceed message size", __LINE__);
            q += 4;
            break;
        case 'h':
        case 't':
        case 'd':
            if (remaining < 8)
                fail("arguments exceed message size", __LINE__);
            q += 8;
            break;
        case 's':
        case 'S':
            if (remaining <= 0)
                fail("arguments exceed message size", __LINE__);
            q = osc::EndOfString(q, end);
            if (q == nullptr)
                fail("unterminated string argument", __LINE__);
            break;
        case 'b':
        {
            if (remaining < 4)
                fail("arguments exceed message size", __LINE__);
            // The blob length is rounded up to four before it is compared with what remains, so
            // the padding bytes must also fit.
            const unsigned long blob = (static_cast<unsigned long>(osc::ReadUInt32(q)) + 3) & ~3ul;
            if (4 + blob > static_cast<unsigned long>(remaining))
                fail("arguments exceed message size", __LINE__);
            q += 4 + blob;
            break;
        }
        case 'T':
        case 'F':
        case 'N':
        case 'I':
            break;
        // Brackets only need to balance. They take no argument bytes.
        case '[':
            ++depth;
            break;
        case ']':
            --depth;
            break;
        default:
            throw Exception(String("unknown type tag : ") + *t, "VelomDspOSCReceivedMessage", __LINE__, true, false);
        }
    }
    if (depth != 0)
        fail("array was not terminated before end of message (expected ']' end of array tag)", __LINE__);
    // Set only after every argument has been checked, so GetArgument and the other readers never
    // see unchecked tags.
    typeTagsBegin = begin;
    typeTagsEnd = last;
    arguments = args;
}

OSCReceivedMessageArgument OSCReceivedMessage::GetArgument(unsigned long index) const
{
    if (index >= GetNumArguments())
        return OSCReceivedMessageArgument();
    // Arguments have different widths, so reaching argument index means skipping each one before
    // it. The cost grows with index.
    const char* p = arguments;
    for (unsigned long k = 0; k < index; ++k)
        p = skipArgument(typeTagsBegin[k], p, end);
    return OSCReceivedMessageArgument(typeTagsBegin + index, p);
}

// Renders the address, then each argument after a space. Tags without a case below, such as blobs,
// throw.
String OSCReceivedMessage::StringRepresentation() const
{
    String text(address);
    const char* p = arguments;
    for (unsigned long k = 0; k < GetNumArguments(); ++k)
    {
        const OSCReceivedMessageArgument a(typeTagsBegin + k, p);
        text += ' ';
        switch (typeTagsBegin[k])
        {
        case 'T':
            text += "true";
            break;
        case 'F':
            text += "false";
            break;
        case 'c':
            text += a.AsChar();
            break;
        case 'i':
            text += String(static_cast<long>(a.AsInt32()));
            break;
        case 'h':
            text += String(static_cast<long>(a.AsInt64()));
            break;
        case 'f':
            text += String(a.AsFloat());
            break;
        case 'd':
            text += String(a.AsDouble());
            break;
        case 't':
            text += String(static_cast<unsigned long>(a.AsTimeTag()));
            break;
        case 's':
            text += String("\"") + a.AsString() + "\"";
            break;
        default:
            throw Exception(String("unexpected type tag : ") + typeTagsBegin[k], "VelomDspOSCReceivedMessage",
                            __LINE__, true, false);
        }
        p = skipArgument(typeTagsBegin[k], p, end);
    }
    // Trailing spaces are trimmed, for example a final 'c' argument that is a space.
    unsigned long length = text.Length();
    while (length != 0 && text.C_Str()[length - 1] == ' ')
        --length;
    return length == text.Length() ? text : text.SubString(0, length);
}

namespace
{
String stripSlashes(const String& address)
{
    String s = address;
    if (s.StartsWith('/'))
        s.RemoveFirstCharacters(1);
    if (s.EndsWith('/'))
        s.RemoveLastCharacters(1);
    return s;
}
} // namespace

// "/a/b/" loses one leading and one trailing slash and becomes ["a", "b"].
StringArray OSCReceivedMessage::getPatternHierarchy(const String& address)
{
    return StringArray::SplitString(stripSlashes(address).C_Str(), String("/"));
}

unsigned int OSCReceivedMessage::GetNumHierarchyInAddressPattern() const
{
    // One more than the slashes left after stripping: "/a/b/" gives 1 + 1 = 2.
    return static_cast<unsigned int>(stripSlashes(String(address)).CountOccurence('/', false)) + 1;
}

bool OSCReceivedMessage::PatternMatches(const String& pattern) const
{
    const StringArray mine = getPatternHierarchy(String(address));
    const StringArray theirs = getPatternHierarchy(pattern);
    if (mine.Size() != theirs.Size())
        return false;
    for (unsigned long i = 0; i < theirs.Size(); ++i)
        if (!(theirs[i] == "*") && !(theirs[i] == mine[i]))
            return false;
    return true;
}

// Levels count from 0. A level past the last gives an empty String.
String OSCReceivedMessage::GetPatternSelector(unsigned int level) const
{
    const StringArray levels = getPatternHierarchy(String(address));
    return level < levels.Size() ? levels[level] : String();
}

bool OSCReceivedMessage::AllArgumentsAreNumber() const
{
    for (unsigned long k = 0; k < GetNumArguments(); ++k)
        if (!isNumberTag(typeTagsBegin[k]))
            return false;
    return true;
}

// Each format letter accepts a set of tags: b takes T, F, h or i; d takes d; f takes f; i and l
// take h or i; n takes any number; s takes s or c. Any other letter fails. With exact false, extra
// trailing arguments are allowed, so "is" matches tags "isf".
bool OSCReceivedMessage::CheckArgumentsFormat(const char* format, bool exact) const
{
    const unsigned long letters = std::strlen(format);
    const unsigned long count = GetNumArguments();
    if (exact ? count != letters : count < letters)
        return false;
    for (unsigned long k = 0; k < letters; ++k)
    {
        const char* accepted;
        switch (format[k])
        {
        case 'b':
            accepted = "TFhi";
            break;
        case 'd':
            accepted = "d";
            break;
        case 'f':
            accepted = "f";
            break;
        case 'i':
        case 'l':
            accepted = "hi";
            break;
        case 'n':
            accepted = "ihfd";
            break;
        case 's':
            accepted = "sc";
            break;
        default:
            return false;
        }
        // The '\0' test comes first because strchr would match the terminator of accepted.
        if (typeTagsBegin[k] == '\0' || std::strchr(accepted, typeTagsBegin[k]) == nullptr)
            return false;
    }
    return true;
}

bool OSCReceivedMessage::ArgumentIsStringOrChar(unsigned long index) const
{
    return index < GetNumArguments() && (typeTagsBegin[index] == 's' || typeTagsBegin[index] == 'c');
}

// values is resized before the loop. When a non-number tag appears, values keeps the earlier
// converted entries and the rest are left unset.
bool OSCReceivedMessage::GetArguments(Vector<float>& values) const
{
    ResizeVector(values, GetNumArguments());
    const char* p = arguments;
    for (unsigned long k = 0; k < GetNumArguments(); ++k)
    {
        if (!isNumberTag(typeTagsBegin[k]))
            return false;
        values[k] = static_cast<float>(OSCReceivedMessageArgument(typeTagsBegin + k, p).AsNumber());
        p = skipArgument(typeTagsBegin[k], p, end);
    }
    return true;
}

double OSCReceivedMessage::GetArgumentAsNumber(unsigned long index) const
{
    return GetArgument(index).AsNumber();
}

// A missing argument (an index past the last) or one that is neither 'c' nor 's' gives an empty
// String rather than throwing.
String OSCReceivedMessage::GetArgumentAsString(unsigned long index) const
{
    const OSCReceivedMessageArgument a = GetArgument(index);
    if (a.typeTag == nullptr)
        return String();
    if (*a.typeTag == 'c')
        return String(a.AsChar());
    if (*a.typeTag == 's')
        return a.AsString();
    return String();
}

} // namespace velomdsp
