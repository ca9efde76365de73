// Text strings: construction, number texts, comparison, reading numbers back, display helpers.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <sstream>

#include "text/VelomDspCLocale.h"
#include "text/VelomDspString.h"

namespace string_test
{

using velomdsp::Characters;
using velomdsp::String;
using velomdsp::StringFormatting;

namespace
{

// One generated number-text expectation. fromFloat rows go through the float constructor and
// ignore decimals; the other rows use the double-with-decimals constructor.
struct NumberTextCase
{
    double value;
    unsigned int decimals;
    bool fromFloat;
    const char* text;
};

const NumberTextCase generatedNumberCases[] = {
#include "data/NumberTextCases.inc"
};

} // namespace

TEST(StringConstruction, BasicValues)
{
    EXPECT_STREQ(String().C_Str(), "");
    EXPECT_STREQ(String(false).C_Str(), "false");
    EXPECT_STREQ(String(true).C_Str(), "true");
    EXPECT_STREQ(String('q').C_Str(), "q");
    EXPECT_STREQ(String(0).C_Str(), "0");
    // The most negative int and long must print in full, a case where negating the value would not
    // fit the type.
    EXPECT_STREQ(String(std::numeric_limits<int>::min()).C_Str(), "-2147483648");
    EXPECT_STREQ(String(std::numeric_limits<long>::min()).C_Str(), "-9223372036854775808");
    EXPECT_STREQ(String(4294967295u).C_Str(), "4294967295");
    EXPECT_STREQ(String(18446744073709551615ul).C_Str(), "18446744073709551615");
    EXPECT_STREQ(String(std::string("std")).C_Str(), "std");
    EXPECT_EQ(String::NewLine.Str(), "\n");
}

TEST(StringConstruction, FloatIsWidenedBeforePrinting)
{
    // The float is widened to double and printed with nine significant digits, so 0.1f shows its
    // binary error while the double 0.1 prints as 0.1.
    EXPECT_STREQ(String(0.1f).C_Str(), "0.100000001");
    EXPECT_STREQ(String(0.1).C_Str(), "0.1");
}

// The examples that define the fixed-point and "%.9g" forms.
TEST(StringNumberText, DefiningExamples)
{
    // 0.125 rounds up to 0.13 and -0.95 to -1.0. A negative value that rounds to zero keeps its
    // sign ("-0.00"), but -0.0 does not. With 0 decimals the "%.9g" form is used, so 2.5 stays 2.5
    // and the 12-digit 123456789012 becomes 1.23456789e+11. 1e20 takes exponent form even with 2
    // decimals.
    const struct
    {
        double x;
        unsigned int decimals;
        const char* text;
    } cases[] = {
        {123.456, 2, "123.46"}, {7, 3, "7.000"},       {0.05, 2, "0.05"},   {0.125, 2, "0.13"},
        {-0.95, 1, "-1.0"},     {-0.004, 2, "-0.00"},  {-0.0, 2, "0.00"},   {2.5, 0, "2.5"},
        {100, 0, "100"},        {123456789012.0, 0, "1.23456789e+11"},      {0.00001, 0, "1e-05"},
        {1e20, 2, "1e+20"},     {-1e20, 2, "-1e+20"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(String(c.x, c.decimals).C_Str(), c.text) << c.x << " with " << c.decimals;
}

TEST(StringNumberText, SpecialValues)
{
    // NaN and the infinities print as nan, inf and -inf whatever the decimals.
    EXPECT_STREQ(String(std::nan(""), 3).C_Str(), "nan");
    EXPECT_STREQ(String(std::numeric_limits<double>::infinity()).C_Str(), "inf");
    EXPECT_STREQ(String(-std::numeric_limits<double>::infinity(), 2).C_Str(), "-inf");
}

TEST(StringNumberText, GeneratedReferenceCases)
{
    for (const auto& c : generatedNumberCases)
    {
        const String s = c.fromFloat ? String(static_cast<float>(c.value)) : String(c.value, c.decimals);
        // hexfloat shows the exact input bits in failure output, which a rounded decimal could
        // hide.
        EXPECT_STREQ(s.C_Str(), c.text) << std::hexfloat << c.value << " decimals " << c.decimals;
    }
}

TEST(StringNumberText, ManyDecimalsAreNeitherCutNorOverflowing)
{
    // 10^decimals beyond the double range: the exact binary value, padded.
    const String s(0.5, 400u);
    // "0." plus 400 digits makes 402 characters. 0.5 is exact, so every digit from index 3 on must
    // be '0'.
    ASSERT_EQ(s.Length(), 402u);
    EXPECT_EQ(s.Str().substr(0, 4), "0.50");
    EXPECT_EQ(s.Str().find_first_not_of('0', 3), std::string::npos);
    // |x| * 10^decimals far beyond 2^63: every digit of the integral double, no wrap-around.
    const String g(1e19, 44u);
    EXPECT_EQ(g.Str().substr(0, 21), "10000000000000000578.");
    // 20 integer digits, the point and 44 decimals make 65 characters.
    EXPECT_EQ(g.Length(), 20u + 1 + 44);
}

TEST(StringNumberText, ComplexForms)
{
    // A zero or NaN imaginary part leaves only the real part. A zero or NaN real part leaves only
    // the imaginary part with j, and both zero gives "0.00". Otherwise the sign of the imaginary
    // part becomes the operator inside the parentheses.
    const struct
    {
        double re, im;
        const char* text;
    } cases[] = {
        {1, -2, "( 1.00 - 2.00j )"}, {1, 2, "( 1.00 + 2.00j )"}, {1.5, 0, "1.50"},
        {0, 3, "3.00j"},             {0, -3, "-3.00j"},          {0, 0, "0.00"},
        {std::nan(""), -1, "-1.00j"}, {2, std::nan(""), "2.00"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(String::createFromComplex(c.re, c.im, 2).C_Str(), c.text) << c.re << ", " << c.im;
    // The format-string overload applies the given format to both parts.
    EXPECT_STREQ(String::createFromComplex(1, -0.5, String("%.1f")).C_Str(), "( 1.0 - 0.5j )");
}

TEST(StringNumberText, FormattedNumbersAreSizedToFit)
{
    EXPECT_STREQ(String(7u, String("%02d")).C_Str(), "07");
    EXPECT_STREQ(String(3.14159, String("%.3f")).C_Str(), "3.142");
    EXPECT_STREQ(String(0.5f, String("%g")).C_Str(), "0.5");
    // Far longer than a fixed buffer would take.
    const String wide(1.0, String("%100.2f"));
    EXPECT_EQ(wide.Length(), 100u);
    // Width 100 puts 96 spaces before "1.00".
    EXPECT_EQ(wide.Str().substr(96), "1.00");
    // 1e300 with "%f" has 301 integer digits, a point and six decimals, 308 characters in all.
    EXPECT_EQ(String(1e300, String("%f")).Length(), 301u + 7);
}

// Number texts never follow the process locale, and the toolkit leaves the locale alone.
TEST(StringNumberText, IndependentOfProcessLocale)
{
    // The current locale is saved and restored at the end so later tests run under it. If de_DE is
    // missing, setlocale fails without changing anything and the test skips.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (scripts/setup generates it)";
    EXPECT_STREQ(String(1.5).C_Str(), "1.5");
    EXPECT_STREQ(String(1234.5678, 2).C_Str(), "1234.57");
    EXPECT_STREQ(String(2.25, String("%.2f")).C_Str(), "2.25");
    EXPECT_STREQ(StringFormatting::FrequencyToString<float>(2500000.0f).C_Str(), "2.50 MHz");
    EXPECT_FALSE(String("0.5").IsUnsignedInt()); // a "," locale would read 0
    String lower("I");
    // Lowercasing under a German locale must still turn "I" into "i".
    lower.MakeLowerCase();
    EXPECT_STREQ(lower.C_Str(), "i");
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "de_DE.UTF-8");
    std::setlocale(LC_ALL, before.c_str());
}

TEST(StringAppend, ConcatenationForms)
{
    String s("ab");
    // Appending a string to itself must copy its old content once, giving "abab".
    s.Append(s);
    EXPECT_STREQ(s.C_Str(), "abab");
    s += 'c';
    s += "d";
    s += String("e");
    EXPECT_STREQ(s.C_Str(), "ababcde");
    EXPECT_STREQ((String("n") + 12u).C_Str(), "n12");
    EXPECT_STREQ((String("n") + 12ul).C_Str(), "n12");
    // A const char* on the left and a char on the right both concatenate with String.
    EXPECT_STREQ(("<" + String("x") + '>').C_Str(), "<x>");
    String r("abc");
    // Resize pads with the given character when growing and cuts from the end when shrinking.
    r.Resize(5, '.');
    EXPECT_STREQ(r.C_Str(), "abc..");
    r.Resize(1, '.');
    EXPECT_STREQ(r.C_Str(), "a");
}

TEST(StringAppend, StreamWritesEveryByte)
{
    String s("a");
    s.Append('\0');
    s.Append('b');
    std::ostringstream out;
    // Streaming writes all three bytes, the embedded zero included.
    out << s;
    EXPECT_EQ(out.str(), std::string("a\0b", 3));
}

TEST(StringCase, OnlyAsciiLettersChange)
{
    // Bytes above 127, here \xc4 and \xe4, are left as they are by both conversions.
    String s("Abc-Z\xc4\xe4");
    s.MakeUpperCase();
    EXPECT_STREQ(s.C_Str(), "ABC-Z\xc4\xe4");
    s.MakeLowerCase();
    EXPECT_STREQ(s.C_Str(), "abc-z\xc4\xe4");
}

TEST(StringCompare, ByteOrderAndZeroTerminatedEquality)
{
    // Order follows unsigned byte values, so 'B' sorts before 'a', and a prefix sorts before any
    // longer text that starts with it.
    EXPECT_TRUE(String("B") < String("a"));
    EXPECT_TRUE(String("ab") < String("abc"));
    EXPECT_TRUE(String("") < String("x"));
    EXPECT_FALSE(String("abc") < String("abc"));
    EXPECT_EQ(String("abc").Compare(String("abc")), 0);
    EXPECT_LT(String("ab").Compare(String("abc")), 0);
    EXPECT_GT(String("abc").Compare(String("ab")), 0);
    EXPECT_GT(String("\xe0").Compare(String("a")), 0); // unsigned bytes
    EXPECT_TRUE(String("abc") == "abc");
    EXPECT_TRUE(String("abc") != "abd");
    // Equality stops at the first zero byte; ordering uses the full length.
    String withZero("ab");
    withZero.Append('\0');
    withZero.Append('x');
    EXPECT_TRUE(withZero == String("ab"));
    EXPECT_TRUE(String("ab") < withZero);
}

TEST(StringNumbers, IsNumberTable)
{
    // IsNumber accepts loose forms such as a trailing sign ("5-"), a fractional exponent ("1e5.5")
    // and a bare "0x". It rejects an uppercase "0X", a leading space, a doubled sign and an
    // exponent with no digits.
    for (const char* yes : {"12", "-3.5", ".5", "5.", "+7", "1e5", "1.5E-3", "1e5.5", "0x1F", "0x", "5-", "0xabcDEF"})
        EXPECT_TRUE(String(yes).IsNumber()) << yes;
    for (const char* no : {"", "e5", "1e", "1.2.3", "+-1", " 5", "1e5e2", "abc", "0x1G", "5x", "0X1F", "1e-"})
        EXPECT_FALSE(String(no).IsNumber()) << no;
}

TEST(StringNumbers, IsUnsignedIntAndGetIntValue)
{
    // Accepted texts are whole values within 32 bits, written plainly, with ".0", with an exponent
    // or in hex. 4294967296 is one past that range.
    for (const char* yes : {"3", "3.0", "1e3", "0x1F", "4294967295", "0"})
        EXPECT_TRUE(String(yes).IsUnsignedInt()) << yes;
    for (const char* no : {"-5", "0.5", "4294967296", "abc", ""})
        EXPECT_FALSE(String(no).IsUnsignedInt()) << no;
    // GetIntValue skips leading spaces, reads digits up to the first non-digit, gives 0 when there
    // are none, and clamps overflow to the int limits.
    EXPECT_EQ(String("12abc").GetIntValue(), 12);
    EXPECT_EQ(String("abc").GetIntValue(), 0);
    EXPECT_EQ(String("  -42").GetIntValue(), -42);
    EXPECT_EQ(String("99999999999999999999").GetIntValue(), std::numeric_limits<int>::max());
    EXPECT_EQ(String("-99999999999999999999").GetIntValue(), std::numeric_limits<int>::min());
}

TEST(StringHelpers, CharactersAndHexadecimal)
{
    EXPECT_EQ(Characters::Length("abc"), 3u);
    EXPECT_EQ(Characters::Length(""), 0u);
    // The high digit comes first and either case works, so 'F','f' is 15 * 16 + 15 = 255 and
    // '0','a' is 10. Any non-hex character gives -1.
    EXPECT_EQ(Characters::HexaToInt('F', 'f'), 255);
    EXPECT_EQ(Characters::HexaToInt('0', 'a'), 10);
    EXPECT_EQ(Characters::HexaToInt('g', '0'), -1);
    EXPECT_EQ(Characters::HexaToInt('1', ' '), -1);
}

TEST(StringFormattingHelpers, DecibelTable)
{
    // Positive values get '+', and an exact zero or -0 prints as "0" whatever the decimals. With 0
    // decimals the fraction is cut toward zero: 2.75 gives +2, -2.75 gives -2, and 0.4 gives +0.
    // With -1 decimals the value keeps its own digits (-12.25). The unit flag appends " dB".
    const struct
    {
        float value;
        int decimals;
        bool unit;
        const char* text;
    } cases[] = {
        {-3.5f, 1, true, "-3.5 dB"}, {6.f, 0, false, "+6"},  {0.4f, 0, true, "+0 dB"},
        {0.f, 2, true, "0 dB"},      {-12.25f, -1, false, "-12.25"}, {-0.f, 1, false, "0"},
        {2.75f, 0, false, "+2"},     {-2.75f, 0, false, "-2"}, {1e30f, 0, false, "+1000000015047466219876688855040"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(StringFormatting::dBToString<float>(c.value, c.decimals, c.unit).C_Str(), c.text) << c.value;
}

TEST(StringFormattingHelpers, FrequencyTable)
{
    // In this table kHz is used for 1, 2, 8, 16 and 32 kHz and for 44.1 kHz, while 22050, 24000,
    // 48000, 96000 and 44101 stay in Hz. 440.7 is cut to 440, and MHz and GHz show two decimals.
    const struct
    {
        float f;
        const char* text;
    } cases[] = {
        {44100.f, "44.1 kHz"}, {44101.f, "44101 Hz"}, {32000.f, "32 kHz"},    {48000.f, "48000 Hz"},
        {22050.f, "22050 Hz"}, {440.7f, "440 Hz"},    {2500000.f, "2.50 MHz"}, {1000.f, "1 kHz"},
        {2000.f, "2 kHz"},     {8000.f, "8 kHz"},     {16000.f, "16 kHz"},   {24000.f, "24000 Hz"},
        {96000.f, "96000 Hz"}, {0.f, "0 Hz"},         {3e9f, "3.00 GHz"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(StringFormatting::FrequencyToString<float>(c.f).C_Str(), c.text) << c.f;
}

} // namespace string_test
