// Points, their spherical form, the azimuth-elevation-distance conversion, point lists and the
// coordinate formats of position messages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "geometry/VelomDspCartesianArray.h"
#include "geometry/VelomDspCoordinatesConverter.h"
#include "geometry/VelomDspSphericalVector.h"

namespace points_test
{

using velomdsp::Aed2Cartesian;
using velomdsp::AzimuthSense;
using velomdsp::CartesianArray;
using velomdsp::CartesianVector;
using velomdsp::CoordinatesConverter;
using velomdsp::SphericalVector;
using velomdsp::String;
using velomdsp::Vector;
using Format = CoordinatesConverter::CoordinatesFormat;

namespace
{
// Used as bad inputs that must never be turned into a point.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// Compares each component separately and labels a failure with what.
void expectNear(const CartesianVector& actual, const CartesianVector& expected, float tolerance, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}
} // namespace

TEST(Aed2Cartesian, ConventionsPolesAndNegativeDistances)
{
    struct Case
    {
        float azimuth, elevation, distance;
        AzimuthSense sense;
        CartesianVector expected;
    };
    const float s10 = std::sin(10.0f * 3.14159265f / 180.0f), c10 = std::cos(10.0f * 3.14159265f / 180.0f);
    // Navigational azimuth runs clockwise from +y (90 gives +x), while LeftPositive mirrors it (90
    // gives -x). Elevation 100 passes over the zenith to the back, matching azimuth 180 at 80. A
    // zero distance gives the origin whatever the angles.
    const Case cases[] = {
        {0, 0, 1, AzimuthSense::Navigational, {0, 1, 0}},
        {90, 0, 1, AzimuthSense::Navigational, {1, 0, 0}},
        {90, 0, 1, AzimuthSense::LeftPositive, {-1, 0, 0}},
        {-90, 0, 1, AzimuthSense::Navigational, {-1, 0, 0}},
        {180, 0, 1, AzimuthSense::Navigational, {0, -1, 0}},
        {0, 90, 2, AzimuthSense::Navigational, {0, 0, 2}},
        {0, 100, 1, AzimuthSense::Navigational, {0, -s10, c10}},  // over the zenith to the back
        {180, 80, 1, AzimuthSense::Navigational, {0, -s10, c10}}, // the same point
        {37, 55, 0, AzimuthSense::Navigational, {0, 0, 0}},
        {-720, -450, 0, AzimuthSense::LeftPositive, {0, 0, 0}},
    };
    for (const Case& c : cases)
        expectNear(Aed2Cartesian(c.azimuth, c.elevation, c.distance, c.sense), c.expected, 2e-6f, "case");

    // A negative distance points the opposite way: azimuth plus 180, elevation negated, distance
    // positive.
    expectNear(Aed2Cartesian(30, 10, -2), Aed2Cartesian(210, -10, 2), 2e-6f, "negative distance");
}

TEST(Aed2Cartesian, MatchesTheUnwrappedFormulaForHugeAngles)
{
    // The result must be d (cos e cos a, cos e sin a, sin e) of the inputs as given, whatever their
    // size. The reference is exact apart from the float rounding of 90 - azimuth (step 1), which
    // it reproduces.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> angle(-1e6f, 1e6f), dist(-5.0f, 5.0f);
    for (int i = 0; i < 20000; ++i)
    {
        // The first 100 points are exact multiples of 90 and 45, so axes and poles are hit before
        // the random ones.
        const float az = i < 100 ? static_cast<float>(i * 90) : angle(rng);
        const float el = i < 100 ? static_cast<float>(i * 45 - 2000) : angle(rng);
        const float d = dist(rng);
        for (AzimuthSense sense : {AzimuthSense::Navigational, AzimuthSense::LeftPositive})
        {
            // The same float subtraction as the converter, so the reference rounds identically.
            const float a = sense == AzimuthSense::Navigational ? 90.0f - az : 90.0f + az; // rounded as step 1
            // fmod is exact in double, so even a 1e6 angle loses nothing before the conversion to
            // radians.
            const double ar = std::fmod(static_cast<double>(a), 360.0) * M_PI / 180.0;
            const double er = std::fmod(static_cast<double>(el), 360.0) * M_PI / 180.0;
            const CartesianVector p = Aed2Cartesian(az, el, d, sense);
            // The tolerance scales with the largest |d| of 5.
            EXPECT_NEAR(p.x, d * std::cos(er) * std::cos(ar), 4e-6 * 5);
            EXPECT_NEAR(p.y, d * std::cos(er) * std::sin(ar), 4e-6 * 5);
            EXPECT_NEAR(p.z, d * std::sin(er), 4e-6 * 5);
        }
    }
}

TEST(Aed2Cartesian, NonFiniteAnglesGiveNoNumberWithoutUndefinedBehaviour)
{
    // Wrapping is a floating remainder: the sanitizer must stay quiet, the result is not a number.
    for (float bad : {inf, -inf, notANumber})
    {
        const CartesianVector p = Aed2Cartesian(bad, 0.0f, 1.0f);
        // A bad azimuth only has to reach x or y; z depends on the elevation alone.
        EXPECT_TRUE(std::isnan(p.x) || std::isnan(p.y));
        const CartesianVector q = Aed2Cartesian(0.0f, bad, 1.0f);
        EXPECT_TRUE(std::isnan(q.z));
    }
}

TEST(SphericalVector, FromAndBackToCartesian)
{
    SphericalVector s;
    s = CartesianVector(0, 0, 0);
    // The origin gives all-zero angles, not the NaN that 0 / 0 would give.
    EXPECT_EQ(s.azimuth, 0.0f);
    EXPECT_EQ(s.distance, 0.0f);
    EXPECT_EQ(s.elevation, 0.0f);
    const CartesianVector origin = s.ToCartesian();
    EXPECT_EQ(origin, CartesianVector(0, 0, 0));

    s = CartesianVector(0, 2, 0);
    // Here the azimuth is in radians and measured from +x towards +y, so (0, 2, 0) gives pi / 2.
    EXPECT_NEAR(s.azimuth, M_PI / 2, 1e-6);
    EXPECT_FLOAT_EQ(s.distance, 2.0f);
    s = CartesianVector(0, 0, -3);
    EXPECT_NEAR(s.elevation, -M_PI / 2, 1e-6);

    // A ratio z / |p| that rounds above 1 must not give a NaN elevation.
    const float z = 1e-20f;
    // 1e-20 squared is subnormal in float, which makes the length imprecise.
    s = CartesianVector(0, 0, z);
    EXPECT_FALSE(std::isnan(s.elevation));

    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-10, 10);
    for (int i = 0; i < 200; ++i)
    {
        const CartesianVector p(u(rng), u(rng), u(rng));
        // Round trips are checked with a tolerance of 1e-5.
        expectNear(SphericalVector(p).ToCartesian(), p, 1e-5f, "round trip");
    }
}

