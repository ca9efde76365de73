// The cache-line list: which lines a byte range covers, and no line listed twice in a row.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "utils/VelomDspCacheLines.h"

namespace
{

using velomdsp::CacheLines;

// One range to add, given by its start within an aligned line, its length and the number of lines
// it should cover.
struct RangeCase
{
    const char* name;
    std::size_t offset; // from the start of a line
    std::size_t bytes;
    std::size_t lines;
};

TEST(CacheLines, RangesCoverEveryLineTheyTouch)
{
    // The 64-byte alignment makes line i start exactly at block + 64 * i.
    alignas(64) static char block[64 * 8];
    const std::vector<RangeCase> cases = {
        {"nothing", 0, 0, 0},
        {"one byte", 0, 1, 1},
        {"a whole line", 0, 64, 1},
        {"the last byte of a line", 63, 1, 1},
        {"across a boundary", 63, 2, 2},
        {"one byte past a line", 0, 65, 2},
        {"three lines from the middle of one", 32, 129, 3},
    };
    for (const RangeCase& c : cases)
    {
        CacheLines lines;
        lines.Add(block + c.offset, c.bytes);
        ASSERT_EQ(lines.GetNumLines(), c.lines) << c.name;
        for (std::size_t i = 0; i < lines.GetNumLines(); ++i)
            EXPECT_EQ(lines.GetLine(i), block + 64 * i) << c.name << ", line " << i;
    }
    CacheLines none;
    // A null pointer adds no lines, even with a nonzero length.
    none.Add(nullptr, 100);
    EXPECT_EQ(none.GetNumLines(), 0u);
}

TEST(CacheLines, NeighboursSharingALineListItOnce)
{
    alignas(64) static char block[64 * 4];
    CacheLines lines;
    lines.Add(block, 40);      // line 0
    lines.Add(block + 40, 40); // lines 0 and 1
    lines.Add(block + 80, 8);  // line 1
    CacheLines other;
    other.Add(block + 64, 100); // lines 1 to 2
    // Merging a list whose first line is the current last line keeps that line once, so the total
    // stays at 3.
    lines.Add(other);
    ASSERT_EQ(lines.GetNumLines(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(lines.GetLine(i), block + 64 * i);
    // Asking for them reads nothing and changes nothing.
    lines.PrefetchList();
    lines.Prefetch();
    EXPECT_EQ(lines.GetNumLines(), 3u);
}

struct ExceptCase
{
    const char* name;
    std::size_t skipFrom; // bytes into the object
    std::size_t skipTo;
    std::vector<std::size_t> lines; // the lines of the object listed
};

TEST(CacheLines, AnObjectLessAPartListsTheLinesOutsideIt)
{
    struct alignas(64) Object
    {
        char bytes[64 * 6];
    };
    static Object object;
    const std::vector<ExceptCase> cases = {
        {"whole lines in the middle", 64, 192, {0, 3, 4, 5}},
        {"a part sharing its first and last lines", 70, 300, {0, 1, 4, 5}},
        {"the head", 0, 128, {2, 3, 4, 5}},
        {"the tail", 256, 384, {0, 1, 2, 3}},
        {"nothing (empty part)", 100, 100, {0, 1, 2, 3, 4, 5}},
        {"a part past the end: the whole object", 320, 400, {0, 1, 2, 3, 4, 5}},
    };
    // The lines are checked from the first byte, which the 64-byte alignment puts at a line start.
    const char* base = object.bytes;
    for (const ExceptCase& c : cases)
    {
        CacheLines lines;
        lines.AddObjectExcept(object, base + c.skipFrom, base + c.skipTo);
        ASSERT_EQ(lines.GetNumLines(), c.lines.size()) << c.name;
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(lines.GetLine(i), base + 64 * c.lines[i]) << c.name << ", entry " << i;
        // Dropping the spare capacity keeps every entry.
        lines.Compact();
        ASSERT_EQ(lines.GetNumLines(), c.lines.size()) << c.name;
        EXPECT_EQ(lines.GetLine(0), base + 64 * c.lines[0]) << c.name;
    }
}

} // namespace
