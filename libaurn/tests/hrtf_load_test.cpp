/*
 * Checks loading HRTF sets from files. It covers the built-in table written out as coll text and
 * read back, coll text variants that load or are refused with a given message, and the coll parser
 * itself. It also covers the subject and sampling rate taken from a coll file name, and which
 * reader a file name selects. The TempFolder fixture gives each test a fresh folder that is
 * removed afterwards. builtInColl turns the built-in table into coll lines that a test may edit
 * one by one, and loadError runs the Hrtf constructor and returns the exception's message.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>

#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnKemar.h"
#include "hrtf/AurnMaxMSPCollFile.h"
#include "text/VelomDspException.h"
#include "support/SofaReaderProgram.h"

namespace hrtf_load_test
{

using Aurn::Hrtf;
using Aurn::HrtfPoint;

namespace
{
constexpr unsigned kRecords = 710;
constexpr unsigned kLength = 26;

std::string number(float v)
{
    char text[32];
    // Nine significant digits write a float so that it reads back to the same value, which the
    // exact comparisons rely on.
    std::snprintf(text, sizeof text, "%.9g", double(v));
    return text;
}

/// Line "<index>, v0 v1 ...;" of a built-in record, written with the given separators.
std::string collLine(unsigned index, const float* values, unsigned count, const std::string& afterIndex = ", ",
                     const std::string& between = " ", const std::string& end = ";")
{
    // Separators are parameters so tests can vary blanks, tabs and line endings around the index
    // and the numbers.
    std::string line = std::to_string(index) + afterIndex;
    for (unsigned i = 0; i < count; ++i)
        line += (i ? between : "") + number(values[i]);
    return line + end;
}

const float* record(unsigned g)
{
    // Each raw record is 26 floats: the delay, then 25 coefficients.
    return Aurn::Kemar::hrtf_2b_KEMAR_44100 + g * kLength;
}

} // namespace

class TempFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/aurn-hrtf-XXXXXX";
        // mkdtemp replaces the X's with a unique name and creates the folder; a null result fails
        // the setup.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    /// Writes the text as a file of the folder and answers its path.
    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = folder + "/" + name;
        // Binary mode writes line endings exactly as given, so CRLF cases keep their carriage
        // returns.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    /// The built-in table as coll text, one record per line; `edit` may change any line.
    static std::string builtInColl(const std::function<std::string(unsigned, std::string)>& edit = nullptr)
    {
        std::string text;
        for (unsigned g = 0; g < kRecords; ++g)
        {
            // Coll indices start at 1, so record g goes under g + 1; edit receives that index and
            // the line it would replace.
            std::string line = collLine(g + 1, record(g), kLength);
            text += (edit ? edit(g + 1, line) : line) + "\n";
        }
        return text;
    }

    std::string folder;
};

namespace
{

void expectSamePoints(const Aurn::HrtfData& a, const Aurn::HrtfData& b)
{
    // Every field of every point must match exactly, in the same order.
    ASSERT_EQ(a.GetPoints().size(), b.GetPoints().size());
    for (std::size_t g = 0; g < a.GetPoints().size(); ++g)
    {
        const HrtfPoint& p = a.GetPoints()[g];
        const HrtfPoint& q = b.GetPoints()[g];
        ASSERT_EQ(p.position, q.position) << g;
        ASSERT_EQ(p.itd, q.itd) << g;
        ASSERT_EQ(p.index, q.index) << g;
        ASSERT_EQ(p.numCoefficients, q.numCoefficients) << g;
        ASSERT_EQ(p.numChannels, q.numChannels) << g;
        ASSERT_EQ(p.coefficients, q.coefficients) << g;
    }
}

std::string loadError(const velomdsp::File& file)
{
    try
    {
        // Only the construction matters here; a velomdsp::Exception is expected from it.
        Hrtf set(file);
    }
    catch (const velomdsp::Exception& e)
    {
        // The dispatch's own failures, or the SOFA reader's.
        EXPECT_TRUE(e.GetFileName().StartsWith("AurnHRTF") || e.GetFileName().StartsWith("AurnSOFA"))
            << e.GetFileName();
        return e.GetMessage().Str();
    }
    // A successful load returns this text, so the comparison fails with a readable message.
    return "(no exception)";
}
} // namespace

TEST_F(TempFolder, CollRoundTripOfTheBuiltInTable)
{
    const std::string path = write("KEMAR-mit-44100.coll", builtInColl());
    const Hrtf loaded{velomdsp::File(path.c_str())};
    const Hrtf builtIn;
    // Loading the written table must give exactly the built-in points.
    expectSamePoints(loaded, builtIn);
    const Aurn::HrtfHeaderInfos& h = loaded.GetHrtfHeaderInfos();
    // The subject and rate come from the file name's dash fields; the other texts are set by the
    // coll loader.
    EXPECT_EQ(h.fileName.Str(), path);
    EXPECT_EQ(h.owner.Str(), "VELOM");
    EXPECT_EQ(h.copyright.Str(), "Public");
    EXPECT_EQ(h.subject.Str(), "mit");
    EXPECT_EQ(h.originalMeasurementSet.Str(), "Tovarin");
    EXPECT_EQ(h.interpolationSet.Str(), "unknown");
    EXPECT_EQ(h.symmetrization.Str(), "true");
    EXPECT_EQ(h.spatialInterpolation.Str(), "true");
    EXPECT_EQ(h.architecture, Aurn::Hrtfs::Binaural);
    EXPECT_EQ(h.filterType, Aurn::Hrtfs::BiquadCells);
    EXPECT_EQ(h.numChannels, 2u);
    EXPECT_EQ(h.numCoefficients, 25u);
    EXPECT_EQ(h.samplingRate, 44100u);
    EXPECT_EQ(loaded.GetNumPoints(), 710u);
    // the tree was built over the loaded points
    EXPECT_EQ(loaded.GetNearestHrtfPoint(velomdsp::CartesianVector(1, 0, 0)).index, 314u);
}

TEST_F(TempFolder, CollTextVariantsThatLoad)
{
    const Hrtf builtIn;
    struct Case
    {
        const char* what;
        std::function<std::string(unsigned, std::string)> edit;
    };
    const Case cases[] = {
        {"blanks and CRLF around the tokens",
         [](unsigned i, std::string) {
             // Tabs, extra blanks around the comma and semicolon, and a trailing CR.
             return "  " + collLine(i, record(i - 1), kLength, " \t,  ", "  \t ", " ;  \r");
         }},
        {"lines without a comma or a semicolon in between",
         [](unsigned i, std::string line) {
             // Lines without a comma, without a semicolon, or blank are skipped before the real
             // line of the same index.
             return "junk " + std::to_string(i) + "\n" + std::to_string(i) + " 1 2 3;\n" + std::to_string(i) +
                    ", 1 2 3\n\n" + line;
         }},
        {"text after the semicolon", [](unsigned, std::string line) { return line + " 7 8 9"; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string path = write("variant.coll", builtInColl(c.edit));
        const Hrtf loaded{velomdsp::File(path.c_str())};
        expectSamePoints(loaded, builtIn);
    }
}

TEST_F(TempFolder, CollFilesThatAreRefused)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::string message;
    };
    const std::string full = builtInColl();
    // Entries count from 1 while consecutive: starting at 2 counts 0, and a jump from 709 to 711
    // counts 709; 711 entries are refused as well.
    const Case cases[] = {
        {"first index 2", builtInColl([](unsigned i, std::string) { return collLine(i + 1, record(i - 1), kLength); }),
         "Not enough measures : 0"},
        {"entries 1 to 709, then 711",
         builtInColl([](unsigned i, std::string line) { return i == 710 ? collLine(711, record(709), kLength) : line; }),
         "Not enough measures : 709"},
        {"711 entries", full + collLine(711, record(0), kLength) + "\n", "Not enough measures : 711"},
        {"entry 1 with 27 numbers",
         builtInColl([](unsigned i, std::string line) {
             // The first entry then holds 27 numbers instead of the 26 of a record, so the counts
             // disagree; a 20-number entry at 400 fails the same way.
             return i == 1 ? line.substr(0, line.size() - 1) + " 0.5;" : line;
         }),
         "The number of coefficients doesn't match"},
        {"a short later entry",
         builtInColl([](unsigned i, std::string line) { return i == 400 ? collLine(i, record(i - 1), 20) : line; }),
         "The number of coefficients doesn't match"},
        {"a later entry with a word among its numbers",
         builtInColl([](unsigned i, std::string line) {
             // Reading stops at "x", leaving this entry with two numbers.
             return i == 3 ? std::to_string(i) + ", 1 2 x 4;" : line;
         }),
         "The number of coefficients doesn't match"},
        {"empty file", "", "Not enough measures : 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string path = write("refused.coll", c.text);
        EXPECT_EQ(loadError(velomdsp::File(path.c_str())), c.message);
    }
}

TEST(CollParser, EntriesAndCounts)
{
    // The first entry sets three numbers per entry, so entry 2 keeps its first three and entry 3
    // its single number. 5 is skipped since it doesn't follow 3, and 4 then counts.
    std::istringstream text("1, 1.5 2 3;\n2, 4 5 6 7 8;\n3, 9;\n5, 1 1 1;\n4, 2 2 2;\n");
    const Aurn::MaxMSPCollFileParser coll(text);
    EXPECT_EQ(coll.numbersPerEntry, 3);
    EXPECT_EQ(coll.numEntries, 4);
    ASSERT_EQ(coll.entries.size(), 4u);
    EXPECT_EQ(coll.entries.at(1), (std::vector<float>{1.5f, 2, 3}));
    EXPECT_EQ(coll.entries.at(2), (std::vector<float>{4, 5, 6}));
    EXPECT_EQ(coll.entries.at(3), (std::vector<float>{9}));
    EXPECT_EQ(coll.entries.at(4), (std::vector<float>{2, 2, 2}));
}

TEST(CollParser, NumbersEndAtTheSemicolonAfterTheComma)
{
    // a semicolon before the comma neither ends the numbers nor cuts them short
    std::istringstream text("1 ;, 1 2 3;\n2;x, 4 5 6; 7\n3, 7 8 9 ; 10 11\n4 , 1 2 3\n5, 1 2 3;\n");
    const Aurn::MaxMSPCollFileParser coll(text);
    // Numbers after a semicolon are dropped. Entry 4 has no semicolon and isn't taken, so counting
    // stops at 3 and 5 is never reached.
    EXPECT_EQ(coll.numbersPerEntry, 3);
    EXPECT_EQ(coll.numEntries, 3);
    EXPECT_EQ(coll.entries.at(1), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(coll.entries.at(2), (std::vector<float>{4, 5, 6}));
    EXPECT_EQ(coll.entries.at(3), (std::vector<float>{7, 8, 9}));
}

TEST(CollParser, NumbersIgnoreTheProcessLocale)
{
    std::locale previous;
    try
    {
        // Switches the global locale to one with a decimal comma, and skips the test if it isn't
        // installed.
        previous = std::locale::global(std::locale("de_DE.UTF-8"));
    }
    catch (const std::runtime_error&)
    {
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
    }
    std::istringstream text("1, 0.5 1,5 2;\n");
    const Aurn::MaxMSPCollFileParser coll(text);
    // Restored before the checks so that a failing expectation can't leave the process in the
    // changed locale.
    std::locale::global(previous);
    // "1,5" reads as 1 and reading stops there, so the entry holds 0.5 and 1, not 1.5.
    EXPECT_EQ(coll.entries.at(1), (std::vector<float>{0.5f, 1.0f}));
}

TEST(CollFileNames, SubjectAndRateFromTheLastComponent)
{
    struct Case
    {
        const char* path;
        const char* subject;
        unsigned rate;
    };
    // Only the last path component counts, and its stem is split at dashes. The last field gives
    // the rate, and with three or more fields the one before it gives the subject. Zero, an
    // out-of-range value or a non-number gives the default rate.
    const Case cases[] = {
        {"/sets/hrtf-1002-44100.coll", "1002", 44100},
        {"/home/a-b/sets/hrtf-1002-44100.coll", "1002", 44100},
        {"/data/set-48000/hrtf.coll", "default", 44100},
        {"/x/data-set/hrtf.coll", "default", 44100},
        {"/x/set-1002-48000.coll", "1002", 48000},
        {"/x/set-48000.coll", "default", 48000},
        {"/x/hrtf-x-0.coll", "x", 44100},
        {"/x/hrtf-x-99999999999.coll", "x", 44100},
        {"/x/a-b.wav", "default", 44100},
        {"/x/a-b-", "b", 44100},
        {"/x/a--22050.COLL", "", 22050},
        // the rate ends at the extension, not at the last ".", "c", "o" or "l" of the name
        {"/x/cool-48000", "default", 48000},
        {"/x/set-96000", "default", 96000},
        {"/x/local-lab-22050.col", "lab", 22050},
        {"/x/hrtf-cl-32000.Coll", "cl", 32000},
        {"/x/set-48000.coll.old", "default", 48000},
        {"/x/lo-fi.coll", "default", 44100},
        {"/x/set-.coll", "default", 44100},
        {"/x/-48000.coll", "default", 48000},
        {"/x/.coll", "default", 44100},
    };
    for (const Case& c : cases)
    {
        const velomdsp::File file(c.path);
        EXPECT_EQ(Aurn::GetSubjectFromCollFilename(file, "default").Str(), c.subject) << c.path;
        EXPECT_EQ(Aurn::GetSamplingRateFromCollFileName(file, 44100), c.rate) << c.path;
    }
}

TEST_F(TempFolder, ReaderChosenByName)
{
    const Hrtf builtIn;
    // "kemar" in any case, a path whose last component ends in "kemar", an empty name and the
    // non-existent file all give the built-in set with no file name.
    const velomdsp::File builtInNames[] = {velomdsp::File("kemar"), velomdsp::File("KEMAR"),
                                           velomdsp::File((folder + "/mykemar").c_str()), velomdsp::File(""),
                                           velomdsp::File::NonExistent};
    for (const velomdsp::File& file : builtInNames)
    {
        SCOPED_TRACE(file.GetFullPathName().Str());
        const Hrtf set(file);
        EXPECT_EQ(set.GetHrtfHeaderInfos().owner.Str(), "MIT");
        EXPECT_TRUE(set.GetHrtfHeaderInfos().fileName.IsEmpty());
        expectSamePoints(set, builtIn);
        EXPECT_EQ(set.GetNearestHrtfPoint(velomdsp::CartesianVector(0, 1, 0)).index, 260u);
    }

    struct Case
    {
        std::string path;
        std::string prefix;
    };
    // Other names fail with a message prefix followed by the full path: unknown or missing
    // extensions, a missing coll file, a .hrtf file with an invalid header, and a remote SOFA
    // path.
    const Case refused[] = {
        {folder + "/kemar.txt", "invalid hrtf file : "},
        {folder + "/x.wav", "invalid hrtf file : "},
        {folder + "/x", "invalid hrtf file : "},
        {folder + "/x.COLL", "can't open the file "},
        {folder + "/x.hrtf", "invalid header "},
        {"http://127.0.0.1:9/sets/subject.SOFA", "couldnt find file "},
    };
    // Only these two files are written, so x.COLL stays missing.
    write("x.hrtf", "SDIF");
    write("x.Sofa", "CDF");
    for (const Case& c : refused)
    {
        const velomdsp::File file(c.path.c_str());
        EXPECT_EQ(loadError(file), c.prefix + file.GetFullPathName().Str()) << c.path;
    }
    // The extension in any case chooses the SOFA reader, which names what it found.
    const velomdsp::File notSofa((folder + "/x.Sofa").c_str());
    // The SOFA reader's message names the path and the underlying library's reason.
    EXPECT_EQ(loadError(notSofa), notSofa.GetFullPathName().Str() +
                                      " is neither SimpleFreeFieldHRIR nor SimpleFreeFieldSOS (NetCDF: Unknown file format)");
}

} // namespace hrtf_load_test
