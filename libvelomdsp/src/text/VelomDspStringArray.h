#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "text/VelomDspString.h"

namespace velomdsp
{

/// Ordered list of String.
class StringArray
{
public:
    StringArray();
    explicit StringArray(unsigned long n);
    StringArray(const StringArray& other);
    StringArray(StringArray&& other) noexcept;
    ~StringArray();

    unsigned long Size() const { return strings.size(); }
    String& operator[](unsigned long i) { return strings[i]; }
    const String& operator[](unsigned long i) const { return strings[i]; }

    /// New elements are empty; a failed resize throws Exception naming the caller and leaves the
    /// array unchanged.
    void Resize(unsigned long n);
    void Clear();
    void PushBack(const String& s);

    StringArray& operator=(const StringArray& other);
    StringArray& operator=(StringArray&& other) noexcept;
    StringArray& operator=(const std::vector<std::string>& other);

    bool operator==(const StringArray& other) const;
    bool Contains(const String& s) const;

    void Swap(StringArray& other) noexcept { strings.swap(other.strings); }

    /// The elements joined with the separator, trimmed of white space at both ends.
    static String Flatten(const StringArray& parts, const String& separator);
    /// The pieces between separators: leading and inner empty pieces stay, a trailing empty
    /// piece is dropped, an empty text gives one empty piece, an empty separator the whole text.
    static void SplitString(StringArray& result, const char* text, const String& separator);
    static StringArray SplitString(const char* text, const String& separator);
    static StringArray SplitString(const std::ostringstream& stream, const String& separator);

private:
    std::vector<String> strings;
};

} // namespace velomdsp
