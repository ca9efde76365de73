// NaN and infinities in measurement sets: every SDIF and coll loader (HRTF, near-field, symmetric
// and asymmetric transaural) refuses a set that holds one in a position, a delay or a filter, with
// its own message, and keeps answering with the set it had. SDIF files are made by the SDIF test
// writer, coll texts from the built-in tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "SdifTestWriter.h"
#include "TestFolders.h"
#include "hrtf/AurnAsymmetricTransauralDataLoader.h"
#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnKemar.h"
#include "hrtf/AurnNearfieldCompensationFilters.h"
#include "hrtf/AurnSymmetricTransauralDataLoader.h"
#include "sdif/Sdif.h"
#include "text/VelomDspException.h"

namespace hrtf_nonfinite_test
{

using namespace Aurn;
using sdiftest::Frame;
using sdiftest::Matrix;
using velomdsp::CartesianVector;

namespace
{

const velomtest::TemporaryFolder& Folder()
{
    static const velomtest::TemporaryFolder folder;
    return folder;
}

std::string Write(const std::string& name, const std::string& bytes)
{
    const std::string path = Folder() / name;
    velomtest::WriteFileBytes(path, bytes);
    return path;
}

velomdsp::File FileAt(const std::string& path) { return velomdsp::File(velomdsp::String(path)); }

std::string Message(const std::function<void()>& load)
{
    try
    {
        load();
    }
    catch (const velomdsp::Exception& e)
    {
        return e.GetMessage().C_Str();
    }
    return "loaded";
}


std::string MeasurementFile(const std::string& dataType, int channels, int points, int length,
                            const std::vector<Frame>& frames)
{
    return sdiftest::MakeBiquadMeasurementFile(dataType, channels, points, length, frames);
}

/// The three directions of the small sets: right, left, front.
const CartesianVector Directions[3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}};

/// What a damaged file carries in its point 1 (the left one) in place of a sound value.
struct Damage
{
    std::string field; ///< "x", "azimuth", "delay", "coefficient", "right x" (pairs only); empty: none
    double value = 0.0;
};

/// A three-point set of one-direction points (HRTF, near-field or symmetric transaural), each with
/// its ITD and 2 x 3 filter values 10 p + 1 .. 10 p + 6.
std::string PointSet(const std::string& dataType, const Damage& damage = {})
{
    std::vector<Frame> frames;
    for (uint32_t p = 0; p < 3; ++p)
    {
        const bool hit = p == 1;
        const CartesianVector d = Directions[p];
        std::vector<Matrix> m;
        if (hit && damage.field == "azimuth")
            m.push_back(Matrix::Of("XAED", eFloat4, 1, 3, {damage.value, 0, 1}));
        else
            m.push_back(Matrix::Of("XCAR", eFloat4, 1, 3, {hit && damage.field == "x" ? damage.value : d.x, d.y, d.z}));
        // The delay travels as a double: 1e300 is finite there but not as a float.
        m.push_back(Matrix::Of("XITD", eFloat8, 1, 1, {hit && damage.field == "delay" ? damage.value : 0.1 * p}));
        std::vector<double> filters;
        for (int k = 1; k <= 6; ++k)
            filters.push_back(10.0 * p + k);
        if (hit && damage.field == "coefficient")
            filters[4] = damage.value;
        m.push_back(Matrix::Of("XIIR", eFloat4, 2, 3, filters));
        frames.push_back(Frame::Of("HRTF", 0.0, p + 1, m));
    }
    return MeasurementFile(dataType, 2, 3, 3, frames);
}

/// A three-pair asymmetric set: pair p is (Directions[p], the mirror of it), with two time
/// differences and 2 x 5 filter values 10 p + 1 .. 10 p + 10.
std::string PairSet(const Damage& damage = {})
{
    std::vector<Frame> frames;
    for (uint32_t p = 0; p < 3; ++p)
    {
        const bool hit = p == 1;
        const CartesianVector l = Directions[p];
        const CartesianVector r(-l.x, l.y, l.z);
        std::vector<Matrix> m;
        if (hit && damage.field == "azimuth")
            m.push_back(Matrix::Of("XAED", eFloat4, 2, 3, {damage.value, 0, 1, 90, 0, 1}));
        else
            m.push_back(Matrix::Of("XCAR", eFloat4, 2, 3,
                                   {hit && damage.field == "x" ? damage.value : l.x, l.y, l.z,
                                    hit && damage.field == "right x" ? damage.value : r.x, r.y, r.z}));
        m.push_back(Matrix::Of("XITD", eFloat8, 2, 1, {0.25, hit && damage.field == "delay" ? damage.value : -0.5}));
        std::vector<double> filters;
        for (int k = 1; k <= 10; ++k)
            filters.push_back(10.0 * p + k);
        if (hit && damage.field == "coefficient")
            filters[7] = damage.value;
        m.push_back(Matrix::Of("XIIR", eFloat4, 2, 5, filters));
        frames.push_back(Frame::Of("HRTF", 0.0, p + 1, m));
    }
    return MeasurementFile("BinauralToTransauralRecursiveAsymmetric", 2, 3, 5, frames);
}

/// The built-in binaural set as coll text (710 entries of a delay and 25 coefficients), with
/// entries replaced by the given texts (1-based index -> numbers).
std::string BinauralColl(const std::vector<std::pair<int, std::string>>& replaced = {})
{
    std::ostringstream text;
    for (unsigned int g = 0; g < Kemar::hrtf_2b_KEMAR_44100_numRecords; ++g)
    {
        const int index = static_cast<int>(g) + 1;
        std::string numbers;
        for (unsigned int k = 0; k < Kemar::hrtf_2b_KEMAR_44100_recordLength; ++k)
        {
            char value[32];
            std::snprintf(value, sizeof value, "%.9g", Kemar::hrtf_2b_KEMAR_44100[g * 26 + k]);
            numbers += (k == 0 ? "" : " ") + std::string(value);
        }
        for (const auto& r : replaced)
            if (r.first == index)
                numbers = r.second;
        text << index << ", " << numbers << ";\n";
    }
    return text.str();
}

/// Entry `index` of a coll text (its numbers, without index and semicolon).
std::string EntryOf(const std::string& coll, int index)
{
    std::istringstream lines(coll);
    std::string line;
    const std::string head = std::to_string(index) + ", ";
    while (std::getline(lines, line))
        if (line.compare(0, head.size(), head) == 0)
            return line.substr(head.size(), line.find(';') - head.size());
    return {};
}

/// The numbers with number k (0-based) replaced by the word.
std::string WithNumber(const std::string& numbers, int k, const std::string& word)
{
    std::istringstream in(numbers);
    std::string out, token;
    for (int i = 0; in >> token; ++i)
        out += (i == 0 ? "" : " ") + (i == k ? word : token);
    return out;
}

/// The built-in symmetric transaural text with entry `index` replaced by `numbers`.
std::string TransauralColl(int index = 0, const std::string& numbers = {})
{
    const std::string builtIn = Kemar::hrtf_2bt_KEMAR_44100_coll;
    if (index == 0)
        return builtIn;
    std::istringstream lines(builtIn);
    std::ostringstream out;
    std::string line;
    const std::string head = std::to_string(index) + ", ";
    while (std::getline(lines, line))
        out << (line.compare(0, head.size(), head) == 0 ? head + numbers + ";" : line) << "\n";
    return out.str();
}

/// Whether a set of points still answers with its good three-point set (and that set's file name).
void ExpectThreePointSet(const HrtfData& set, const std::string& good)
{
    EXPECT_EQ(std::string(set.GetHrtfHeaderInfos().fileName.C_Str()), good);
    ASSERT_EQ(set.GetPoints().size(), 3u);
    for (uint32_t p = 0; p < 3; ++p)
    {
        const HrtfPoint& found = set.GetNearestHrtfPoint(Directions[p]);
        EXPECT_EQ(found.index, p);
        EXPECT_EQ(found.position, Directions[p]);
        ASSERT_EQ(found.coefficients.size(), 6u);
        EXPECT_EQ(found.coefficients[4], 10.0f * p + 5.0f);
    }
}

} // namespace

