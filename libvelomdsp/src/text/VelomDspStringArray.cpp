/*
 * Keeps an ordered list of String in a std::vector and turns allocation failures into the
 * toolkit's storage exception through ThrowStorageFailure, which is given the caller's function
 * name. Copy assignment, assignment from standard strings and SplitString build the new contents
 * in a separate vector and swap it in only at the end, so a throw leaves the target as it was.
 * Flatten joins elements with a separator and trims the ends. The SplitString overloads for a
 * pointer and for a stream both end in the one that fills a given result.
 */
#include "text/VelomDspStringArray.h"

#include <cstring>

#include "math/VelomDspVectorImplementation.h"

namespace velomdsp
{

StringArray::StringArray() = default;

// Holds n empty strings; any exception from the resize becomes the storage failure.
StringArray::StringArray(unsigned long n)
{
    try
    {
        strings.resize(n);
    }
    catch (...)
    {
        ThrowStorageFailure(Backtrace::GetCallerFunctionName());
    }
}

// Starts empty, then goes through copy assignment so that copying shares its build-aside path.
StringArray::StringArray(const StringArray& other) : StringArray()
{
    *this = other;
}

StringArray::StringArray(StringArray&& other) noexcept = default;

StringArray::~StringArray() = default;

void StringArray::Resize(unsigned long n)
{
    ResizeVector(strings, n);
}

void StringArray::Clear()
{
    strings.clear();
}

void StringArray::PushBack(const String& s)
{
    try
    {
        strings.push_back(s);
    }
    catch (...)
    {
        ThrowStorageFailure(Backtrace::GetCallerFunctionName());
    }
}

StringArray& StringArray::operator=(const StringArray& other)
{
    // Self-assignment returns at once instead of building a needless copy.
    if (this == &other)
        return *this;
    // Built aside and swapped in, so that a failure leaves this array as it was.
    std::vector<String> copy;
    ResizeVector(copy, other.strings.size());
    for (unsigned long i = 0; i < copy.size(); ++i)
        copy[i] = other.strings[i];
    strings.swap(copy);
    return *this;
}

StringArray& StringArray::operator=(StringArray&& other) noexcept = default;

// Each std::string becomes a String through String's assignment. The result is built aside and
// swapped in as in the copy assignment; no self test is needed because the types differ.
StringArray& StringArray::operator=(const std::vector<std::string>& other)
{
    std::vector<String> copy;
    ResizeVector(copy, other.size());
    for (unsigned long i = 0; i < copy.size(); ++i)
        copy[i] = other[i];
    strings.swap(copy);
    return *this;
}

// Sizes are compared first, then elements with String equality. That equality stops at the first
// zero byte, so elements that differ only after an embedded zero byte compare equal.
bool StringArray::operator==(const StringArray& other) const
{
    if (strings.size() != other.strings.size())
        return false;
    for (unsigned long i = 0; i < strings.size(); ++i)
        if (!(strings[i] == other.strings[i]))
            return false;
    return true;
}

// Linear scan using the same String equality as operator==.
bool StringArray::Contains(const String& s) const
{
    for (const String& element : strings)
        if (element == s)
            return true;
    return false;
}

String StringArray::Flatten(const StringArray& parts, const String& separator)
{
    String result;
    const unsigned long n = parts.Size();
    for (unsigned long i = 0; i < n; ++i)
    {
        result.Append(parts[i]);
        // The separator goes only between elements: no parts give an empty result and one part
        // gives that part alone.
        if (i + 1 < n)
            result.Append(separator);
    }
    // Only the two ends are trimmed. For example {" a", "b "} joined with "," gives " a,b ", which
    // becomes "a,b"; spaces next to inner separators stay.
    result.RemoveLeadingAndTrailingSpaces();
    return result;
}

// text is read up to its zero byte and its first byte is always read, so it must not be null.
// Trace with "a,,b," and ",": the pieces are "a", then "", then "b", and then rest is empty. The
// result is {"a", "", "b"}.
void StringArray::SplitString(StringArray& result, const char* text, const String& separator)
{
    // The pieces are collected aside and swapped in, so that a failure leaves result as it was.
    std::vector<String> pieces;
    try
    {
        const char* rest = text;
        const char* sep = separator.C_Str();
        const size_t sepLength = std::strlen(sep);
        // strstr with an empty needle matches at rest itself, so rest would never advance; an
        // empty separator therefore skips the loop and keeps the whole text as one piece.
        if (sepLength != 0)
        {
            for (const char* found = std::strstr(rest, sep); found != nullptr; found = std::strstr(rest, sep))
            {
                pieces.emplace_back(std::string(rest, static_cast<size_t>(found - rest)));
                rest = found + sepLength;
            }
        }
        if (rest[0] != '\0')
            pieces.emplace_back(rest);
        // Reached with no pieces only for an empty text, which then gives one empty piece. A text
        // of "," already gives {""} from the loop.
        if (pieces.empty())
            pieces.emplace_back();
    }
    catch (...)
    {
        ThrowStorageFailure(Backtrace::GetCallerFunctionName());
    }
    // The swap happens after the try block, so result changes only once every piece has been
    // built.
    result.strings.swap(pieces);
}

StringArray StringArray::SplitString(const char* text, const String& separator)
{
    StringArray result;
    SplitString(result, text, separator);
    return result;
}

StringArray StringArray::SplitString(const std::ostringstream& stream, const String& separator)
{
    std::string text;
    try
    {
        // str() returns a copy of the stream's contents. That copy is kept in text for the whole
        // split, because the split reads it through c_str().
        text = stream.str();
    }
    catch (...)
    {
        ThrowStorageFailure(Backtrace::GetCallerFunctionName());
    }
    return SplitString(text.c_str(), separator);
}

} // namespace velomdsp
