// Symmetric and asymmetric transaural sets: the built-in text, coll and SDIF "b2t" files, the
// names the symmetric loader takes and the pair search. SDIF files are made by the test writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "SdifTestWriter.h"
#include "TestFolders.h"
#include "hrtf/AurnAsymmetricTransauralDataLoader.h"
#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnKemar.h"
#include "hrtf/AurnSdifHrtfUtils.h"
#include "hrtf/AurnSymmetricTransauralDataLoader.h"
#include "sdif/Sdif.h"
#include "text/VelomDspException.h"
#include "support/SofaReaderProgram.h"

namespace transaural_sets_test
{

using namespace Aurn;
using sdiftest::Frame;
using sdiftest::Matrix;

namespace
{

const std::string& Folder()
{
    // A function-local static, built on the first call. Every Write in every test puts its file in
    // this one folder, so file names must not clash between tests.
    static const velomtest::TemporaryFolder folder;
    return folder.Path();
}

std::string Write(const std::string& name, const std::string& bytes)
{
    const std::string path = Folder() + "/" + name;
    velomtest::WriteFileBytes(path, bytes);
    return path;
}

velomdsp::File FileAt(const std::string& path) { return velomdsp::File(velomdsp::String(path)); }

// Returns the message of a velomdsp::Exception thrown by f, or "loaded" if f returns normally.
// Other exception types are not caught and escape to gtest.
template <typename F> std::string Message(F&& f)
{
    try
    {
        f();
    }
    catch (const velomdsp::Exception& e)
    {
        return e.GetMessage().C_Str();
    }
    return "loaded";
}

/// The 34 lines of the built-in text as numbers (26 each, the index dropped).
std::vector<std::vector<float>> BuiltInLines()
{
    std::vector<std::vector<float>> lines;
    std::istringstream text(Kemar::hrtf_2bt_KEMAR_44100_coll);
    std::string line;
    while (std::getline(text, line))
    {
        // Drops everything up to the first comma. If a line has no comma, find gives npos, and
        // npos + 1 wraps to 0, so the whole line is kept.
        std::istringstream fields(line.substr(line.find(',') + 1));
        std::vector<float> values;
        std::string token;
        while (fields >> token)
        {
            // Only the last number on a line carries the ';'. It is stripped before parsing, so
            // "0.5;" reads as 0.5.
            if (token.back() == ';')
                token.pop_back();
            values.push_back(std::strtof(token.c_str(), nullptr));
        }
        lines.push_back(values);
    }
    return lines;
}


std::string MeasurementFile(const std::string& dataType, int channels, int points, int length,
                            const std::vector<Frame>& frames)
{
    return sdiftest::MakeBiquadMeasurementFile(dataType, channels, points, length, frames);
}

/// A pair frame of an asymmetric set: two positions, two time differences, 2 x 5 filters and a
/// condition row.
Frame PairFrame(uint32_t id, const velomdsp::CartesianVector& l, const velomdsp::CartesianVector& r,
                uint32_t positionRows = 2)
{
    std::vector<double> xyz{l.x, l.y, l.z, r.x, r.y, r.z};
    // With positionRows 1 only the left position's three values survive.
    xyz.resize(positionRows * 3);
    return Frame::Of("HRTF", 0.0, id,
                     {Matrix::Of("XCAR", eFloat4, positionRows, 3, xyz), Matrix::Of("XITD", eFloat4, 2, 1, {0.25, -0.5}),
                      Matrix::Of("XIIR", eFloat4, 2, 5, {1.0 * id, 0, 0, 0, 0, 2.0 * id, 0, 0, 0, 0}),
                      Matrix::Of("COND", eFloat4, 1, 3, {7, 8, 9})});
}

} // namespace

// Each line of the built-in text must be an index, a literal 0.000000 and 25 signed numbers with
// six decimals, ending in ";\n". The indices must run 1, 2, 3 and so on. There must be 34 lines in
// all, which the symmetric test reads as 17 points of two rows each.
TEST(TransauralBuiltIn, TextFormAndStableSections)
{
    const std::string text = Kemar::hrtf_2bt_KEMAR_44100_coll;
    const std::regex line("([0-9]+), 0\\.000000( -?[0-9]+\\.[0-9]{6}){25};\n");
    size_t start = 0;
    int k = 0;
    // Walks the text one line at a time. Each slice keeps its newline so the regex can check the
    // ";\n" ending.
    while (start < text.size())
    {
        const size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "the last line ends with a newline";
        const std::string one = text.substr(start, end + 1 - start);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(one, m, line)) << one;
        EXPECT_EQ(std::stoi(m[1]), ++k);
        start = end + 1;
    }
    EXPECT_EQ(k, 34);
    for (const auto& values : BuiltInLines())
    {
        ASSERT_EQ(values.size(), 26u);
        // Each line holds 6 sections of 4 numbers after the leading 0.000000 and the gain. For
        // section s, values[4+4s] and values[5+4s] are the feedback terms a1 and a2. |a2| < 1 and
        // |a1| < 1 + a2 are the triangle conditions that keep both poles of 1 + a1 z^-1 + a2 z^-2
        // inside the unit circle.
        for (int s = 0; s < 6; ++s)
        {
            const float a1 = values[2 + 4 * s + 2], a2 = values[2 + 4 * s + 3];
            EXPECT_LT(std::fabs(a2), 1.0f);
            EXPECT_LT(std::fabs(a1), 1.0f + a2);
        }
    }
}

