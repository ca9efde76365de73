// String arrays: splitting, joining, assignment and comparison.
#include <gtest/gtest.h>

#include <sstream>

#include "text/VelomDspStringArray.h"

namespace string_array_test
{

using velomdsp::String;
using velomdsp::StringArray;

namespace
{

// One split expectation: the pieces SplitString must yield, written joined by '|' as joined()
// builds them, and the text Flatten must give back for the same separator. A piece that itself
// holds '|' could not be told apart in this form.
struct SplitCase
{
    const char* text;
    const char* separator;
    const char* pieces; // joined by '|'
    const char* flattened;
};

const SplitCase generatedSplitCases[] = {
#include "data/SplitCases.inc"
};

// Joins the elements with '|'. An empty array and an array holding one empty string both give "",
// so tests that need the difference also check Size().
std::string joined(const StringArray& a)
{
    std::string out;
    for (unsigned long i = 0; i < a.Size(); ++i)
        out += (i ? "|" : "") + a[i].Str();
    return out;
}

} // namespace

TEST(SplitString, DefiningTable)
{
    // Leading and doubled separators keep their empty pieces, but one trailing separator is
    // dropped: "a," gives one piece, while "a,," gives "a" and one empty piece. An empty separator
    // leaves the text whole.
    const SplitCase cases[] = {
        {"a,b,c", ",", "a|b|c", ""}, {"a,,b", ",", "a||b", ""}, {",a", ",", "|a", ""},
        {"a,", ",", "a", ""},        {"a,,", ",", "a|", ""},    {",", ",", "", ""},
        {"", ",", "", ""},           {"abc", ",", "abc", ""},   {"a,b", "", "a,b", ""},
        {"x - y - z", " - ", "x|y|z", ""}, {"line 1\nline 2\n", "\n", "line 1|line 2", ""},
    };
    for (const auto& c : cases)
    {
        const StringArray parts = StringArray::SplitString(c.text, String(c.separator));
        EXPECT_EQ(joined(parts), c.pieces) << c.text;
        // Splitting never yields an empty array, not even for "" or a lone separator.
        EXPECT_GE(parts.Size(), 1u);
    }
    EXPECT_EQ(StringArray::SplitString(",", String(",")).Size(), 1u);
}

// Python's split and join as the oracle.
TEST(SplitString, GeneratedReferenceCases)
{
    for (const auto& c : generatedSplitCases)
    {
        const StringArray parts = StringArray::SplitString(c.text, String(c.separator));
        EXPECT_EQ(joined(parts), c.pieces) << "\"" << c.text << "\" at \"" << c.separator << "\"";
        EXPECT_STREQ(StringArray::Flatten(parts, String(c.separator)).C_Str(), c.flattened) << c.text;
    }
}

TEST(SplitString, ReplacesFormerContentAndReadsStreams)
{
    // result starts with four empty elements. The split must replace them rather than append, so
    // only p and q remain.
    StringArray result(4);
    StringArray::SplitString(result, "p;q", String(";"));
    EXPECT_EQ(joined(result), "p|q");
    // The stream overload splits the stream's accumulated text and drops the trailing newline, as
    // the char* form does.
    std::ostringstream stream;
    stream << "one\ntwo\n";
    EXPECT_EQ(joined(StringArray::SplitString(stream, String("\n"))), "one|two");
}

TEST(Flatten, JoinsAndTrims)
{
    StringArray parts;
    EXPECT_STREQ(StringArray::Flatten(parts, String(", ")).C_Str(), "");
    parts.PushBack(String(" a "));
    EXPECT_STREQ(StringArray::Flatten(parts, String(", ")).C_Str(), "a");
    parts.Clear();
    for (const char* s : {"a", "b", "c"})
        parts.PushBack(String(s));
    EXPECT_STREQ(StringArray::Flatten(parts, String(", ")).C_Str(), "a, b, c");
    parts.Clear();
    // The space before the first piece and the space after the last are removed from the joined
    // result.
    parts.PushBack(String(" a"));
    parts.PushBack(String("b "));
    EXPECT_STREQ(StringArray::Flatten(parts, String("-")).C_Str(), "a-b");
    // Splitting and then flattening with the same separator restores a text that contains an inner
    // empty piece.
    const char* text = "x,yy,,z";
    EXPECT_STREQ(StringArray::Flatten(StringArray::SplitString(text, String(",")), String(",")).C_Str(), text);
}

TEST(StringArrayValue, SizeAssignmentAndComparison)
{
    StringArray a(2);
    EXPECT_EQ(a.Size(), 2u);
    EXPECT_TRUE(a[0].IsEmpty());
    a[0] = "x";
    // Growing fills the new elements with empty strings and keeps "x". Shrinking drops elements
    // from the end.
    a.Resize(3);
    EXPECT_EQ(joined(a), "x||");
    a.Resize(1);
    EXPECT_EQ(joined(a), "x");

    StringArray b;
    EXPECT_TRUE(StringArray() == b);
    EXPECT_FALSE(a == b);
    // The assignment copies: changing b[0] afterwards leaves a[0] as "x".
    b = a;
    EXPECT_TRUE(a == b);
    b[0] = "y";
    EXPECT_STREQ(a[0].C_Str(), "x");
    EXPECT_FALSE(a == b);

    a = *&a; // self-assignment
    EXPECT_EQ(joined(a), "x");
    a = std::vector<std::string>{"p", "", "q"};
    EXPECT_EQ(joined(a), "p||q");
    EXPECT_TRUE(a.Contains(String("q")));
    EXPECT_TRUE(a.Contains(String("")));
    EXPECT_FALSE(a.Contains(String("r")));
    // Contains("") is true only when an empty element is present, and an empty array has none.
    EXPECT_FALSE(StringArray().Contains(String("")));
    const StringArray copy(a);
    EXPECT_TRUE(copy == a);
    a.Clear();
    EXPECT_EQ(a.Size(), 0u);
}

} // namespace string_array_test