TEST(CartesianArray, ConstructionAndQueries)
{
    EXPECT_EQ(CartesianArray().size(), 0u);
    // A count constructor fills with origin points.
    const CartesianArray zeros(3);
    ASSERT_EQ(zeros.size(), 3u);
    EXPECT_EQ(zeros[2], CartesianVector(0, 0, 0));

    const float xyz[] = {1, 2, 3, 4, 5, 6, 7};
    // The count is in points, so 2 reads 6 floats and the seventh is not read.
    const CartesianArray fromPointer = CartesianArray::FromXYZArray(xyz, 2);
    ASSERT_EQ(fromPointer.size(), 2u);
    EXPECT_EQ(fromPointer[1], CartesianVector(4, 5, 6));

    Vector<float> seven(7);
    for (int i = 0; i < 7; ++i)
        seven[i] = xyz[i];
    // Only whole triples are taken: 7 values give 2 points and 2 values give none.
    const CartesianArray fromList = CartesianArray::FromXYZArray(seven);
    ASSERT_EQ(fromList.size(), 2u);
    EXPECT_EQ(fromList[0], CartesianVector(1, 2, 3));
    Vector<float> two(2);
    EXPECT_EQ(CartesianArray::FromXYZArray(two).size(), 0u);

    CartesianArray copy = fromList; // deep
    copy[0].x = 99;
    EXPECT_EQ(fromList[0].x, 1.0f);

    CartesianArray pair(2);
    pair[1] = CartesianVector(2, 4, -6);
    // (0, 0, 0) and (2, 4, -6) average to (1, 2, -3); an empty array gives the origin.
    EXPECT_EQ(pair.GetBarycenter(), CartesianVector(1, 2, -3));
    EXPECT_EQ(CartesianArray().GetBarycenter(), CartesianVector(0, 0, 0));
    // The largest distance from the given centre: |(2, 4, -6)| = sqrt(4 + 16 + 36) = sqrt(56). It
    // is 0 for an empty array.
    EXPECT_FLOAT_EQ(pair.GetRadiusOfTheLargestSphereEncompassing(CartesianVector(0, 0, 0)), std::sqrt(56.0f));
    EXPECT_EQ(CartesianArray().GetRadiusOfTheLargestSphereEncompassing(CartesianVector(1, 1, 1)), 0.0f);
}