TEST(NonFiniteSets, EveryLoaderRefusesAndKeepsItsSet)
{
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    const std::vector<Damage> sdifDamages{{"x", nan},     {"x", inf},           {"azimuth", nan}, {"azimuth", -inf},
                                          {"delay", nan}, {"delay", 1e300},     {"coefficient", nan},
                                          {"coefficient", -inf}};
    struct Row
    {
        std::string loader;
        std::string good; // file names in the folder
        std::string bad;
        std::string message; // followed by the bad file's path
        std::string what;
    };
    std::vector<Row> rows;
    int n = 0;
    for (const Damage& d : sdifDamages)
    {
        const std::string what = d.field + " " + std::to_string(d.value);
        const std::string stem = "damage" + std::to_string(++n);
        rows.push_back({"hrtf", Write("good.hrtf", PointSet("Binaural")), Write(stem + ".hrtf", PointSet("Binaural", d)),
                        "invalid file ", what});
        rows.push_back({"near", Write("good.near", PointSet("NearfieldCompensationFilter")),
                        Write(stem + ".near", PointSet("NearfieldCompensationFilter", d)), "invalid file ", what});
        rows.push_back({"symmetric b2t", Write("good.b2t", PointSet("BinauralToTransauralShufflerSymmetric")),
                        Write(stem + "-sym.b2t", PointSet("BinauralToTransauralShufflerSymmetric", d)),
                        "invalid file ", what});
        rows.push_back({"asymmetric b2t", Write("pairs.b2t", PairSet()), Write(stem + "-pairs.b2t", PairSet(d)),
                        "invalid file ", what});
    }
    rows.push_back({"asymmetric b2t", Write("pairs.b2t", PairSet()), Write("right-x.b2t", PairSet({"right x", nan})),
                    "invalid file ", "right x nan"});

    // Coll texts: a word the number reader takes as NaN or infinity in a delay and in a
    // coefficient, and two finite delays whose difference (the ITD) overflows.
    const std::string binaural = BinauralColl();
    const std::string entry101 = EntryOf(binaural, 101);
    const std::vector<std::pair<std::string, std::string>> binauralDamages{
        {"delay nan", WithNumber(entry101, 0, "nan")},
        {"delay -inf", WithNumber(entry101, 0, "-inf")},
        {"coefficient NaN", WithNumber(entry101, 7, "NaN")},
        {"coefficient Infinity", WithNumber(entry101, 25, "Infinity")},
    };
    for (const auto& [what, numbers] : binauralDamages)
        rows.push_back({"coll", Write("good-1002-44100.coll", binaural),
                        Write("bad " + what + ".coll", BinauralColl({{101, numbers}})), "invalid hrtf file : ", what});
    // Point 314 (right) and its mirror 278 (left): 3e38 - (-3e38) is no float.
    rows.push_back({"coll", Write("good-1002-44100.coll", binaural),
                    Write("bad itd.coll", BinauralColl({{315, WithNumber(EntryOf(binaural, 315), 0, "3e38")},
                                                        {279, WithNumber(EntryOf(binaural, 279), 0, "-3e38")}})),
                    "invalid hrtf file : ", "delay difference"});

    const std::string transaural = TransauralColl();
    const std::string entry17 = EntryOf(transaural, 17);
    for (const auto& [what, numbers] : std::vector<std::pair<std::string, std::string>>{
             {"unused delay nan", WithNumber(entry17, 0, "nan")},
             {"coefficient inf", WithNumber(entry17, 3, "inf")},
             {"coefficient -nan", WithNumber(entry17, 25, "-nan")}})
        rows.push_back({"symmetric coll", Write("trans-7-44100.coll", transaural),
                        Write("trans " + what + ".coll", TransauralColl(17, numbers)), "invalid file ", what});

    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.loader + ": " + row.what + " in " + row.bad);
        const std::string expected = row.message + row.bad;
        if (row.loader == "hrtf")
        {
            Hrtf set{FileAt(row.good)};
            EXPECT_EQ(Message([&] { set.LoadFromFile(FileAt(row.bad)); }), expected);
            EXPECT_EQ(Message([&] { Hrtf fresh{FileAt(row.bad)}; }), expected);
            ExpectThreePointSet(set, row.good);
        }
        else if (row.loader == "near")
        {
            NearfieldCompensationFilters set;
            set.LoadFromFile(FileAt(row.good));
            EXPECT_EQ(Message([&] { set.LoadFromFile(FileAt(row.bad)); }), expected);
            ExpectThreePointSet(set, row.good);
            EXPECT_EQ(set.GetMaxDistance(), 1.0f);
        }
        else if (row.loader == "symmetric b2t")
        {
            SymmetricTransauralDataLoader set{FileAt(row.good)};
            EXPECT_EQ(Message([&] { set.LoadFromFile(FileAt(row.bad)); }), expected);
            EXPECT_EQ(Message([&] { SymmetricTransauralDataLoader fresh{FileAt(row.bad)}; }), expected);
            ExpectThreePointSet(set, row.good);
        }
        else if (row.loader == "asymmetric b2t")
        {
            AsymmetricTransauralDataLoader set{FileAt(row.good)};
            EXPECT_EQ(Message([&] { set.LoadFromFile(FileAt(row.bad)); }), expected);
            EXPECT_EQ(Message([&] { AsymmetricTransauralDataLoader fresh{FileAt(row.bad)}; }), expected);
            ASSERT_EQ(set.GetPoints().size(), 3u);
            for (uint32_t p = 0; p < 3; ++p)
            {
                const CartesianVector l = Directions[p];
                const TransauralPoint& found = set.GetNearestTransauralPoint(l, CartesianVector(-l.x, l.y, l.z));
                EXPECT_EQ(found.index, p);
                EXPECT_EQ(found.timeDifferences[1], -0.5f);
                ASSERT_EQ(found.filters.size(), 10u);
                EXPECT_EQ(found.filters[7], 10.0f * p + 8.0f);
            }
        }
        else if (row.loader == "coll")
        {
            const Hrtf builtIn;
            Hrtf set{FileAt(row.good)};
            EXPECT_EQ(Message([&] { set.LoadFromFile(FileAt(row.bad)); }), expected);
            EXPECT_EQ(Message([&] { Hrtf fresh{FileAt(row.bad)}; }), expected);
            // The header too is the good file's: the refused load put it back.
            EXPECT_EQ(std::string(set.GetHrtfHeaderInfos().fileName.C_Str()), row.good);
            EXPECT_EQ(std::string(set.GetHrtfHeaderInfos().subject.C_Str()), "1002");
            ASSERT_EQ(set.GetPoints().size(), 710u);
            for (const CartesianVector& d : Directions)
            {
                const HrtfPoint& found = set.GetNearestHrtfPoint(d);
                const HrtfPoint& expectedPoint = builtIn.GetNearestHrtfPoint(d);
                EXPECT_EQ(found.index, expectedPoint.index);
                EXPECT_EQ(found.itd, expectedPoint.itd);
                EXPECT_TRUE(std::equal(found.coefficients.begin(), found.coefficients.end(),
                                       expectedPoint.coefficients.begin(), expectedPoint.coefficients.end()));
            }
        }
        else if (row.loader == "symmetric coll")
        {
            const SymmetricTransauralDataLoader builtIn{FileAt("")};
            SymmetricTransauralDataLoader set{FileAt(row.good)};
            EXPECT_EQ(Message([&] { set.LoadFromFile(FileAt(row.bad)); }), expected);
            EXPECT_EQ(Message([&] { SymmetricTransauralDataLoader fresh{FileAt(row.bad)}; }), expected);
            EXPECT_EQ(std::string(set.GetHrtfHeaderInfos().fileName.C_Str()), row.good);
            EXPECT_EQ(std::string(set.GetHrtfHeaderInfos().subject.C_Str()), "7");
            const HrtfPoint& found = set.GetNearestHrtfPoint(CartesianVector(-1, 0, 0));
            const HrtfPoint& expectedPoint = builtIn.GetNearestHrtfPoint(CartesianVector(-1, 0, 0));
            EXPECT_EQ(found.index, 8u);
            EXPECT_TRUE(std::equal(found.coefficients.begin(), found.coefficients.end(),
                                   expectedPoint.coefficients.begin(), expectedPoint.coefficients.end()));
        }
        else
        {
            ADD_FAILURE() << "no such loader";
        }
    }
}

