/*
 * Builds horizontal unit-vector loudspeaker layouts from navigation azimuths. Presets for 1 to 8
 * speakers are converted once and cached in function-local statics, and GetDefaultPositions copies
 * one of them or falls back to a regular ring. The ring functions all go through GetRingPosition,
 * which maps index i of n to a point clockwise from the front.
 */
#include "utils/AurnSpeakers.h"

#include <cmath>
#include <initializer_list>

namespace Aurn
{

namespace
{
constexpr float Pi = 3.14159265358979323846f;

velomdsp::CartesianArray fromAzimuths(std::initializer_list<float> azimuthsInDegrees)
{
    velomdsp::CartesianArray layout(azimuthsInDegrees.size());
    unsigned long i = 0;
    for (float azimuth : azimuthsInDegrees)
    {
        // The mathematical angle is 90 degrees minus the azimuth, so x comes out as the sine and y
        // as the cosine of the azimuth. An azimuth of 30 gives an angle of 60 and the point (0.5,
        // 0.866, 0).
        const float angle = (90.0f - azimuth) * (Pi / 180.0f);
        layout[i++] = velomdsp::CartesianVector(std::cos(angle), std::sin(angle), 0.0f);
    }
    return layout;
}
} // namespace

const velomdsp::CartesianArray& Speakers::mono()
{
    static const velomdsp::CartesianArray layout = fromAzimuths({0.0f});
    return layout;
}

const velomdsp::CartesianArray& Speakers::stereo()
{
    static const velomdsp::CartesianArray layout = fromAzimuths({-30.0f, 30.0f});
    return layout;
}

const velomdsp::CartesianArray& Speakers::lrs()
{
    static const velomdsp::CartesianArray layout = fromAzimuths({-30.0f, 30.0f, 180.0f});
    return layout;
}

const velomdsp::CartesianArray& Speakers::quadri()
{
    static const velomdsp::CartesianArray layout = fromAzimuths({-45.0f, 45.0f, 135.0f, -135.0f});
    return layout;
}

const velomdsp::CartesianArray& Speakers::fiveDotOne()
{
    static const velomdsp::CartesianArray layout = fromAzimuths({-30.0f, 0.0f, 30.0f, 110.0f, -110.0f});
    return layout;
}

const velomdsp::CartesianArray& Speakers::hexa()
{
    static const velomdsp::CartesianArray layout = fromAzimuths({-45.0f, 45.0f, 90.0f, 135.0f, -135.0f, -90.0f});
    return layout;
}

const velomdsp::CartesianArray& Speakers::sevenDotOne()
{
    static const velomdsp::CartesianArray layout =
        fromAzimuths({-30.0f, 0.0f, 30.0f, 90.0f, 150.0f, -150.0f, -90.0f});
    return layout;
}

const velomdsp::CartesianArray& Speakers::octo()
{
    static const velomdsp::CartesianArray layout =
        fromAzimuths({-45.0f, 0.0f, 45.0f, 90.0f, 135.0f, 180.0f, -135.0f, -90.0f});
    return layout;
}

void Speakers::GetDefaultPositions(velomdsp::CartesianArray& layout, unsigned n)
{
    switch (n)
    {
    // Zero speakers gives an empty layout.
    case 0: layout = velomdsp::CartesianArray(); break;
    case 1: layout = mono(); break;
    case 2: layout = stereo(); break;
    case 3: layout = lrs(); break;
    case 4: layout = quadri(); break;
    case 5: layout = fiveDotOne(); break;
    case 6: layout = hexa(); break;
    case 7: layout = sevenDotOne(); break;
    case 8: layout = octo(); break;
    // From 9 speakers up, a regular ring.
    default: GetRegularlySpaced(layout, n); break;
    }
}

velomdsp::CartesianVector Speakers::GetRingPosition(unsigned i, unsigned n)
{
    // Navigation azimuth i x 360 / n as a mathematical angle in [-pi, pi).
    float a = 270.0f - 360.0f * static_cast<float>(i) / static_cast<float>(n);
    while (a < 0.0f)
        a += 360.0f;
    while (a >= 360.0f)
        a -= 360.0f;
    float angle = (a - 180.0f) * (Pi / 180.0f) + Pi;
    // The fmod and the correction below keep the angle in [0, 2pi) before the shift.
    angle = std::fmod(angle, 2.0f * Pi);
    if (angle < 0.0f)
        angle += 2.0f * Pi;
    angle -= Pi;
    return velomdsp::CartesianVector(std::cos(angle), std::sin(angle), 0.0f);
}

void Speakers::GetRegularlySpaced(velomdsp::CartesianArray& layout, unsigned n)
{
    layout = velomdsp::CartesianArray(n);
    for (unsigned i = 0; i < n; ++i)
        layout[i] = GetRingPosition(i, n);
}

// xyz must hold 3n floats; point i occupies entries 3i to 3i + 2.
void Speakers::GetRegularlySpaced(float* xyz, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
    {
        const velomdsp::CartesianVector p = GetRingPosition(i, n);
        xyz[3 * i] = p.x;
        xyz[3 * i + 1] = p.y;
        xyz[3 * i + 2] = p.z;
    }
}

} // namespace Aurn
