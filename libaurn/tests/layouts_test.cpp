// Named defaults and default loudspeaker layouts.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "utils/AurnDefaultParameters.h"
#include "utils/AurnSpeakers.h"

namespace layouts_test
{

using Aurn::Speakers;

namespace
{
constexpr double Pi = 3.14159265358979323846;

// Azimuths are in degrees, measured clockwise from the front: x = sin, y = cos, so 0 gives (0, 1,
// 0) and 90 gives (1, 0, 0). Every point must lie exactly in the horizontal plane. The size ASSERT
// ends only this helper, not the calling test.
void expectAzimuths(const velomdsp::CartesianArray& layout, const std::vector<double>& azimuths)
{
    ASSERT_EQ(layout.size(), azimuths.size());
    for (unsigned i = 0; i < azimuths.size(); ++i)
    {
        const double a = azimuths[i] * Pi / 180.0;
        EXPECT_NEAR(layout[i].x, std::sin(a), 1e-6) << "point " << i;
        EXPECT_NEAR(layout[i].y, std::cos(a), 1e-6) << "point " << i;
        EXPECT_EQ(layout[i].z, 0.0f) << "point " << i;
    }
}

// Returns n equal steps from 0 degrees; for example, n = 4 gives 0, 90, 180, 270.
std::vector<double> ring(unsigned n)
{
    std::vector<double> a;
    for (unsigned i = 0; i < n; ++i)
        a.push_back(360.0 * i / n);
    return a;
}

// For 0 to 8 speakers the preset at index n is expected. Each layout starts with 3 points, so the
// size check also shows that GetDefaultPositions resizes the array, down to empty for n = 0.
// Counts from 9 up fall back to a regular ring.
TEST(DefaultLayouts, PresetsAndRings)
{
    const std::vector<std::vector<double>> presets = {
        {},
        {0},
        {-30, 30},
        {-30, 30, 180},
        {-45, 45, 135, -135},
        {-30, 0, 30, 110, -110},
        {-45, 45, 90, 135, -135, -90},
        {-30, 0, 30, 90, 150, -150, -90},
        {-45, 0, 45, 90, 135, 180, -135, -90},
    };
    for (unsigned n = 0; n < presets.size(); ++n)
    {
        velomdsp::CartesianArray layout(3);
        Speakers::GetDefaultPositions(layout, n);
        SCOPED_TRACE(n);
        expectAzimuths(layout, presets[n]);
    }
    for (unsigned n : {9u, 16u, 128u})
    {
        velomdsp::CartesianArray layout;
        Speakers::GetDefaultPositions(layout, n);
        SCOPED_TRACE(n);
        expectAzimuths(layout, ring(n));
    }
}

TEST(DefaultLayouts, RegularRingFormsAgree)
{
    for (unsigned n : {1u, 3u, 4u, 7u, 12u})
    {
        velomdsp::CartesianArray layout;
        Speakers::GetRegularlySpaced(layout, n);
        expectAzimuths(layout, ring(n));
        // The buffer is one float longer than 3 n and filled with -7, so the last slot acts as a
        // sentinel against writes past the ring.
        std::vector<float> xyz(3 * n + 1, -7.0f);
        Speakers::GetRegularlySpaced(xyz.data(), n);
        for (unsigned i = 0; i < n; ++i)
        {
            // Exact equality: the array form and the flat-float form must give identical values,
            // not merely close ones.
            EXPECT_EQ(xyz[3 * i], layout[i].x);
            EXPECT_EQ(xyz[3 * i + 1], layout[i].y);
            EXPECT_EQ(xyz[3 * i + 2], layout[i].z);
        }
        EXPECT_EQ(xyz[3 * n], -7.0f); // nothing written beyond the ring
    }
    // The ring of 4 is front, right, back, left; the quadri preset the four diagonals.
    velomdsp::CartesianArray four;
    Speakers::GetRegularlySpaced(four, 4);
    expectAzimuths(four, {0, 90, 180, 270});
    // The quadri preset is the ring of 4 turned by 45 degrees.
    expectAzimuths(Speakers::quadri(), {-45, 45, 135, -135});
}

TEST(DefaultLayouts, NamedDefaults)
{
    EXPECT_EQ(Aurn::DefaultParameters::DefaultSampleRate, 44100.0f);
    EXPECT_EQ(Aurn::DefaultParameters::DefaultSourcePosition, velomdsp::CartesianVector(0.0f, 1.0f, 0.0f));
    // The integer limits are checked at compile time. The apertures are compared in radians, where
    // 10 degrees is about 0.1745.
    static_assert(Aurn::DefaultParameters::MinNumInternalChannels == 2);
    static_assert(Aurn::DefaultParameters::MaxNumInternalChannels == 32);
    static_assert(Aurn::DefaultParameters::DefaultNumInternalChannels == 8);
    EXPECT_NEAR(Aurn::DefaultParameters::MinAperture, 10.0 * Pi / 180.0, 1e-7);
    EXPECT_NEAR(Aurn::DefaultParameters::MaxAperture, Pi, 1e-6);
}
} // namespace

} // namespace layouts_test