TEST(NonFiniteSets, ANaNPointIsNeverTheNearest)
{
    // Three points, the first at a NaN position: the search would answer it for every direction,
    // (-1, 0, 0) included, although point 1 lies exactly there. The set is refused; with the first
    // point where it belongs, (-1, 0, 0) finds point 1.
    std::vector<Frame> frames;
    const double nan = std::nan("");
    const std::vector<std::vector<double>> positions{{nan, 0, 0}, {-1, 0, 0}, {0, 1, 0}};
    auto file = [&](const std::vector<std::vector<double>>& at) {
        std::vector<Frame> f;
        for (uint32_t p = 0; p < 3; ++p)
            f.push_back(Frame::Of("HRTF", 0.0, p + 1,
                                  {Matrix::Of("XCAR", eFloat4, 1, 3, at[p]), Matrix::Of("XITD", eFloat4, 1, 1, {0}),
                                   Matrix::Of("XIIR", eFloat4, 2, 3, {1, 2, 3, 4, 5, 6})}));
        return MeasurementFile("Binaural", 2, 3, 3, f);
    };
    const std::string damaged = Write("three nan.hrtf", file(positions));
    EXPECT_EQ(Message([&] { Hrtf set{FileAt(damaged)}; }), "invalid file " + damaged);

    std::vector<std::vector<double>> sound = positions;
    sound[0] = {1, 0, 0};
    const Hrtf set{FileAt(Write("three.hrtf", file(sound)))};
    EXPECT_EQ(set.GetNearestHrtfPoint(CartesianVector(-1, 0, 0)).index, 1u);
    EXPECT_EQ(set.GetNearestHrtfPoint(CartesianVector(0.9f, 0.1f, 0)).index, 0u);
}

} // namespace hrtf_nonfinite_test