namespace
{
/// The response of a cascade in the 4n+1 layout at the angle w.
std::complex<double> CascadeAt(const float* c, int sections, double w)
{
    // z1 and z2 are e^{-jw} and e^{-2jw}. The result starts at the gain c[0] and is multiplied by
    // each biquad (1 + b1 z1 + b2 z2) / (1 + a1 z1 + a2 z2). With 0 sections it is just c[0].
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2.0 * w);
    std::complex<double> h = c[0];
    for (int s = 0; s < sections; ++s)
        h *= (1.0 + double(c[1 + 4 * s]) * z1 + double(c[2 + 4 * s]) * z2) /
             (1.0 + double(c[3 + 4 * s]) * z1 + double(c[4 + 4 * s]) * z2);
    return h;
}
} // namespace

TEST(TransauralBuiltIn, ShufflerSeparatesTheEarsThroughTheBinauralSet)
{
    // The built-in binaural set's filters and ITDs as the loudspeaker-to-ear paths: a left-only
    // binaural input through the shuffler must reach the left ear well above the right one. Swapped
    // lines or a wrong mirror bring the separation down to a few dB or below zero.
    Hrtf binaural;
    const SymmetricTransauralDataLoader transaural{velomdsp::File::NonExistent};
    for (const HrtfPoint& speaker : transaural.GetPoints())
    {
        // The nearest binaural point to each loudspeaker gives the two ear paths. The first 25
        // coefficients are taken as the same-side ear and the next 25 as the far ear.
        const HrtfPoint& path = binaural.GetNearestHrtfPoint(speaker.position);
        // 25 coefficients are one gain plus 6 sections of 4. This matches the 6 passed to
        // CascadeAt.
        ASSERT_EQ(path.numCoefficients, 25u);
        std::vector<double> separation;
        // About 140 frequencies, spaced geometrically by 2% from 300 Hz to 5 kHz.
        for (double f = 300.0; f <= 5000.0; f *= 1.02)
        {
            const double w = 2.0 * M_PI * f / 44100.0;
            const std::complex<double> hi = CascadeAt(path.coefficients.Data(), 6, w);
            // The right ear hears the left loudspeaker itd ms later (itd = left delay - right delay).
            const std::complex<double> hc = CascadeAt(path.coefficients.Data() + 25, 6, w) *
                                            std::polar(1.0, w * 44.1 * double(path.itd));
            const std::complex<double> a = CascadeAt(speaker.coefficients.Data(), 6, w);
            const std::complex<double> b = CascadeAt(speaker.coefficients.Data() + 25, 6, w);
            // The loudspeaker feeds are rebuilt from the two shuffler branches: a acts on the sum
            // and b on the difference. The left ear then gets hi*left + hc*right and the right ear
            // gets the mirror.
            const std::complex<double> left = std::sqrt(2.0) * (a + b), right = std::sqrt(2.0) * (a - b);
            separation.push_back(20.0 * std::log10(std::abs(hi * left + hc * right) / std::abs(hc * left + hi * right)));
        }
        // The median over frequency is used rather than the mean, so a few deep notches in single
        // bins cannot fail or pass a loudspeaker on their own.
        std::nth_element(separation.begin(), separation.begin() + separation.size() / 2, separation.end());
        EXPECT_GE(separation[separation.size() / 2], 6.0) << "loudspeaker " << speaker.index;
    }
}