TEST(CartesianArray, ClosestPointKeepsTheLowestIndexAmongEquals)
{
    CartesianArray points(4);
    points[0] = CartesianVector(1, 0, 0);
    points[1] = CartesianVector(-1, 0, 0);
    points[2] = CartesianVector(0, 3, 0);
    points[3] = CartesianVector(0, -0.5f, 0);
    // Distances from the origin are 1, 1, 3 and 0.5, so index 3 wins.
    EXPECT_EQ(points.GetClosestPointIndex(CartesianVector(0, 0, 0)), 3u);
    // From (0, 1, 0), points 0 and 1 are sqrt(2) ≈ 1.414 away and point 3 is 1.5, so the tie goes
    // to the lower index.
    EXPECT_EQ(points.GetClosestPointIndex(CartesianVector(0, 1, 0)), 0u); // 0 and 1 tie at sqrt(2)
    EXPECT_EQ(points.GetClosestPointIndex(CartesianVector(0, 2, 0)), 2u);

    CartesianArray single(1);
    single[0] = CartesianVector(5, 5, 5);
    EXPECT_EQ(single.GetClosestPointIndex(CartesianVector(0, 0, 0)), 0u);
    // An empty array also gives 0, so the result does not show that a point exists.
    EXPECT_EQ(CartesianArray().GetClosestPointIndex(CartesianVector(0, 0, 0)), 0u);
}

