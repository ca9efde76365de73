// Ambisonics encoding vector: precise and table (fast) modes, table cells, names and rebuilds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "geometry/VelomDspSphericalVector.h"
#include "sphericalharmonics/VelomDspHoaEncodingVector.h"
#include "sphericalharmonics/VelomDspLegendre.h"

namespace hoa_encoding_test
{

using velomdsp::Aed2Cartesian;
using velomdsp::CartesianVector;
using velomdsp::HoaEncodingVector;
using velomdsp::HoaLookupTable;
using velomdsp::RealSphericalHarmonic;
using velomdsp::SphericalHarmonic;
using velomdsp::String;
using velomdsp::StringArray;
using velomdsp::Vector;

namespace
{
std::vector<CartesianVector> randomPositions(unsigned count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-3, 3);
    std::vector<CartesianVector> out = {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, -2}, {0, 0, 0}, {-1e-3f, -1, 0}};
    while (out.size() < count)
        out.push_back(CartesianVector(u(rng), u(rng), u(rng)));
    return out;
}

// A position whose computed elevation (degrees) is exactly target, searched among floats near it.
bool positionAtElevation(float target, CartesianVector& found)
{
    float z = std::sin(target * 0.017453292519943295f);
    for (int i = 0; i < 2000; ++i)
        z = std::nextafter(z, -2.0f);
    for (int i = 0; i < 4000; ++i, z = std::nextafter(z, 2.0f))
    {
        const CartesianVector p(std::sqrt(1 - z * z), 0, z);
        const float d = std::sqrt(p.x * p.x + p.z * p.z);
        if (velomdsp::Angles::ElevationOf(p.z, d) * velomdsp::Angles::RadiansToDegrees == target)
        {
            found = p;
            return true;
        }
    }
    return false;
}
} // namespace

// Loops over dimensions 2 and 3, orders 0, 1, 3 and 7, and the integer values 0 to 7 of the
// normalisation enum. Each gain must equal the library harmonic exactly, so precise mode has to
// compute the same float and double values bit for bit, not just close ones.
TEST(HoaEncodingVector, PreciseGainsAreTheHarmonics)
{
    // Seeding with order + 7 * dimension gives each order and dimension its own reproducible set
    // of positions.
    for (unsigned dimension : {2u, 3u})
        for (unsigned order : {0u, 1u, 3u, 7u})
            for (int normalization = 0; normalization < 8; ++normalization)
            {
                const auto n = static_cast<SphericalHarmonic::Normalization>(normalization);
                HoaEncodingVector encoder(order, dimension, n);
                // The three-argument constructor leaves the encoder in precise mode.
                EXPECT_EQ(encoder.GetMode(), HoaEncodingVector::Precise);
                Vector<float> gains;
                Vector<double> gainsD;
                for (const CartesianVector& p : randomPositions(20, order + 7 * dimension))
                {
                    encoder.GetRealSphericalHarmonics(gains, p);
                    encoder.GetRealSphericalHarmonics(gainsD, p);
                    // Both the float and the double overload resize their output to this count.
                    const unsigned channels = SphericalHarmonic::OrderToNumberOfComponents(order, dimension);
                    ASSERT_EQ(gains.size(), channels);
                    ASSERT_EQ(gainsD.size(), channels);
                    for (unsigned i = 0; i < channels; ++i)
                    {
                        unsigned on = 0;
                        int m = 0;
                        // This turns channel index i into the order and degree that ACN ordering
                        // puts at that index.
                        SphericalHarmonic::GetOrderAndDegreeFromIndex(on, m, i, dimension, SphericalHarmonic::ACN);
                        EXPECT_EQ(gains[i], RealSphericalHarmonic::RealSphericalHarmonics<float>(on, m, p, n));
                        EXPECT_EQ(gainsD[i], RealSphericalHarmonic::RealSphericalHarmonics<double>(on, m, p, n));
                    }
                }
            }

    // Dimension 2, order 1 at the front in SN2D: (0,0), (1,-1), (1,1) are 1, 1, 0.
    HoaEncodingVector twoD(1, 2, SphericalHarmonic::SN2D);
    Vector<float> gains;
    twoD.GetRealSphericalHarmonics(gains, CartesianVector(0, 1, 0));
    ASSERT_EQ(gains.size(), 3u);
    EXPECT_NEAR(gains[0], 1.0f, 1e-6f);
    EXPECT_NEAR(gains[1], 1.0f, 1e-6f);
    EXPECT_NEAR(gains[2], 0.0f, 1e-6f);

    // Another dimension leaves the list untouched.
    HoaEncodingVector oneD(2, 1, SphericalHarmonic::SN3D);
    // Filling with 9 beforehand shows whether the call writes anything at all.
    velomdsp::ResizeVector(gains, 4);
    std::fill(gains.begin(), gains.end(), 9.0f);
    // Dimension 1 is neither 2 nor 3, so the call must keep both the earlier size and the 9s.
    oneD.GetRealSphericalHarmonics(gains, CartesianVector(0, 1, 0));
    EXPECT_EQ(gains.size(), 4u);
    EXPECT_EQ(gains[0], 9.0f);
}