TEST(TransauralSymmetric, BuiltInSetAndNames)
{
    const SymmetricTransauralDataLoader builtIn{velomdsp::File::NonExistent};
    const auto& points = builtIn.GetPoints();
    // A missing file gives the built-in set: 17 points with two 25-coefficient rows each.
    ASSERT_EQ(points.size(), 17u);
    EXPECT_EQ(builtIn.GetHrtfHeaderInfos().architecture, Hrtfs::BinauralToTransauralShufflerSymmetric);
    EXPECT_TRUE(builtIn.GetHrtfHeaderInfos().fileName.IsEmpty());
    const auto lines = BuiltInLines();
    for (uint32_t e = 0; e < 17; ++e)
    {
        // Point e lies on the unit circle in the horizontal plane at 100 + 10e degrees. Point 8 is
        // at 180 degrees (x = -1), and point 16 is at 260 degrees (y = sin 260° ≈ -0.984808).
        const double angle = (100.0 + 10.0 * e) * M_PI / 180.0;
        EXPECT_NEAR(points[e].position.x, std::cos(angle), 1e-6);
        EXPECT_NEAR(points[e].position.y, std::sin(angle), 1e-6);
        EXPECT_EQ(points[e].position.z, 0.0f);
        ASSERT_EQ(points[e].coefficients.Size(), 50u);
        for (int j = 0; j < 25; ++j)
        {
            ASSERT_EQ(points[e].coefficients[j], lines[2 * e][j + 1]);
            ASSERT_EQ(points[e].coefficients[25 + j], lines[2 * e + 1][j + 1]);
        }
    }
    EXPECT_NEAR(points[8].position.x, -1.0f, 1e-6);
    EXPECT_NEAR(points[16].position.y, -0.984808f, 1e-6);

    // Positions must be equal and every coefficient must be bit-for-bit identical to the built-in
    // set.
    auto samePoints = [&](const SymmetricTransauralDataLoader& set) {
        ASSERT_EQ(set.GetPoints().size(), 17u);
        for (size_t i = 0; i < 17; ++i)
        {
            EXPECT_EQ(set.GetPoints()[i].position, points[i].position);
            EXPECT_TRUE(std::equal(set.GetPoints()[i].coefficients.begin(), set.GetPoints()[i].coefficients.end(),
                                   points[i].coefficients.begin(), points[i].coefficients.end()));
        }
    };
    // The built-in names, and the files read.
    for (const std::string& name : {std::string(), std::string("kemar"), Folder() + "/myKEMAR"})
    {
        SCOPED_TRACE(name);
        samePoints(SymmetricTransauralDataLoader(FileAt(name)));
    }
    // The text is written under the name set-1002-48000.coll. The expected rate 48000 and subject
    // 1002 can only come from the file name, since the contents are the 44100 text.
    const std::string coll = Write("set-1002-48000.coll", Kemar::hrtf_2bt_KEMAR_44100_coll);
    const SymmetricTransauralDataLoader fromColl(FileAt(coll));
    samePoints(fromColl);
    EXPECT_EQ(std::string(fromColl.GetHrtfHeaderInfos().fileName.C_Str()), coll);
    EXPECT_EQ(fromColl.GetHrtfHeaderInfos().samplingRate, 48000u);
    EXPECT_EQ(std::string(fromColl.GetHrtfHeaderInfos().subject.C_Str()), "1002");

    // The built-in set written as an SDIF "b2t" file reads back the same.
    std::vector<Frame> frames;
    // Frame ids are the point index plus one, so they run 1..17. Each frame holds one 1x3 position
    // and a 2x25 filter matrix.
    for (const HrtfPoint& p : points)
        frames.push_back(Frame::Of("HRTF", 0.0, p.index + 1,
                                   {Matrix::Of("XCAR", eFloat4, 1, 3, {p.position.x, p.position.y, p.position.z}),
                                    Matrix::Of("XIIR", eFloat4, 2, 25,
                                               std::vector<double>(p.coefficients.begin(), p.coefficients.end()))}));
    const std::string b2t =
        Write("kemar-sym.b2t", MeasurementFile("BinauralToTransauralShufflerSymmetric", 2, 17, 25, frames));
    const SymmetricTransauralDataLoader fromB2t(FileAt(b2t));
    samePoints(fromB2t);
    EXPECT_EQ(std::string(fromB2t.GetHrtfHeaderInfos().fileName.C_Str()), b2t);
    // The point straight behind the listener, at 180 degrees, is index 8.
    EXPECT_EQ(fromB2t.GetNearestHrtfPoint(velomdsp::CartesianVector(-1, 0, 0)).index, 8u);

    // Names that are refused, and files that do not load.
    std::string lines27 = Kemar::hrtf_2bt_KEMAR_44100_coll;
    lines27.insert(lines27.find(';'), " 1.0");
    std::string lines36 = Kemar::hrtf_2bt_KEMAR_44100_coll;
    lines36 += "35, 0.000000" + std::string(lines36.substr(lines36.find(" 0.3"), lines36.find(';') - lines36.find(" 0.3"))) +
               ";\n36, 0.000000" + lines36.substr(lines36.find(" 0.3"), lines36.find(';') - lines36.find(" 0.3")) + ";\n";
    std::string shortEntry = Kemar::hrtf_2bt_KEMAR_44100_coll;
    const size_t third = shortEntry.find("\n3, ");
    shortEntry.erase(shortEntry.find(';', third) - 9, 9);
    struct Case
    {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases{
        {Write("x.txt", "text"), "invalid file extension " + Folder() + "/x.txt"},
        {"http://127.0.0.1/x.sofa",
         "invalid file extension " + std::string(FileAt("http://127.0.0.1/x.sofa").GetFullPathName().C_Str())},
        {Write("x.hrtf", "text"), "invalid file extension " + Folder() + "/x.hrtf"},
        {Folder() + "/missing.coll", "can't open the file"},
        {Folder() + "/missing.b2t", "couldnt find file " + Folder() + "/missing.b2t"},
        {Write("wide.coll", lines27), "The number of coefficients doesn't match"},
        {Write("long.coll", lines36), "Not enough measures : 36"},
        {Write("short.coll", shortEntry), "The number of coefficients doesn't match"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Message([&] { SymmetricTransauralDataLoader set(FileAt(c.path)); }), c.message);
    }
}

TEST(TransauralAsymmetric, PairSetsFromB2t)
{
    // The fixed seed makes the 40 pairs and 200 queries the same on every run. Coordinates are
    // uniform in [-2, 2).
    std::mt19937 random(29);
    std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
    auto randomPoint = [&] { return velomdsp::CartesianVector(coordinate(random), coordinate(random), coordinate(random)); };
    std::vector<std::pair<velomdsp::CartesianVector, velomdsp::CartesianVector>> pairs;
    std::vector<Frame> frames;
    for (uint32_t i = 0; i < 40; ++i)
    {
        pairs.emplace_back(randomPoint(), randomPoint());
        // Frame ids run from 1, while points are indexed from 0. So frame id 4 is point 3, whose
        // filter rows start with 4 and 8.
        frames.push_back(PairFrame(i + 1, pairs.back().first, pairs.back().second));
    }
    const std::string path =
        Write("pairs.b2t", MeasurementFile("BinauralToTransauralRecursiveAsymmetric", 2, 40, 5, frames));
    const AsymmetricTransauralDataLoader set(FileAt(path));
    ASSERT_EQ(set.GetPoints().size(), 40u);
    EXPECT_EQ(std::string(set.GetHrtfHeaderInfos().fileName.C_Str()), path);
    const TransauralPoint& p3 = set.GetPoints()[3];
    EXPECT_EQ(p3.index, 3u);
    EXPECT_EQ(p3.timeDifferences[0], 0.25f);
    EXPECT_EQ(p3.timeDifferences[1], -0.5f);
    EXPECT_EQ(p3.filters[0], 4.0f);
    EXPECT_EQ(p3.filters[5], 8.0f);
    EXPECT_TRUE(p3.hasConditionValues);
    EXPECT_EQ(std::vector<float>(p3.conditionValues.begin(), p3.conditionValues.end()), (std::vector<float>{7, 8, 9}));
    EXPECT_EQ(p3.leftLoudspeaker, pairs[3].first);
    // Asking for a stored pair exactly must return the very object in GetPoints, not a copy.
    EXPECT_EQ(&set.GetNearestTransauralPoint(pairs[7].first, pairs[7].second), &set.GetPoints()[7]);

    // Against a brute-force scan of the six-dimensional distance.
    for (int q = 0; q < 200; ++q)
    {
        const auto l = randomPoint(), r = randomPoint();
        double best = 1e30;
        size_t bestIndex = 0;
        for (size_t i = 0; i < pairs.size(); ++i)
        {
            const auto& [a, b] = pairs[i];
            const double d = std::pow(a.x - l.x, 2) + std::pow(a.y - l.y, 2) + std::pow(a.z - l.z, 2) +
                             std::pow(b.x - r.x, 2) + std::pow(b.y - r.y, 2) + std::pow(b.z - r.z, 2);
            if (d < best)
            {
                best = d;
                bestIndex = i;
            }
        }
        EXPECT_EQ(set.GetNearestTransauralPoint(l, r).index, bestIndex);
    }

    struct Case
    {
        std::string path;
        std::string message;
    };
    // Passing positionRows 1 keeps only the left position, so the XCAR matrix has 1 row instead of
    // 2.
    const std::string oneRow = Write("one row.b2t", MeasurementFile("BinauralToTransauralRecursiveAsymmetric", 2, 1, 5,
                                                                    {PairFrame(1, pairs[0].first, pairs[0].second, 1)}));
    // Two frames carrying the same id 1.
    const std::string twice = Write("twice.b2t", MeasurementFile("BinauralToTransauralRecursiveAsymmetric", 2, 2, 5,
                                                                 {PairFrame(1, pairs[0].first, pairs[0].second),
                                                                  PairFrame(1, pairs[0].first, pairs[0].second)}));
    const std::string coll = Write("pairs.coll", Kemar::hrtf_2bt_KEMAR_44100_coll);
    const std::vector<Case> cases{
        {"", "no file specified "},
        {Folder() + "/missing.b2t", "cant find file " + Folder() + "/missing.b2t"},
        {coll, "invalid file extension " + coll},
        {oneRow, "exception reading XCAR matrix " + oneRow},
        {twice, "too many HRTF frames ? " + twice},
        {Write("plain.b2t", "plain text"), "invalid file " + Folder() + "/plain.b2t"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Message([&] { AsymmetricTransauralDataLoader loaded(FileAt(c.path)); }), c.message);
    }
}

namespace
{
// LoadFromFile does nothing, so the set has no points. This exposes the fallback returned for an
// empty search.
struct EmptyTransauralSet : TransauralData
{
    void LoadFromFile(const velomdsp::File&) override {}
};
} // namespace

TEST(TransauralAsymmetric, EmptySetAndTypeChecks)
{
    const EmptyTransauralSet empty;
    const TransauralPoint& p = empty.GetNearestTransauralPoint(velomdsp::CartesianVector(1, 0, 0),
                                                               velomdsp::CartesianVector(-1, 0, 0));
    // The search on an empty set returns the shared empty point itself. Its index is the largest
    // 32-bit unsigned value, and it has no filters and no channels.
    EXPECT_EQ(&p, &TransauralData::GetEmptyPoint());
    EXPECT_EQ(p.index, 4294967295u);
    EXPECT_EQ(p.filters.Size(), 0u);
    EXPECT_EQ(p.numChannels, 0u);

    // Header-only files with no frames. CheckHrtfType must answer from the declared data type
    // alone.
    const std::string sym = Write("sym.b2t", MeasurementFile("BinauralToTransauralShufflerSymmetric", 2, 1, 5, {}));
    const std::string asym = Write("asym.b2t", MeasurementFile("BinauralToTransauralRecursiveAsymmetric", 2, 1, 5, {}));
    const std::string hrtf = Write("set.hrtf", MeasurementFile("Binaural", 2, 1, 5, {}));
    using Hrtfs::Architecture;
    struct Case
    {
        std::string path;
        Architecture expected;
        bool answer;
    };
    const std::vector<Case> cases{
        {sym, Hrtfs::BinauralToTransauralShufflerSymmetric, true},
        {sym, Hrtfs::BinauralToTransauralRecursiveAsymmetric, false},
        {asym, Hrtfs::BinauralToTransauralRecursiveAsymmetric, true},
        {hrtf, Hrtfs::Binaural, true},
        {hrtf, Hrtfs::BinauralToTransauralShufflerSymmetric, false},
        {Write("plain.txt", "not SDIF"), Hrtfs::Binaural, false},
        {"", Hrtfs::Binaural, false},
    };
    // The answer is true only when the declared type equals the expected one. A non-SDIF file and
    // an empty path give false rather than an exception.
    for (const Case& c : cases)
        EXPECT_EQ(SdifHrtfUtils::CheckHrtfType(FileAt(c.path), c.expected), c.answer) << c.path;
}

} // namespace transaural_sets_test