TEST(CoordinatesConverter, FormatsApplyToAPoint)
{
    struct Case
    {
        const char* format;
        std::vector<float> values;
        CartesianVector before;
        CartesianVector expected;
    };
    const float r2 = std::sqrt(2.0f);
    const float s10 = std::sin(10.0f * 3.14159265f / 180.0f), c10 = std::cos(10.0f * 3.14159265f / 180.0f);
    // Letter order gives the value order: ade reads azimuth, distance, elevation. aurn3 and wfs
    // use the left-positive azimuth, and wfs has no elevation. Formats without a distance use 1,
    // xy sets z to 0, single axes keep the others, ++ adds and azim turns the point keeping
    // elevation and distance. An absolute elevation of 100 folds back to 80 on the same side, but
    // an increment past 90 carries over the zenith. A zero, NaN or decremented-away distance
    // leaves 0.00001 along the old direction, and a distance set at the origin goes along +x.
    const Case cases[] = {
        {"ade", {90, 1, 0}, {}, {1, 0, 0}},
        {"aed", {-90, 0, 2}, {}, {-2, 0, 0}},
        {"aurn3", {90, 1, 0}, {}, {-1, 0, 0}},
        {"wfs", {90, 2}, {}, {-2, 0, 0}},
        {"ae", {0, 90}, {}, {0, 0, 1}},
        {"az", {180}, {}, {0, -1, 0}},
        {"ad", {0, -3}, {}, {0, -3, 0}},
        {"xyz", {1, 2, 3, 4}, {}, {1, 2, 3}},
        {"xy", {1, 2}, {5, 5, 5}, {1, 2, 0}},
        {"x", {7}, {5, 5, 5}, {7, 5, 5}},
        {"y", {7}, {5, 5, 5}, {5, 7, 5}},
        {"z", {7}, {5, 5, 5}, {5, 5, 7}},
        {"x++", {1}, {5, 5, 5}, {6, 5, 5}},
        {"y++", {-1}, {5, 5, 5}, {5, 4, 5}},
        {"z++", {-1}, {5, 5, 5}, {5, 5, 4}},
        {"azim", {90}, {0, 2, 1}, {2, 0, 1}},
        {"azim++", {90}, {0, 1, 0}, {1, 0, 0}},
        {"elev", {45}, {0, 2, 0}, {0, r2, r2}},
        {"elev", {100}, {0, 1, 0}, {0, s10, c10}}, // folded on its own side
        {"elev++", {10}, {0, 1, 0}, {0, c10, s10}},
        {"elev++", {30}, {0, 0.5f, 0.8660254f}, {0, 0, 1}},
        {"elev++", {40}, {0, 0.5f, 0.8660254f}, {0, -s10, c10}}, // carried over the zenith
        {"dist", {0}, {0, 2, 0}, {0, 0.00001f, 0}},
        {"dist", {-3}, {0, 2, 0}, {0, 3, 0}},
        {"dist", {2}, {0, 0, 0}, {2, 0, 0}},
        {"dist", {notANumber}, {0, 2, 0}, {0, 0.00001f, 0}},
        {"dist++", {-5}, {0, 2, 0}, {0, 0.00001f, 0}},
        {"dist*=", {0.5f}, {0, 2, 0}, {0, 1, 0}},
        {"azim", {30}, {0, 0, 0}, {0, 0, 0}},
        {"elev++", {30}, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        CartesianVector p = c.before;
        Vector<float> values(c.values.size());
        for (size_t i = 0; i < c.values.size(); ++i)
            values[i] = c.values[i];
        // The name is resolved first and then the list overload applies its values to one point.
        const Format f = CoordinatesConverter::GetCoordinatesFormat(c.format);
        ASSERT_TRUE(CoordinatesConverter::IsValidCoordinatesFormat(c.format)) << c.format;
        EXPECT_TRUE(CoordinatesConverter::Float2Coordinates(p, f, values)) << c.format;
        expectNear(p, c.expected, 2e-6f, c.format);
    }
}

TEST(CoordinatesConverter, RefusalsLeaveThePointUntouched)
{
    const CartesianVector before(1, 2, 3);
    struct Case
    {
        Format format;
        std::vector<float> values;
    };
    // Too few values, None, a value past the last format, and any non-finite value in the values a
    // format reads are all refused.
    const Case cases[] = {
        {Format::Xyz, {1, 2}},       {Format::None, {1, 2, 3}},    {static_cast<Format>(23), {1, 2, 3}},
        {Format::Xyz, {1, notANumber, 3}},  {Format::Ade, {inf, 1, 0}},   {Format::Aed, {0, 0, -inf}},
        {Format::X, {notANumber}},          {Format::Dist, {inf}},        {Format::DistIncrement, {-inf}},
        {Format::AzimIncrement, {inf}}, {Format::Elev, {notANumber}},     {Format::Ae, {0, notANumber}},
    };
    for (const Case& c : cases)
    {
        CartesianVector p = before;
        EXPECT_FALSE(CoordinatesConverter::Float2Coordinates(p, c.format, c.values.data(),
                                                             static_cast<unsigned>(c.values.size())))
            << c.format;
        // A refusal changes no coordinate, even when some of the values were usable.
        EXPECT_EQ(p, before) << c.format;
    }
    CartesianVector p = before;
    EXPECT_FALSE(CoordinatesConverter::Float2Coordinates(p, Format::X, Vector<float>()));
    EXPECT_EQ(p, before);
}

TEST(CoordinatesConverter, ListForms)
{
    CartesianArray points(1);
    points[0] = CartesianVector(0, 2, 0);
    const float five[] = {0, 1, 90, 2, 180};
    // Ad needs pairs, so 5 values are refused and the list keeps its size.
    EXPECT_FALSE(CoordinatesConverter::Float2Coordinates(points, Format::Ad, five, 5));
    ASSERT_EQ(points.size(), 1u);
    EXPECT_FALSE(CoordinatesConverter::Float2Coordinates(points, Format::None, five, 0));
    EXPECT_EQ(points.size(), 1u);

    // Relative formats move the points already there; new points start at the origin.
    const float scale[] = {2, 3, 4};
    // One value per point, so 3 values make 3 points. The existing (0, 2, 0) doubles, and a new
    // point scaled from the origin gets the 0.00001 floor along +x.
    EXPECT_TRUE(CoordinatesConverter::Float2Coordinates(points, Format::DistMultiply, scale, 3));
    ASSERT_EQ(points.size(), 3u);
    expectNear(points[0], CartesianVector(0, 4, 0), 1e-6f, "moved");
    expectNear(points[1], CartesianVector(0.00001f, 0, 0), 1e-9f, "new point scaled from the origin");

    const float four[] = {0, 1, 90, 2};
    // The list is resized to the number of points given, here shrinking from 3 to 2.
    EXPECT_TRUE(CoordinatesConverter::Float2Coordinates(points, Format::Ad, four, 4));
    ASSERT_EQ(points.size(), 2u);
    expectNear(points[1], CartesianVector(2, 0, 0), 1e-6f, "ad");

    // One bad point: false, the others converted.
    const float bad[] = {1, 2, 3, notANumber, 5, 6};
    // The second triple holds a NaN, so the call returns false, but the first is still written.
    EXPECT_FALSE(CoordinatesConverter::Float2Coordinates(points, Format::Xyz, bad, 6));
    EXPECT_EQ(points[0], CartesianVector(1, 2, 3));

    // The two empty inputs differ: no values empties the list, an empty list is refused.
    EXPECT_TRUE(CoordinatesConverter::Float2Coordinates(points, Format::Xyz, bad, 0));
    EXPECT_EQ(points.size(), 0u);
    points.PushBack(CartesianVector(1, 1, 1));
    EXPECT_FALSE(CoordinatesConverter::Float2Coordinates(points, Format::Xyz, Vector<float>()));
    EXPECT_EQ(points.size(), 1u);
}

TEST(CoordinatesConverter, Names)
{
    // The enum values follow this order, so index i is both the format's value and its name.
    const char* names[] = {"xyz", "xy", "x++", "y++", "z++", "ade", "aed", "ae", "ad", "az", "azim", "azim++",
                           "elev", "elev++", "dist", "dist++", "dist*=", "aurn3", "wfs", "x", "y", "z"};
    for (int i = 0; i < 22; ++i)
    {
        EXPECT_EQ(CoordinatesConverter::GetCoordinatesFormat(names[i]), i) << names[i];
        EXPECT_EQ(CoordinatesConverter::GetCoordinatesFormatName(static_cast<Format>(i)), String(names[i]));
        EXPECT_TRUE(CoordinatesConverter::IsValidCoordinatesFormat(names[i]));
    }
    EXPECT_EQ(CoordinatesConverter::GetCoordinatesFormatName(Format::None), String("none"));
    EXPECT_TRUE(CoordinatesConverter::GetCoordinatesFormatName(static_cast<Format>(23)).IsEmpty());
    // Unknown names, including wrong case and "none", resolve to Aed; only
    // IsValidCoordinatesFormat tells them apart from a real "aed".
    EXPECT_EQ(CoordinatesConverter::GetCoordinatesFormat("XYZ"), Format::Aed);
    EXPECT_EQ(CoordinatesConverter::GetCoordinatesFormat("none"), Format::Aed);
    EXPECT_FALSE(CoordinatesConverter::IsValidCoordinatesFormat("none"));
    EXPECT_FALSE(CoordinatesConverter::IsValidCoordinatesFormat(""));
}

} // namespace points_test