// In fast mode the gains come from the precomputed cell that GetIndexFromPosition picks. Row r
// holds elevation r - 90 degrees and column c holds azimuth c degrees. The fast gains must
// therefore match the precise gains at that cell's centre.
TEST(HoaEncodingVector, FastGainsAreThePreciseGainsOfTheCell)
{
    for (unsigned dimension : {2u, 3u})
    {
        HoaEncodingVector fast(3, dimension, SphericalHarmonic::N3D, HoaEncodingVector::Fast);
        HoaEncodingVector precise(3, dimension, SphericalHarmonic::N3D);
        Vector<float> f, p;
        Vector<double> fd;
        for (const CartesianVector& position : randomPositions(300, 41 + dimension))
        {
            unsigned row = 0, column = 0;
            HoaLookupTable::GetIndexFromPosition(row, column, position);
            // Rows run 0..180 and columns 0..360 inclusive, so column 360 is a cell of its own and
            // is not folded onto 0.
            ASSERT_LE(row, 180u);
            ASSERT_LE(column, 360u);
            fast.GetRealSphericalHarmonics(f, position);
            fast.GetRealSphericalHarmonics(fd, position);
            // Aed2Cartesian takes azimuth, elevation and distance, so this is the unit vector at
            // the centre of the cell.
            const CartesianVector cell = Aed2Cartesian(static_cast<float>(column), static_cast<float>(row) - 90.0f, 1.0f);
            // The origin is compared with the precise gains of the origin itself rather than of
            // its cell.
            precise.GetRealSphericalHarmonics(p, position.x == 0 && position.y == 0 && position.z == 0 ? position : cell);
            ASSERT_EQ(f.size(), p.size());
            for (unsigned i = 0; i < f.size(); ++i)
            {
                // 2e-6 leaves room for float rounding between the stored table and a direct
                // computation.
                EXPECT_NEAR(f[i], p[i], 2e-6f) << i;
                // In fast mode the double overload gives back the float table values widened, with
                // no extra precision.
                EXPECT_EQ(fd[i], static_cast<double>(f[i]));
            }
            // And within half a degree of the true direction.
            precise.GetRealSphericalHarmonics(p, position);
            // 0.12 bounds the error, for order 3 in N3D, that comes from snapping the direction to
            // the nearest whole degree.
            for (unsigned i = 0; i < f.size(); ++i)
                EXPECT_NEAR(f[i], p[i], 0.12f) << i;
        }
    }
}

