#pragma once

#include <iosfwd>
#include <string>

namespace velomdsp
{

template <typename T> class Complex;

/// The toolkit's byte string. Lengths and positions count bytes from 0; a position of -1 means
/// "not found". Numbers are written in the "C" locale whatever the process locale is.
class String
{
public:
    // Construction and assignment
    String();
    String(const char* text);
    String(const std::string& text);
    /// Takes over the standard string's storage; allocates nothing.
    String(std::string&& text) noexcept;
    String(const String& other);
    String(String&& other) noexcept;
    String(char c);
    explicit String(bool value);
    String(int value);
    String(unsigned int value);
    String(long value);
    String(unsigned long value);
    String(float value);
    String(double value);
    String(float value, unsigned int decimals);
    String(double value, unsigned int decimals);
    String(float value, const String& format);
    String(double value, const String& format);
    String(unsigned int value, const String& format);

    /// Complex numbers: "( re + imj )", "( re - imj )", the real part alone or the imaginary
    /// part alone, each part written as String(part, decimals) or String(part, format).
    template <typename T>
    String(const Complex<T>& value, unsigned int decimals)
        : String(createFromComplex(static_cast<double>(value.re), static_cast<double>(value.im),
                                   decimals))
    {
    }
    template <typename T>
    String(const Complex<T>& value, const String& format)
        : String(createFromComplex(static_cast<double>(value.re), static_cast<double>(value.im), format))
    {
    }

    ~String();

    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    String& operator=(const char* text);
    String& operator=(const std::string& text);

    // Access
    const char* C_Str() const { return text.c_str(); }
    std::string Str() const;
    unsigned long Length() const { return text.size(); }
    bool IsEmpty() const { return text.empty(); }
    char operator[](unsigned long i) const { return text[i]; }
    void Resize(unsigned long n, char fill);
    void Clear() { text.clear(); }

    // Appending and concatenation
    void Append(char c);
    void Append(const char* other);
    void Append(const String& other);
    String& operator+=(char c);
    String& operator+=(const char* other);
    String& operator+=(const String& other);
    String operator+(const String& other) const;
    String operator+(const char* other) const;
    String operator+(char c) const;
    String operator+(unsigned int value) const;
    String operator+(unsigned long value) const;

    // Case, byte by byte in the "C" locale
    void MakeLowerCase();
    void MakeUpperCase();

    // Comparison: equality stops at the first zero byte; ordering uses the full length.
    bool operator==(const String& other) const;
    bool operator==(const char* const& other) const;
    bool operator!=(const String& other) const;
    bool operator!=(const char* other) const;
    int Compare(const String& other) const;
    bool operator<(const String& other) const;

    // Reading numbers back
    bool IsNumber() const;
    bool IsUnsignedInt() const;
    int GetIntValue() const;

    // Pieces
    String SubString(unsigned long start, unsigned long end) const;
    String SubString(unsigned long start) const;
    String FromFirstOccurrenceOf(const char* other, bool includeText, bool ignoreCase) const;
    String FromLastOccurrenceOf(const char* other, bool includeText, bool ignoreCase) const;
    String UpToFirstOccurrenceOf(const char* other, bool includeText, bool ignoreCase) const;
    String UpToLastOccurrenceOf(const String& other, bool includeText, bool ignoreCase) const;
    String TrimCharactersAtEnd(const String& other) const;

    // Searching
    long IndexOfFirstOccurence(const char* other, bool ignoreCase) const;
    long IndexOfLastOccurence(const char* other, bool ignoreCase) const;
    long IndexOfLastOccurence(char c, bool ignoreCase) const;
    unsigned long CountOccurence(char c, bool ignoreCase) const;
    bool StartsWith(char c) const;
    bool StartsWith(const char* other) const;
    bool StartsWith(const String& other) const;
    bool EndsWith(char c) const;
    bool EndsWith(const char* other) const;
    bool EndsWithIgnoreCase(const char* other) const;

    // Editing in place
    void RemoveFirstCharacters(unsigned int n);
    void RemoveLastCharacters(unsigned int n);
    void RemoveFirstOccurence(const char* other);
    void RemoveFirstOccurence(const String& other);
    void RemoveLastOccurence(const char* other);
    void RemoveLastOccurence(const String& other);
    void Replace(const char* from, const char* to);
    void RemoveAllOccurence(const char* other);
    void RemoveLeadingSpaces();
    void RemoveTrailingSpaces();
    void RemoveLeadingAndTrailingSpaces();
    void PadWith(unsigned long length, const char* other);

    /// "\n"
    static const String NewLine;

    // Number texts, also used by the formatting helpers.
    static String createFromInteger(long long value);
    static String createFromInteger(unsigned long long value);
    static String createFromDouble(double x, unsigned int decimals);
    static String createFromComplex(double re, double im, unsigned int decimals);
    static String createFromComplex(double re, double im, const String& format);

private:
    static String formatDouble(double x, const String& format);

    std::string text;
};

String operator+(const char* left, const String& right);
std::ostream& operator<<(std::ostream& stream, const String& s);

/// Helpers on zero-terminated texts and characters.
class Characters
{
public:
    static unsigned long Length(const char* text);
    /// 16 * value(high) + value(low) for two hexadecimal digits, -1 when either is none.
    static int HexaToInt(char high, char low);
};

/// Display texts of gains and frequencies.
class StringFormatting
{
public:
    /// "+" or "-" and the magnitude ("0" for 0); decimals 0 cuts to a whole number, a negative
    /// count gives the "%.9g" form, a positive one that many decimals. " dB" when withUnit.
    template <typename T> static String dBToString(T value, int decimals, bool withUnit);
    /// "44.1 kHz", "<n> Hz", "<n> kHz", "<x.xx> MHz" or "<x.xx> GHz".
    template <typename T> static String FrequencyToString(T frequency);
};

} // namespace velomdsp
