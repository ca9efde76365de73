/*
 * Implements the toolkit's String, a wrapper around one std::string. Most steps that can allocate
 * run inside guarded, which lets an Exception pass and turns any other standard or unknown failure
 * into an Exception reported under this unit's name. Number texts are made with std::to_chars or
 * under ScopedCLocale, and case changes and space tests also run under it, so the process locale
 * never alters the result. Searches return -1 for no match, and the piece-taking and removing
 * methods find their position with IndexOfFirstOccurence or IndexOfLastOccurence and then cut with
 * SubString or erase.
 */
#include "text/VelomDspString.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <utility>

#include "text/VelomDspCLocale.h"
#include "text/VelomDspException.h"

namespace velomdsp
{

namespace
{

const char* const unitName = "VelomDspString";

// Runs an operation that may fail in the standard library and reports such a failure as an
// Exception located at the given line of this unit.
template <typename F>
decltype(auto) guarded(unsigned long line, F&& operation)
{
    // The result type of operation passes through unchanged, void included.
    try
    {
        return operation();
    }
    catch (const Exception&)
    {
        // An Exception is rethrown as it is, so it is not reported a second time.
        throw;
    }
    catch (const std::exception& e)
    {
        throw Exception(e, unitName, line, true, false);
    }
    catch (...)
    {
        throw UnknownException(unitName, line, true, false);
    }
}

// "%.9g" without touching any locale.
std::string generalText(double x)
{
    char buffer[64];
    // For example 0.1f widened to double gives "0.100000001", and 1e20 gives "1e+20".
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), x, std::chars_format::general, 9);
    return std::string(buffer, result.ptr);
}

// The exact decimal digits of an integral double.
std::string integralDigits(double v)
{
    // 400 characters hold any finite double written in full, the largest having 309 digits.
    char buffer[400];
    v += 0.0; // no "-0"
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), v, std::chars_format::fixed, 0);
    return std::string(buffer, result.ptr);
}

// printf of one value into a string sized to fit, in the "C" locale.
template <typename V>
std::string printfText(const char* format, V value)
{
    ScopedCLocale cLocale;
    // The first call only measures; the second writes into a buffer one longer for the terminating
    // zero, which is then cut off.
    const int size = std::snprintf(nullptr, 0, format, value);
    // A zero or negative size, meaning empty output or an encoding error, gives empty text.
    if (size <= 0)
        return std::string();
    std::string out(static_cast<size_t>(size) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, value);
    out.resize(static_cast<size_t>(size));
    return out;
}