TEST(HoaEncodingVector, TableCells)
{
    unsigned row = 0, column = 0;
    // The origin falls in row 90 and column 90, the cell at elevation 0 and azimuth 90.
    HoaLookupTable::GetIndexFromPosition(row, column, CartesianVector(0, 0, 0));
    EXPECT_EQ(row, 90u);
    EXPECT_EQ(column, 90u);
    struct Case
    {
        float azimuth, elevation;
        unsigned row, column;
    };
    // Worked cases: azimuth 179.6 rounds to column 180, and 359.6 rounds to 360 rather than
    // wrapping to 0. Azimuth -0.3 also lands in 360, so negative azimuths are brought into 0..360
    // before rounding. Elevation 89.7 rounds to 90, which is row 180. Azimuth -135 is column 225,
    // and elevation 10.2 is row 100. A distance of 2 shows the radius plays no part.
    const Case cases[] = {{179.6f, 0, 90, 180}, {359.6f, 0, 90, 360}, {-0.3f, 0, 90, 360}, {0.3f, 0, 90, 0},
                          {90, 89.7f, 180, 90},  {0, -89.6f, 0, 0},   {-135, 10.2f, 100, 225}};
    for (const Case& c : cases)
    {
        HoaLookupTable::GetIndexFromPosition(row, column, Aed2Cartesian(c.azimuth, c.elevation, 2.0f));
        EXPECT_EQ(row, c.row) << c.azimuth << " " << c.elevation;
        EXPECT_EQ(column, c.column) << c.azimuth << " " << c.elevation;
    }
    // Ties go to the even degree.
    int ties = 0;
    // Each pair holds an elevation lying exactly halfway between two degrees and the degree it
    // must round to. For example 2.5 goes to 2 and -3.5 goes to -4, so halves round to even.
    for (const auto& [half, even] : {std::pair<float, int>{0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {-0.5f, 0}, {-3.5f, -4}})
    {
        CartesianVector p;
        // Elevations that no nearby float position hits exactly are skipped. The check at the end
        // asks that at least two were tried.
        if (!positionAtElevation(half, p))
            continue;
        ++ties;
        HoaLookupTable::GetIndexFromPosition(row, column, p);
        EXPECT_EQ(static_cast<int>(row) - 90, even) << half;
    }
    EXPECT_GE(ties, 2);
    // Coordinates that are not finite read the origin's cell.
    const float inf = std::numeric_limits<float>::infinity();
    // NaN or infinity in any single component is enough to send the position to the origin's cell.
    for (const CartesianVector& bad : {CartesianVector(NAN, 0, 0), CartesianVector(0, inf, 0), CartesianVector(1, 1, -inf)})
    {
        HoaLookupTable::GetIndexFromPosition(row, column, bad);
        EXPECT_EQ(row, 90u);
        EXPECT_EQ(column, 90u);
    }
}

// In both modes and both dimensions, NaN or infinite positions must give exactly the origin's
// gains, with no NaN leaking out.
TEST(HoaEncodingVector, NonFinitePositionsEncodeTheOriginDirection)
{
    const float inf = std::numeric_limits<float>::infinity();
    for (auto mode : {HoaEncodingVector::Precise, HoaEncodingVector::Fast})
        for (unsigned dimension : {2u, 3u})
        {
            HoaEncodingVector encoder(2, dimension, SphericalHarmonic::SN3D, mode);
            Vector<float> origin, gains;
            encoder.GetRealSphericalHarmonics(origin, CartesianVector(0, 0, 0));
            for (const CartesianVector& bad :
                 {CartesianVector(NAN, 1, 0), CartesianVector(inf, 0, 0), CartesianVector(0, -inf, NAN)})
            {
                encoder.GetRealSphericalHarmonics(gains, bad);
                ASSERT_EQ(gains.size(), origin.size());
                for (unsigned i = 0; i < gains.size(); ++i)
                {
                    EXPECT_FALSE(std::isnan(gains[i]));
                    EXPECT_EQ(gains[i], origin[i]);
                }
            }
        }
}

TEST(HoaEncodingVector, ModesNamesAndRebuilds)
{
    EXPECT_EQ(HoaEncodingVector::GetModeName(HoaEncodingVector::Fast), String("fast"));
    // Mode value 5 is not Fast, and its name falls back to "precise".
    EXPECT_EQ(HoaEncodingVector::GetModeName(static_cast<HoaEncodingVector::Mode>(5)), String("precise"));
    EXPECT_EQ(HoaEncodingVector::GetDefaultMode(), String("precise"));
    // The names are joined in the order precise, then fast, with the separator placed only between
    // them.
    EXPECT_EQ(HoaEncodingVector::GetListOfMode(String(", ")), String("precise, fast"));
    StringArray names;
    HoaEncodingVector::GetListOfMode(names);
    ASSERT_EQ(names.Size(), 2u);

    HoaEncodingVector encoder(1, 3, SphericalHarmonic::SN3D);
    // "Fast" and "fast" select Fast, but "FAST" and the empty string leave Precise. So names are
    // matched as written, with only these two spellings recognised for fast.
    const std::pair<const char*, HoaEncodingVector::Mode> modes[] = {
        {"Fast", HoaEncodingVector::Fast},  {"FAST", HoaEncodingVector::Precise}, {"fast", HoaEncodingVector::Fast},
        {"Precise", HoaEncodingVector::Precise}, {"", HoaEncodingVector::Precise}, {"precise", HoaEncodingVector::Precise}};
    for (const auto& [name, mode] : modes)
    {
        encoder.SetMode(String(name));
        EXPECT_EQ(encoder.GetMode(), mode) << name;
    }

    // Tables built in SN3D, then the normalisation changes while precise: a later switch to fast
    // reads tables of the current normalisation.
    HoaEncodingVector changing(2, 3, SphericalHarmonic::SN3D, HoaEncodingVector::Fast);
    changing.SetMode(HoaEncodingVector::Precise);
    changing.SetNormalization(SphericalHarmonic::N3D);
    changing.SetMode(HoaEncodingVector::Fast);
    HoaEncodingVector reference(2, 3, SphericalHarmonic::N3D, HoaEncodingVector::Fast);
    Vector<float> a, b;
    for (const CartesianVector& p : randomPositions(50, 3))
    {
        changing.GetRealSphericalHarmonics(a, p);
        reference.GetRealSphericalHarmonics(b, p);
        // Converting to std::vector compares every element exactly, as well as the sizes.
        EXPECT_EQ(std::vector<float>(a.begin(), a.end()), std::vector<float>(b.begin(), b.end()));
    }
    // And in fast mode directly.
    changing.SetNormalization(SphericalHarmonic::FuMa);
    HoaEncodingVector fuma(2, 3, SphericalHarmonic::FuMa, HoaEncodingVector::Fast);
    changing.GetRealSphericalHarmonics(a, CartesianVector(1, 2, 3));
    fuma.GetRealSphericalHarmonics(b, CartesianVector(1, 2, 3));
    EXPECT_EQ(std::vector<float>(a.begin(), a.end()), std::vector<float>(b.begin(), b.end()));
}

} // namespace hoa_encoding_test
