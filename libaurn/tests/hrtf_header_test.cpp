/*
 * Checks how an HRTF header record prints, either as lines into a string array or as text into a
 * stream, and the name/enum conversions for architectures and filter types. Each printed line is a
 * label padded to 40 characters, then " : " and the value, which the line helper rebuilds for
 * comparison. SOFA attribute lines follow the fifteen fixed ones only when the file name has a
 * .sofa extension.
 */
#include <gtest/gtest.h>

#include <locale>
#include <sstream>
#include <string>

#include "hrtf/AurnHrtfHeaderInfos.h"
#include "support/SofaReaderProgram.h"

namespace hrtf_header_test
{

using Aurn::HrtfHeaderInfos;
namespace Hrtfs = Aurn::Hrtfs;

namespace
{
std::string line(const char* label, const std::string& value)
{
    std::string l(label);
    // The label is padded with blanks to 40 characters, e.g. "filename" plus 32 spaces, before " :
    // " and the value.
    l.resize(40, ' ');
    return l + " : " + value;
}

velomdsp::StringArray printed(const HrtfHeaderInfos& h)
{
    velomdsp::StringArray lines;
    h.Print(lines);
    return lines;
}

HrtfHeaderInfos sofaRecord(const char* fileName)
{
    // Header with a file name and two SOFA attribute name/value pairs, so the name alone decides
    // whether they print.
    HrtfHeaderInfos h;
    h.fileName = fileName;
    h.sofaAttributeNames.PushBack("Conventions");
    h.sofaAttributeValues.PushBack("SOFA");
    h.sofaAttributeNames.PushBack("DatabaseName");
    h.sofaAttributeValues.PushBack("MIT");
    return h;
}
} // namespace

TEST(HrtfHeaderPrint, DefaultRecordPrintsFifteenLabelledLines)
{
    const velomdsp::StringArray lines = printed(HrtfHeaderInfos());
    ASSERT_EQ(lines.Size(), 15u);
    EXPECT_EQ(lines[0].Str(), "filename" + std::string(32, ' ') + " : ");
    const char* labels[15] = {"filename", "owner", "subject", "copyright", "hrtf type", "filter type",
                              "symmetrization", "spatial interpolation", "original measurement set",
                              "interpolation set", "coefficients", "channels", "sampling rate", "points", "date"};
    // Defaults print as empty texts, the first enumerators by name and every count as 0.
    const char* values[15] = {"", "", "", "", "Binaural", "BiquadCells", "", "", "", "", "0", "0", "0", "0", ""};
    for (unsigned i = 0; i < 15; ++i)
        EXPECT_EQ(lines[i].Str(), line(labels[i], values[i])) << i;
}

TEST(HrtfHeaderPrint, StreamFormShowsEveryFieldAndCountsIgnoreTheStreamLocale)
{
    HrtfHeaderInfos h;
    h.fileName = "/sets/a.coll";
    h.owner = "VELOM";
    h.architecture = Hrtfs::BinauralToTransauralLeastSquares;
    h.filterType = Hrtfs::FIR;
    h.numCoefficients = 25;
    h.numChannels = 2;
    h.samplingRate = 44100;
    h.numPoints = 710;
    h.date = "today";
    std::ostringstream out;
    try
    {
        // Under this locale's digit grouping 44100 would print with a separator, so the stream
        // form must still write plain digits.
        out.imbue(std::locale("de_DE.UTF-8"));
    }
    catch (const std::runtime_error&)
    {
        // without the German locale the check still runs in the classic one
    }
    // The stream form ends each of the 15 lines with a newline.
    h.Print(out);
    const std::string expected = line("filename", "/sets/a.coll") + "\n" + line("owner", "VELOM") + "\n" +
                                 line("subject", "") + "\n" + line("copyright", "") + "\n" +
                                 line("hrtf type", "BinauralToTransauralLeastSquares") + "\n" +
                                 line("filter type", "FIR") + "\n" + line("symmetrization", "") + "\n" +
                                 line("spatial interpolation", "") + "\n" + line("original measurement set", "") +
                                 "\n" + line("interpolation set", "") + "\n" + line("coefficients", "25") + "\n" +
                                 line("channels", "2") + "\n" + line("sampling rate", "44100") + "\n" +
                                 line("points", "710") + "\n" + line("date", "today") + "\n";
    EXPECT_EQ(out.str(), expected);
}

TEST(HrtfHeaderPrint, SofaAttributesOnlyForSofaRecords)
{
    struct Case
    {
        const char* fileName;
        unsigned long lines;
    };
    const Case cases[] = {
        {"/sets/x.SOFA", 17}, {"/sets/x.sofa", 17}, {"/sets/x.coll", 15}, {"", 15}, {"/sets/sofa", 15}};
    for (const Case& c : cases)
    {
        const velomdsp::StringArray lines = printed(sofaRecord(c.fileName));
        ASSERT_EQ(lines.Size(), c.lines) << c.fileName;
        if (c.lines == 17)
        {
            EXPECT_EQ(lines[15].Str(), line("Conventions", "SOFA"));
            EXPECT_EQ(lines[16].Str(), line("DatabaseName", "MIT"));
        }
    }
}

TEST(HrtfHeaderPrint, SofaNamesWithoutValuesPrintEmptyValues)
{
    HrtfHeaderInfos h = sofaRecord("/x.sofa");
    h.sofaAttributeNames.PushBack("Title");
    const velomdsp::StringArray lines = printed(h);
    // A name without a value still prints, with an empty value: 15 + 3 lines.
    ASSERT_EQ(lines.Size(), 18u);
    EXPECT_EQ(lines[17].Str(), line("Title", ""));
}

TEST(HrtfHeaderPrint, ArrayFormReplacesWhatTheArrayHeld)
{
    velomdsp::StringArray lines;
    for (int i = 0; i < 40; ++i)
        lines.PushBack("old");
    // Printing into an array first drops its 40 earlier entries.
    HrtfHeaderInfos().Print(lines);
    ASSERT_EQ(lines.Size(), 15u);
    EXPECT_TRUE(lines[0].StartsWith("filename"));
    EXPECT_TRUE(lines[14].StartsWith("date"));
}

TEST(HrtfHeaderRecord, IsSofaFile)
{
    HrtfHeaderInfos h;
    EXPECT_FALSE(h.isSofaFile());
    h.fileName = "/a/b.SoFa";
    EXPECT_TRUE(h.isSofaFile());
    // Only the last component's extension counts; ".sofa" in a folder name does not.
    h.fileName = "/a.sofa/b";
    EXPECT_FALSE(h.isSofaFile());
}

TEST(HrtfNames, ArchitecturesBothWays)
{
    const char* names[9] = {"Binaural",
                            "NearfieldCompensationFilter",
                            "BinauralToTransauralShufflerSymmetric",
                            "BinauralToTransauralShufflerAsymmetric",
                            "BinauralToTransauralRecursiveSymmetric",
                            "BinauralToTransauralRecursiveAsymmetric",
                            "BinauralToTransauralFeedForwardSymmetric",
                            "BinauralToTransauralFeedForwardAsymmetric",
                            "BinauralToTransauralLeastSquares"};
    for (int v = 0; v < 9; ++v)
    {
        const auto a = static_cast<Hrtfs::Architecture>(v);
        EXPECT_EQ(Hrtfs::GetArchitectureName(a).Str(), names[v]);
        EXPECT_EQ(Hrtfs::GetArchitecture(names[v]), a);
    }
    // Name lookup is exact: other case, empty, partial or trailing-blank names fall back to
    // Binaural.
    for (const char* unknown : {"binaural", "", "Shuffler", "Binaural "})
        EXPECT_EQ(Hrtfs::GetArchitecture(unknown), Hrtfs::Binaural) << unknown;
    // Values outside 0 to 8 give an empty name.
    for (int v : {9, -1, 1000})
        EXPECT_TRUE(Hrtfs::GetArchitectureName(static_cast<Hrtfs::Architecture>(v)).IsEmpty()) << v;
}

TEST(HrtfNames, FilterTypesBothWaysWithAliases)
{
    const char* names[6] = {"BiquadCells", "FIR", "FFT", "MultiChannel", "ARMA", "SH_COEFF"};
    for (int v = 0; v < 6; ++v)
    {
        const auto t = static_cast<Hrtfs::FilterType>(v);
        EXPECT_EQ(Hrtfs::GetFilterTypeName(t).Str(), names[v]);
        EXPECT_EQ(Hrtfs::GetFilterType(names[v]), t);
    }
    struct Case
    {
        const char* name;
        Hrtfs::FilterType type;
    };
    // Every case maps to BiquadCells: the biquad aliases match in any case, and the rest,
    // including lower-case "fir" and "sh_coeff", fall back to it.
    const Case cases[] = {{"Biquads", Hrtfs::BiquadCells}, {"Biquad", Hrtfs::BiquadCells},
                          {"BIQUAD", Hrtfs::BiquadCells},  {"biquad", Hrtfs::BiquadCells},
                          {"fir", Hrtfs::BiquadCells},     {"", Hrtfs::BiquadCells},
                          {"sh_coeff", Hrtfs::BiquadCells}};
    for (const Case& c : cases)
        EXPECT_EQ(Hrtfs::GetFilterType(c.name), c.type) << c.name;
    // Values outside 0 to 5 give an empty name.
    for (int v : {6, -1, 99})
        EXPECT_TRUE(Hrtfs::GetFilterTypeName(static_cast<Hrtfs::FilterType>(v)).IsEmpty()) << v;
}

} // namespace hrtf_header_test
