// Searching inside strings, pieces and in-place editing.
#include <gtest/gtest.h>

#include "text/VelomDspString.h"

namespace string_search_test
{

using velomdsp::String;

namespace
{

// Expected results for one text and needle, with -1 for not found. The string fields hold the text
// after each edit (Replace uses "<"), the piece from FromFirstOccurrenceOf with the needle
// excluded, and the piece from UpToLastOccurrenceOf with the needle included.
struct SearchEditCase
{
    const char* text;
    const char* needle;
    long find, rfind, findIgnoringCase, rfindIgnoringCase;
    bool startsWith, endsWith, endsWithIgnoringCase;
    const char* removeFirst;
    const char* removeLast;
    const char* replaced;
    const char* fromFirst;
    const char* upToLast;
};

// Rows come from a generated include file and must list the fields in the struct's order.
const SearchEditCase generatedCases[] = {
#include "data/SearchEditCases.inc"
};

} // namespace

// Python's str methods as the oracle, on random texts with many overlaps.
TEST(StringSearch, GeneratedReferenceCases)
{
    for (const auto& c : generatedCases)
    {
        // Every row runs through the same checks, so the trace names the row that failed.
        SCOPED_TRACE(std::string("text \"") + c.text + "\" needle \"" + c.needle + "\"");
        const String s(c.text);
        EXPECT_EQ(s.IndexOfFirstOccurence(c.needle, false), c.find);
        EXPECT_EQ(s.IndexOfLastOccurence(c.needle, false), c.rfind);
        EXPECT_EQ(s.IndexOfFirstOccurence(c.needle, true), c.findIgnoringCase);
        EXPECT_EQ(s.IndexOfLastOccurence(c.needle, true), c.rfindIgnoringCase);
        EXPECT_EQ(s.StartsWith(c.needle), c.startsWith);
        EXPECT_EQ(s.EndsWith(c.needle), c.endsWith);
        EXPECT_EQ(s.EndsWithIgnoreCase(c.needle), c.endsWithIgnoringCase);
        EXPECT_STREQ(s.FromFirstOccurrenceOf(c.needle, false, false).C_Str(), c.fromFirst);
        EXPECT_STREQ(s.UpToLastOccurrenceOf(String(c.needle), true, false).C_Str(), c.upToLast);
        // Each edit starts from a fresh copy of s, so one edit's result never feeds the next.
        String edited(s);
        edited.RemoveFirstOccurence(c.needle);
        EXPECT_STREQ(edited.C_Str(), c.removeFirst);
        edited = s;
        edited.RemoveLastOccurence(String(c.needle));
        EXPECT_STREQ(edited.C_Str(), c.removeLast);
        edited = s;
        edited.Replace(c.needle, "<");
        EXPECT_STREQ(edited.C_Str(), c.replaced);
        EXPECT_STREQ(s.C_Str(), c.text); // searches leave the string alone
    }
}

TEST(StringSearch, PiecesAtTheEdges)
{
    const String abc("abc");
    // SubString takes a start and an end index, not a length. (2, 100) clamps the end to 3 and
    // gives "c". An end at or before the start, as in (1, 1) or (2, 1), gives "".
    EXPECT_STREQ(abc.SubString(2, 100).C_Str(), "c");
    EXPECT_STREQ(abc.SubString(3, 4).C_Str(), "");
    EXPECT_STREQ(abc.SubString(1, 1).C_Str(), "");
    EXPECT_STREQ(abc.SubString(2, 1).C_Str(), "");
    EXPECT_STREQ(abc.SubString(1).C_Str(), "bc");
    // A match at index 0 with the needle excluded gives "". An absent needle also gives "" rather
    // than the whole text.
    EXPECT_STREQ(abc.UpToFirstOccurrenceOf("a", false, false).C_Str(), "");
    EXPECT_STREQ(abc.UpToFirstOccurrenceOf("B", true, true).C_Str(), "ab");
    EXPECT_STREQ(abc.UpToFirstOccurrenceOf("x", true, false).C_Str(), "");
    EXPECT_STREQ(abc.FromFirstOccurrenceOf("c", false, false).C_Str(), "");
    // The second flag includes the needle and the third ignores case, so "B" finds the "b" in
    // "abc".
    EXPECT_STREQ(abc.FromFirstOccurrenceOf("B", true, true).C_Str(), "bc");
    const String path("/a/b.c/d.txt");
    EXPECT_STREQ(path.FromLastOccurrenceOf("/", false, false).C_Str(), "d.txt");
    EXPECT_STREQ(path.FromLastOccurrenceOf(".", true, false).C_Str(), ".txt");
    EXPECT_STREQ(path.UpToLastOccurrenceOf(String("/"), false, false).C_Str(), "/a/b.c");
    // In "xAbAB" the last case-insensitive match of "ab" ends the text, so nothing follows it.
    // With "y" appended, "y" remains.
    EXPECT_STREQ(String("xAbAB").FromLastOccurrenceOf("ab", false, true).C_Str(), "");
    EXPECT_STREQ(String("xAbABy").FromLastOccurrenceOf("ab", false, true).C_Str(), "y");
}

TEST(StringSearch, IndexEdgeCases)
{
    // Overlapping matches count: the last "aa" in "aaa" starts at 1. An empty or null needle is
    // never found.
    EXPECT_EQ(String("aaa").IndexOfLastOccurence("aa", false), 1);
    EXPECT_EQ(String("aaa").IndexOfLastOccurence("", false), -1);
    EXPECT_EQ(String("aaa").IndexOfFirstOccurence(nullptr, false), -1);
    EXPECT_EQ(String("").IndexOfLastOccurence("a", false), -1);
    EXPECT_EQ(String("aXbx").IndexOfLastOccurence('x', false), 3);
    // With case ignored, 'x' matches the 'X' at index 1.
    EXPECT_EQ(String("aXb").IndexOfLastOccurence('x', true), 1);
    EXPECT_EQ(String("ab").IndexOfLastOccurence('z', true), -1);
    EXPECT_EQ(String("xxLongNeedleWithCASE").IndexOfFirstOccurence("longneedlewithcase", true), 2);
}

TEST(StringSearch, CountAndEnds)
{
    // The flag true ignores case, so 'b' counts the capital B. With false only the exact byte
    // counts.
    EXPECT_EQ(String("Banana").CountOccurence('a', true), 3u);
    EXPECT_EQ(String("Banana").CountOccurence('a', false), 3u);
    EXPECT_EQ(String("Banana").CountOccurence('b', true), 1u);
    EXPECT_EQ(String("Banana").CountOccurence('b', false), 0u);
    EXPECT_EQ(String("").CountOccurence('a', false), 0u);
    String zero("aa");
    zero.Append('\0');
    zero.Append('a');
    EXPECT_EQ(zero.CountOccurence('a', false), 2u); // stops at the zero byte
    EXPECT_FALSE(String("").StartsWith('a'));
    EXPECT_FALSE(String("").EndsWith('a'));
    EXPECT_TRUE(String("ab").StartsWith('a'));
    EXPECT_TRUE(String("ab").EndsWith('b'));
    // An empty or null prefix or suffix is not a match, and neither is a suffix longer than the
    // text.
    EXPECT_FALSE(String("ab").StartsWith(""));
    EXPECT_FALSE(String("ab").StartsWith(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(String("ab").EndsWith(""));
    EXPECT_FALSE(String("ab").EndsWith("xab"));
    EXPECT_TRUE(String("ab").StartsWith(String("ab")));
    EXPECT_TRUE(String("File.WAV").EndsWithIgnoreCase(".wav"));
    EXPECT_FALSE(String("File.WAV").EndsWithIgnoreCase(nullptr));
}

TEST(StringEdit, ReplaceAndRemove)
{
    String s("banana");
    // The inserted "aa" is not searched again, so banana's three a's become six instead of
    // expanding without end.
    s.Replace("a", "aa");
    EXPECT_STREQ(s.C_Str(), "baanaanaa");
    s = "/a/b/";
    s.RemoveAllOccurence("/");
    EXPECT_STREQ(s.C_Str(), "ab");
    s = "abc";
    // An empty needle and a null replacement both leave the string as it was.
    s.Replace("", "x");
    s.Replace("b", nullptr);
    EXPECT_STREQ(s.C_Str(), "abc");
    s = "a/b";
    s.RemoveFirstOccurence("/");
    EXPECT_STREQ(s.C_Str(), "b");
    s = "a/b/c";
    // Only the final "/" is removed, which joins b and c.
    s.RemoveLastOccurence("/");
    EXPECT_STREQ(s.C_Str(), "a/bc");
    s = "abc";
    s.RemoveFirstOccurence("");
    s.RemoveLastOccurence(static_cast<const char*>(nullptr));
    EXPECT_STREQ(s.C_Str(), "abc");
}

TEST(StringEdit, CutsTrimsAndPads)
{
    String s("abcdef");
    // Counts larger than the length empty the string.
    s.RemoveFirstCharacters(2);
    EXPECT_STREQ(s.C_Str(), "cdef");
    s.RemoveLastCharacters(1);
    EXPECT_STREQ(s.C_Str(), "cde");
    s.RemoveLastCharacters(10);
    EXPECT_STREQ(s.C_Str(), "");
    s = "ab";
    s.RemoveFirstCharacters(5);
    EXPECT_STREQ(s.C_Str(), "");

    // Tab, newline, vertical tab, form feed and carriage return all count as spaces at both ends.
    // Inner spaces stay.
    s = " \t\n\v\f\r a b \r\n";
    s.RemoveLeadingAndTrailingSpaces();
    EXPECT_STREQ(s.C_Str(), "a b");
    s = "  x  ";
    s.RemoveLeadingSpaces();
    EXPECT_STREQ(s.C_Str(), "x  ");
    s.RemoveTrailingSpaces();
    EXPECT_STREQ(s.C_Str(), "x");
    s = " \t ";
    s.RemoveLeadingAndTrailingSpaces();
    EXPECT_STREQ(s.C_Str(), "");

    EXPECT_STREQ(String("1.2300").TrimCharactersAtEnd(String("0")).C_Str(), "1.23");
    // Repeated matches at the end are all removed: "xabab" loses both "ab" and "abab" becomes
    // empty. An empty argument removes nothing.
    EXPECT_STREQ(String("xabab").TrimCharactersAtEnd(String("ab")).C_Str(), "x");
    EXPECT_STREQ(String("abab").TrimCharactersAtEnd(String("ab")).C_Str(), "");
    EXPECT_STREQ(String("abc").TrimCharactersAtEnd(String("")).C_Str(), "abc");

    s = "abc";
    // Whole copies of the pad are appended only while the result stays within the target. "abc"
    // plus three "ab" is 9 characters; a fourth would make 11, past 10. A text already longer than
    // the target is kept as it is.
    s.PadWith(10, "ab");
    EXPECT_STREQ(s.C_Str(), "abcababab");
    s = "abcdef";
    s.PadWith(3, "x");
    EXPECT_STREQ(s.C_Str(), "abcdef");
    s = "ab";
    s.PadWith(4, "-");
    EXPECT_STREQ(s.C_Str(), "ab--");
}

} // namespace string_search_test