std::string lowerCopy(const std::string& s)
{
    // Under the "C" locale tolower changes only the ASCII letters A to Z.
    ScopedCLocale cLocale;
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

char lowerChar(char c)
{
    ScopedCLocale cLocale;
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Position of the first (or last, overlapping) occurrence of needle, or -1.
long findIn(const std::string& haystack, const char* needle, bool ignoreCase, bool last)
{
    if (needle == nullptr || needle[0] == '\0' || haystack.empty())
        return -1;
    // Case is ignored by lowering copies of both, so the position found is also valid in the
    // original text.
    const std::string n = ignoreCase ? lowerCopy(needle) : std::string(needle);
    const std::string h = ignoreCase ? lowerCopy(haystack) : haystack;
    // rfind finds overlapping matches: the last "aa" in "aaa" is at 1.
    const size_t position = last ? h.rfind(n) : h.find(n);
    return position == std::string::npos ? -1 : static_cast<long>(position);
}

// Each part is written by the real-number form given (a count of decimals or a format).
template <typename Form>
String complexText(double re, double im, const Form& form)
{
    // A zero or NaN imaginary part gives the real part alone; a zero or NaN real part gives only
    // the signed imaginary part. With 1 decimal, (1, -2) becomes "( 1.0 - 2.0j )" and (0, 3)
    // becomes "3.0j".
    if (im == 0.0 || std::isnan(im))
        return String(re, form);
    const String magnitude = String(std::fabs(im), form) + "j";
    if (re != 0.0 && !std::isnan(re))
        return "( " + String(re, form) + (im > 0.0 ? " + " : " - ") + magnitude + " )";
    return im < 0.0 ? "-" + magnitude : magnitude;
}

} // namespace

const String String::NewLine("\n");

// Construction and assignment

String::String() = default;

// Each copy runs in guarded so an allocation failure surfaces as an Exception.
String::String(const char* text_) : text(guarded(__LINE__, [&] { return std::string(text_); })) {}

String::String(const std::string& text_) : text(guarded(__LINE__, [&] { return std::string(text_); })) {}

String::String(std::string&& text_) noexcept : text(std::move(text_)) {}

String::String(const String& other) : text(guarded(__LINE__, [&] { return std::string(other.text); })) {}

String::String(String&& other) noexcept = default;

String::String(char c) : text(1, c) {}

String::String(bool value) : text(value ? "true" : "false") {}

String::String(int value) : String(createFromInteger(static_cast<long long>(value))) {}

String::String(unsigned int value) : String(createFromInteger(static_cast<unsigned long long>(value))) {}

String::String(long value) : String(createFromInteger(static_cast<long long>(value))) {}

String::String(unsigned long value) : String(createFromInteger(static_cast<unsigned long long>(value))) {}

// One argument means zero decimals, which createFromDouble writes with nine significant digits.
String::String(float value) : String(createFromDouble(static_cast<double>(value), 0)) {}

String::String(double value) : String(createFromDouble(value, 0)) {}

String::String(float value, unsigned int decimals) : String(createFromDouble(static_cast<double>(value), decimals)) {}

String::String(double value, unsigned int decimals) : String(createFromDouble(value, decimals)) {}

String::String(float value, const String& format) : String(formatDouble(static_cast<double>(value), format)) {}

String::String(double value, const String& format) : String(formatDouble(value, format)) {}

// format is a printf format taking one unsigned int, applied in the "C" locale.
String::String(unsigned int value, const String& format)
    : text(guarded(__LINE__, [&] { return printfText(format.C_Str(), value); }))
{
}

String::~String() = default;

String& String::operator=(const String& other)
{
    if (this != &other)
        guarded(__LINE__, [&] { text = other.text; });
    return *this;
}

String& String::operator=(String&& other) noexcept = default;

String& String::operator=(const char* other)
{
    guarded(__LINE__, [&] { text.assign(other); });
    return *this;
}

String& String::operator=(const std::string& other)
{
    guarded(__LINE__, [&] { text = other; });
    return *this;
}

std::string String::Str() const
{
    // Str returns a copy, made under guarded.
    return guarded(__LINE__, [&] { return text; });
}

void String::Resize(unsigned long n, char fill)
{
    guarded(913, [&] { text.resize(n, fill); });
}

// Appending and concatenation

void String::Append(char c)
{
    guarded(1013, [&] { text.push_back(c); });
}

void String::Append(const char* other)
{
    guarded(1037, [&] { text.append(other); });
}

void String::Append(const String& other)
{
    // std::string::append copes with other being this very string.
    guarded(1061, [&] { text.append(other.text); });
}

String& String::operator+=(char c)
{
    Append(c);
    return *this;
}

String& String::operator+=(const char* other)
{
    Append(other);
    return *this;
}

String& String::operator+=(const String& other)
{
    Append(other);
    return *this;
}

// Each operator+ copies the left side and appends, leaving both operands unchanged.
String String::operator+(const String& other) const
{
    String result(*this);
    result.Append(other);
    return result;
}

String String::operator+(const char* other) const
{
    String result(*this);
    result.Append(other);
    return result;
}

String String::operator+(char c) const
{
    String result(*this);
    result.Append(c);
    return result;
}

String String::operator+(unsigned int value) const
{
    return *this + String(value);
}

String String::operator+(unsigned long value) const
{
    return *this + String(value);
}

String operator+(const char* left, const String& right)
{
    String result(left);
    result.Append(right);
    return result;
}

std::ostream& operator<<(std::ostream& stream, const String& s)
{
    // Writes Length bytes rather than stopping at a zero byte.
    return stream.write(s.C_Str(), static_cast<std::streamsize>(s.Length()));
}

// Case

void String::MakeLowerCase()
{
    // The "C" locale limits the change to ASCII letters.
    ScopedCLocale cLocale;
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

void String::MakeUpperCase()
{
    ScopedCLocale cLocale;
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Comparison

bool String::operator==(const String& other) const
{
    return std::strcmp(text.c_str(), other.text.c_str()) == 0;
}

bool String::operator==(const char* const& other) const
{
    return std::strcmp(text.c_str(), other) == 0;
}

bool String::operator!=(const String& other) const
{
    return !(*this == other);
}

bool String::operator!=(const char* other) const
{
    return !(*this == other);
}

// Bytes are compared as unsigned chars, then lengths, so "ab" sorts before "abc"; the result is
// only -1, 0 or 1.
int String::Compare(const String& other) const
{
    const size_t common = std::min(text.size(), other.text.size());
    const int c = common == 0 ? 0 : std::memcmp(text.data(), other.text.data(), common);
    if (c != 0)
        return c < 0 ? -1 : 1;
    if (text.size() == other.text.size())
        return 0;
    return text.size() < other.text.size() ? -1 : 1;
}

// operator< gives the same order, which lets String serve as a std::map key.
bool String::operator<(const String& other) const
{
    return Compare(other) < 0;
}

// Reading numbers back

bool String::IsNumber() const
{
    const char* s = text.c_str();
    if (s[0] == '\0')
        return false;
    // A "0x" prefix switches to hex: every following character must be a hex digit.
    if (s[0] == '0' && s[1] == 'x')
    {
        for (const char* p = s + 2; *p != '\0'; ++p)
            if (!isHexDigit(*p))
                return false;
        return true;
    }
    unsigned long digits = 0;
    bool sign = false, point = false, exponent = false;
    for (const char* p = s; *p != '\0'; ++p)
    {
        const char c = *p;
        if (c == '+' || c == '-')
        {
            if (sign)
                return false;
            sign = true;
        }
        else if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
        {
            if (point)
                return false;
            point = true;
        }
        else if (c == 'e' || c == 'E')
        {
            if (digits == 0 || exponent)
                return false;
            // The exponent starts a new part: its digits are counted afresh and it may take its
            // own sign. Example "-1.5e+3": two digits before e, then +3 gives one more, so true;
            // "1e" ends with no exponent digit and is false.
            exponent = true;
            digits = 0;
            sign = false;
            point = false;
        }
        else
            return false;
    }
    return digits >= 1;
}

bool String::IsUnsignedInt() const
{
    if (!IsNumber())
        return false;
    double value;
    {
        ScopedCLocale cLocale;
        // strtod reads in the "C" locale so the point is always '.'; the value must be a whole
        // number from 0 to 4294967295, so "3.0" passes while "-1" and "2.5" fail.
        value = std::strtod(text.c_str(), nullptr);
    }
    return value >= 0.0 && value <= 4294967295.0 && value == std::floor(value);
}

int String::GetIntValue() const
{
    long value;
    {
        ScopedCLocale cLocale;
        // strtol in base 10 stops at the first non-digit, so "12abc" gives 12 and text with no
        // leading digits gives 0; results beyond the int range are clamped to its limits.
        value = std::strtol(text.c_str(), nullptr, 10);
    }
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// Number texts

String String::createFromInteger(long long value)
{
    // 32 characters hold any 64-bit integer with its sign.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return guarded(__LINE__, [&] { return String(std::string(buffer, result.ptr)); });
}

String String::createFromInteger(unsigned long long value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return guarded(__LINE__, [&] { return String(std::string(buffer, result.ptr)); });
}

String String::createFromDouble(double x, unsigned int decimals)
{
    return guarded(__LINE__, [&] {
        // No decimals, NaN, infinities and magnitudes of 1e20 or more use the nine-digit general
        // form, e.g. 1e20 gives "1e+20".
        if (decimals == 0 || std::isnan(x) || x <= -1e20 || x >= 1e20)
            return String(generalText(x));
        // Fixed point: v = |x| * 10^decimals + 0.5 cut toward zero, kept as a double so that
        // values past the 64-bit integer range keep their exact digits.
        const double v = std::trunc(std::fabs(x) * std::pow(10.0, static_cast<double>(decimals)) + 0.5);
        std::string digits;
        if (std::isfinite(v))
        {
            // The digits of v are left-padded with zeros to one more than decimals, then the point
            // goes before the last decimals digits. Example x = 0.007, decimals 2: v = trunc(0.7 +
            // 0.5) = 1, "1" becomes "001", then "0.01"; x = -1.5 gives 150, "1.50", then "-1.50".
            digits = integralDigits(v);
            if (digits.size() <= decimals)
                digits.insert(0, decimals + 1 - digits.size(), '0');
            digits.insert(digits.size() - decimals, 1, '.');
        }
        else
        {
            // 10^decimals is beyond the double range: print the exact binary value.
            const int precision = static_cast<int>(std::min(decimals, 1100u));
            ScopedCLocale cLocale;
            const int size = std::snprintf(nullptr, 0, "%.*f", precision, std::fabs(x));
            digits.assign(static_cast<size_t>(size) + 1, '\0');
            std::snprintf(digits.data(), digits.size(), "%.*f", precision, std::fabs(x));
            digits.resize(static_cast<size_t>(size));
            digits.append(decimals - static_cast<unsigned int>(precision), '0');
        }
        if (x < 0.0)
            digits.insert(0, 1, '-');
        return String(digits);
    });
}

String String::formatDouble(double x, const String& format)
{
    // format is a printf format taking one double.
    return guarded(__LINE__, [&] { return String(printfText(format.C_Str(), x)); });
}

String String::createFromComplex(double re, double im, unsigned int decimals)
{
    return complexText(re, im, decimals);
}

String String::createFromComplex(double re, double im, const String& format)
{
    return complexText(re, im, format);
}

// Pieces

String String::SubString(unsigned long start, unsigned long end) const
{
    // end is clamped to the length and an empty or reversed range gives empty text: "hello" from 1
    // to 3 is "el".
    end = std::min<unsigned long>(end, text.size());
    if (start >= end)
        return String();
    return guarded(__LINE__, [&] { return String(text.substr(start, end - start)); });
}

String String::SubString(unsigned long start) const
{
    return SubString(start, Length());
}

String String::FromFirstOccurrenceOf(const char* other, bool includeText, bool ignoreCase) const
{
    // Example "a=b=c" from the first "=": "b=c", or "=b=c" with includeText; no match gives empty
    // text.
    const long i = IndexOfFirstOccurence(other, ignoreCase);
    if (i < 0)
        return String();
    return SubString(includeText ? static_cast<unsigned long>(i) : i + std::strlen(other));
}

String String::FromLastOccurrenceOf(const char* other, bool includeText, bool ignoreCase) const
{
    const long i = IndexOfLastOccurence(other, ignoreCase);
    if (i < 0)
        return String();
    return SubString(includeText ? static_cast<unsigned long>(i) : i + std::strlen(other));
}

String String::UpToFirstOccurrenceOf(const char* other, bool includeText, bool ignoreCase) const
{
    const long i = IndexOfFirstOccurence(other, ignoreCase);
    if (i < 0)
        return String();
    return SubString(0, includeText ? i + std::strlen(other) : static_cast<unsigned long>(i));
}

String String::UpToLastOccurrenceOf(const String& other, bool includeText, bool ignoreCase) const
{
    // Example "a=b=c" up to the last "=": "a=b", or "a=b=" with includeText.
    const long i = IndexOfLastOccurence(other.C_Str(), ignoreCase);
    if (i < 0)
        return String();
    return SubString(0, includeText ? i + std::strlen(other.C_Str()) : static_cast<unsigned long>(i));
}

String String::TrimCharactersAtEnd(const String& other) const
{
    String result(*this);
    if (other.IsEmpty() || result.IsEmpty())
        return result;
    const size_t n = other.text.size();
    // Whole copies of other are removed from the end again and again: "x.0.0" trimmed of ".0"
    // becomes "x"; a partial copy stays.
    size_t end = result.text.size();
    while (end >= n && result.text.compare(end - n, n, other.text) == 0)
        end -= n;
    result.text.resize(end);
    return result;
}

// Searching

long String::IndexOfFirstOccurence(const char* other, bool ignoreCase) const
{
    return guarded(__LINE__, [&] { return findIn(text, other, ignoreCase, false); });
}

long String::IndexOfLastOccurence(const char* other, bool ignoreCase) const
{
    return guarded(__LINE__, [&] { return findIn(text, other, ignoreCase, true); });
}

long String::IndexOfLastOccurence(char c, bool ignoreCase) const
{
    const char wanted = ignoreCase ? lowerChar(c) : c;
    // Scans from the end; i-- > 0 lets the unsigned index stop after position 0.
    for (size_t i = text.size(); i-- > 0;)
        if ((ignoreCase ? lowerChar(text[i]) : text[i]) == wanted)
            return static_cast<long>(i);
    return -1;
}

unsigned long String::CountOccurence(char c, bool ignoreCase) const
{
    // With ignoreCase both the wanted character and each examined one are lowered in the "C"
    // locale.
    const char wanted = ignoreCase ? lowerChar(c) : c;
    unsigned long count = 0;
    for (const char* p = text.c_str(); *p != '\0'; ++p)
        if ((ignoreCase ? lowerChar(*p) : *p) == wanted)
            ++count;
    return count;
}

bool String::StartsWith(char c) const
{
    return !text.empty() && text[0] == c;
}

bool String::StartsWith(const char* other) const
{
    // Null or empty prefixes never match.
    if (other == nullptr || other[0] == '\0')
        return false;
    const size_t n = std::strlen(other);
    return text.size() >= n && text.compare(0, n, other) == 0;
}

bool String::StartsWith(const String& other) const
{
    return StartsWith(other.C_Str());
}

bool String::EndsWith(char c) const
{
    return !text.empty() && text.back() == c;
}

bool String::EndsWith(const char* other) const
{
    const size_t n = std::strlen(other);
    return n != 0 && text.size() >= n && text.compare(text.size() - n, n, other) == 0;
}

bool String::EndsWithIgnoreCase(const char* other) const
{
    if (other == nullptr || other[0] == '\0')
        return false;
    return guarded(__LINE__, [&] {
        // Both texts are lowered as copies, so the stored text is unchanged.
        String lower(lowerCopy(text));
        return lower.EndsWith(lowerCopy(other).c_str());
    });
}

// Editing in place

void String::RemoveFirstCharacters(unsigned int n)
{
    // Counts beyond the length clear the text instead of failing.
    text.erase(0, std::min<size_t>(n, text.size()));
}

void String::RemoveLastCharacters(unsigned int n)
{
    text.resize(text.size() - std::min<size_t>(n, text.size()));
}

void String::RemoveFirstOccurence(const char* other)
{
    const long i = IndexOfFirstOccurence(other, false);
    // Everything up to and including the first match goes: "key=value" without "=" becomes
    // "value".
    if (i >= 0)
        text.erase(0, static_cast<size_t>(i) + std::strlen(other));
}

void String::RemoveFirstOccurence(const String& other)
{
    RemoveFirstOccurence(other.C_Str());
}

void String::RemoveLastOccurence(const char* other)
{
    const long i = IndexOfLastOccurence(other, false);
    // Only the last match itself is removed; the text around it stays.
    if (i >= 0)
        text.erase(static_cast<size_t>(i), std::strlen(other));
}

void String::RemoveLastOccurence(const String& other)
{
    RemoveLastOccurence(other.C_Str());
}

void String::Replace(const char* from, const char* to)
{
    // An empty from would match at every position without advancing, so it, like a null argument,
    // leaves the text unchanged.
    if (from == nullptr || from[0] == '\0' || to == nullptr)
        return;
    guarded(__LINE__, [&] {
        const size_t fromLength = std::strlen(from);
        const size_t toLength = std::strlen(to);
        std::string result;
        size_t position = 0;
        // Matches are taken left to right without overlap and the inserted text is never searched
        // again: "aaa" with "aa" replaced by "b" becomes "ba".
        for (size_t found = text.find(from, 0, fromLength); found != std::string::npos;
             found = text.find(from, position, fromLength))
        {
            result.append(text, position, found - position);
            result.append(to, toLength);
            position = found + fromLength;
        }
        result.append(text, position, std::string::npos);
        // The result is built in a new string and swapped in, so a failure midway leaves the text
        // as it was.
        text.swap(result);
    });
}

void String::RemoveAllOccurence(const char* other)
{
    Replace(other, "");
}

void String::RemoveLeadingSpaces()
{
    ScopedCLocale cLocale;
    size_t i = 0;
    // isspace in the "C" locale covers space, tab, line feed, vertical tab, form feed and carriage
    // return.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    text.erase(0, i);
}

void String::RemoveTrailingSpaces()
{
    ScopedCLocale cLocale;
    size_t end = text.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    text.resize(end);
}

void String::RemoveLeadingAndTrailingSpaces()
{
    // Both ends are trimmed; a text of spaces only ends up empty.
    RemoveTrailingSpaces();
    RemoveLeadingSpaces();
}

void String::PadWith(unsigned long length, const char* other)
{
    const size_t n = std::strlen(other);
    if (n == 0 || text.size() > length)
        return;
    // Only whole copies of other are appended while they fit: "ab" padded to 6 with "--" gives
    // "ab----", but with "xyz" only "abxyz".
    const unsigned long repetitions = (length - text.size()) / n;
    for (unsigned long i = 0; i < repetitions; ++i)
        Append(other);
}

// Helpers

unsigned long Characters::Length(const char* text)
{
    return std::strlen(text);
}

int Characters::HexaToInt(char high, char low)
{
    // Example 'f','F' gives 255; a character that is not a hex digit gives -1.
    const int h = hexValue(high);
    const int l = hexValue(low);
    if (h < 0 || l < 0)
        return -1;
    return 16 * h + l;
}

template <typename T>
String StringFormatting::dBToString(T value, int decimals, bool withUnit)
{
    return guarded(__LINE__, [&] {
        const double magnitude = std::fabs(static_cast<double>(value));
        String result;
        // NaN gives the plain number text, zero gives "0" with no sign, and other values get an
        // explicit + or - before the magnitude.
        if (std::isnan(value))
            result = String(static_cast<double>(value));
        else if (value == 0)
            result = "0";
        else
        {
            result = value > 0 ? "+" : "-";
            // decimals 0 truncates to whole units, a negative count uses nine significant digits,
            // a positive one fixed decimals: -3.456 with 1 gives "-3.5 dB".
            if (decimals == 0)
                result += String(integralDigits(std::trunc(magnitude)));
            else if (decimals < 0)
                result += String(magnitude);
            else
                result += String(magnitude, static_cast<unsigned int>(decimals));
        }
        if (withUnit)
            result += " dB";
        return result;
    });
}

template <typename T>
String StringFormatting::FrequencyToString(T frequency)
{
    return guarded(__LINE__, [&] {
        // The value is narrowed to float before every test, so the thresholds compare
        // single-precision values.
        const float f = static_cast<float>(frequency);
        auto whole = [](double x) { return std::isfinite(x) ? String(integralDigits(std::trunc(x))) : String(x); };
        if (f == 44100.0f)
            return String("44.1 kHz");
        // Below 1 kHz the value is truncated to whole hertz.
        if (f < 1000.0f)
            return whole(f) + " Hz";
        if (f < 1000000.0f)
        {
            const float k = f * 0.001f;
            // kHz is used only for exact multiples of 1000: 48000 gives "48 kHz", 22050 gives
            // "22050 Hz".
            if (k == std::trunc(k))
                return whole(k) + " kHz";
            return whole(f) + " Hz";
        }
        if (f < 1000000000.0f)
            return String(static_cast<double>(1e-6f * f), String("%.2f")) + " MHz";
        return String(static_cast<double>(1e-9f * f), String("%.2f")) + " GHz";
    });
}

// These explicit instantiations give code in other files the float and double versions.
template String StringFormatting::dBToString<float>(float, int, bool);
template String StringFormatting::dBToString<double>(double, int, bool);
template String StringFormatting::FrequencyToString<float>(float);
template String StringFormatting::FrequencyToString<double>(double);

} // namespace velomdsp
