/*
 * Pairwise vector-base panning on a horizontal ring. LoudspeakerPairs sorts the loudspeakers by
 * navigation azimuth and stores each with its successor as a pair of rounded coordinates. For a
 * direction it finds the pair whose arc holds it and solves a 2x2 system for the two gains.
 * VectorBased2DPanning rebuilds its LoudspeakerPairs on each layout change and recomputes every
 * source. Its convert zeroes the row and adds the pair's gains, leaving normalisation to
 * Vbap2DPanning (unit sum of squares) or Vbip2DPanning.
 */
#include "pan/AurnVbap2DPanning.h"

#include <algorithm>
#include <cmath>

#include "geometry/VelomDspConvexHull2D.h"
#include "math/VelomDspArray.h"
#include "pan/AurnPanFactory.h"
#include "text/VelomDspException.h"
#include "utils/AurnSpeakers.h"

namespace Aurn
{

namespace
{
const char* const UnitName = "AurnVbap2DPanning";
constexpr double Pi = 3.14159265358979323846;
// A pair determinant at or below this size counts as singular.
constexpr double DeterminantFloor = 1e-10;

double roundTo6Decimals(double v)
{
    return std::round(v * 1e6) / 1e6;
}
} // namespace

// The pair law -----------------------------------------------------------------------------------

double LoudspeakerPairs::NavigationAzimuth(double x, double y)
{
    // Examples: (1, 0) gives 270, then 90 (right); (0, 1) gives 180, then 0 (front); (0, -1) gives
    // 360, brought to 0, then -180 (back).
    double a = 270.0 - std::atan2(y, x) * (180.0 / Pi);
    while (a < 0.0)
        a += 360.0;
    while (a >= 360.0)
        a -= 360.0;
    return a - 180.0;
}

void LoudspeakerPairs::SetLayout(const velomdsp::CartesianArray& layout, unsigned n)
{
    velomdsp::ResizeVector(speakers, n);
    velomdsp::ResizeVector(pairs, n);
    for (unsigned i = 0; i < n; ++i)
    {
        const double x = layout[i].x;
        const double y = layout[i].y;
        speakers[i] = Point2D{x, y, NavigationAzimuth(x, y), i};
    }
    // A stable sort keeps layout order among equal azimuths, so the pairs do not depend on the
    // sort's tie handling.
    std::stable_sort(speakers.begin(), speakers.end(),
                     [](const Point2D& l, const Point2D& r) { return l.azimuth < r.azimuth; });
    for (unsigned i = 0; i < n; ++i)
    {
        const Point2D& first = speakers[i];
        // The modulo joins the last loudspeaker to the first through the back.
        const Point2D& next = speakers[(i + 1) % n];
        pairs[i] = Pair{roundTo6Decimals(first.x), roundTo6Decimals(first.y), roundTo6Decimals(next.x),
                        roundTo6Decimals(next.y)};
    }
}

unsigned LoudspeakerPairs::findPair(double s) const
{
    const unsigned n = Size();
    // Returns the first sorted pair whose azimuths enclose s, bounds included; a direction beyond
    // the last azimuth or before the first falls to the wrapping pair n - 1. With n = 1 the loop
    // does not run and pair 0 joins the loudspeaker to itself.
    for (unsigned i = 0; i + 1 < n; ++i)
        if (speakers[i].azimuth <= s && s <= speakers[i + 1].azimuth)
            return i;
    return n - 1;
}

void LoudspeakerPairs::AddGains(const velomdsp::CartesianVector& p, float* gains) const
{
    const unsigned n = Size();
    if (n == 0)
        return;
    const double s = NavigationAzimuth(p.x, p.y);
    const unsigned i = findPair(s);
    const Pair& pair = pairs[i];
    const Point2D& first = speakers[i];
    const Point2D& next = speakers[(i + 1) % n];
    // Solves p = g1 (a, b) + g2 (c, d) by Cramer's rule.
    double d = pair.a * pair.d - pair.b * pair.c;
    double g1 = 0.0;
    double g2 = 0.0;
    if (std::fabs(d) <= DeterminantFloor && pair.a * pair.c + pair.b * pair.d < 0.0)
    {
        // Opposite loudspeakers: no direction between them can be solved for; the source moves
        // across their arc by a constant-power law.
        const double from = first.azimuth;
        double to = next.azimuth;
        // Unwraps the arc for the wrapping pair: from 90 to -90 becomes 90 to 270, and s = -180
        // becomes 180, fraction 0.5, so g1 = g2 ≈ 0.71.
        if (to <= from)
            to += 360.0;
        double at = s;
        if (at < from)
            at += 360.0;
        const double fraction = std::clamp((at - from) / (to - from), 0.0, 1.0);
        const double t = fraction * (Pi / 2);
        g1 = std::cos(t);
        g2 = std::sin(t);
    }
    else
    {
        // A near-singular pair that is not opposite gets a determinant of ±1e-10 (plus for 0),
        // which avoids the division by zero; normalisation then scales the large gains down.
        if (std::fabs(d) <= DeterminantFloor)
            d = d >= 0.0 ? DeterminantFloor : -DeterminantFloor;
        g1 = (p.x * pair.d - p.y * pair.c) / d;
        g2 = (p.y * pair.a - p.x * pair.b) / d;
        // A direction behind both loudspeakers gives each a gain of 1; otherwise a negative gain
        // is clipped to 0.
        if (g1 <= 0.0 && g2 <= 0.0)
            g1 = g2 = 1.0;
        else
        {
            g1 = std::max(g1, 0.0);
            g2 = std::max(g2, 0.0);
        }
    }
    // The gains are added at layout indices, which is why convert zeroes the row first.
    gains[first.index] += static_cast<float>(g1);
    gains[next.index] += static_cast<float>(g2);
}

void LoudspeakerPairs::GetActiveSpeakers(const velomdsp::CartesianVector& p, unsigned* indices) const
{
    const unsigned n = Size();
    if (n == 0)
        return;
    const unsigned i = findPair(NavigationAzimuth(p.x, p.y));
    indices[0] = speakers[i].index;
    indices[1] = speakers[(i + 1) % n].index;
}

bool LoudspeakerPairs::SurroundsListener() const
{
    // The polygon follows azimuth order at z = 0, and the test is whether the origin lies inside
    // it.
    velomdsp::CartesianArray polygon(speakers.size());
    for (unsigned i = 0; i < Size(); ++i)
        polygon[i] = velomdsp::CartesianVector(static_cast<float>(speakers[i].x), static_cast<float>(speakers[i].y),
                                               0.0f);
    velomdsp::InPolygon test;
    test.SetVertices(polygon);
    return test.IsInside(velomdsp::CartesianVector(0.0f, 0.0f, 0.0f));
}

// 2-D panners ------------------------------------------------------------------------------------

VectorBased2DPanning::VectorBased2DPanning(unsigned numInputs, unsigned numOutputs)
    : AmplitudePanning(numInputs, numOutputs)
{
    velomdsp::CartesianArray layout;
    Speakers::GetDefaultPositions(layout, numOutputs);
    pairs.SetLayout(layout, numOutputs);
}

VectorBased2DPanning::~VectorBased2DPanning() = default;

void VectorBased2DPanning::SetLoudspeakerPositions(const velomdsp::CartesianArray& layout)
{
    checkLayout(layout, "SetLoudspeakerPositions");
    pairs.SetLayout(layout, numOutputs);
    // Sources are recomputed before the check, so a caller that catches the exception still has
    // rows that match the new layout.
    updateAllSources();
    // With one or two loudspeakers there is no polygon to test.
    if (numOutputs >= 3 && !pairs.SurroundsListener())
        throw velomdsp::Exception("reference position must be inside the speakers setup!", UnitName, __LINE__, true,
                                  false);
}

bool VectorBased2DPanning::Is2DPanner() const
{
    return true;
}

void VectorBased2DPanning::convert(const velomdsp::CartesianVector& p, float* gains, unsigned)
{
    if (numOutputs == 0)
        return;
    velomdsp::Array::Fill(gains, 0.0f, numOutputs);
    pairs.AddGains(p, gains);
    normalizeGains(gains);
}

void VectorBased2DPanning::GetActiveSpeakers(const velomdsp::CartesianVector& p, unsigned* indices) const
{
    pairs.GetActiveSpeakers(p, indices);
}

Vbap2DPanning::Vbap2DPanning(unsigned numInputs, unsigned numOutputs) : VectorBased2DPanning(numInputs, numOutputs)
{
    updateAllSources();
}

Pan* Vbap2DPanning::Create(unsigned numInputs, unsigned numOutputs)
{
    return CreateWithAtLeast<Vbap2DPanning>(2, numInputs, numOutputs);
}

void Vbap2DPanning::normalizeGains(float* gains)
{
    double sum = 0.0;
    for (unsigned j = 0; j < numOutputs; ++j)
        sum += static_cast<double>(gains[j]) * gains[j];
    const double norm = std::sqrt(sum);
    // Example gains 3 and 4: norm 5, so they become 0.6 and 0.8. An all-zero row stays zero
    // whatever the scale.
    const float scale = static_cast<float>(norm > 1e-10 ? 1.0 / norm : 1e10);
    for (unsigned j = 0; j < numOutputs; ++j)
        gains[j] *= scale;
}

Vbip2DPanning::Vbip2DPanning(unsigned numInputs, unsigned numOutputs) : VectorBased2DPanning(numInputs, numOutputs)
{
    updateAllSources();
}

Pan* Vbip2DPanning::Create(unsigned numInputs, unsigned numOutputs)
{
    return CreateWithAtLeast<Vbip2DPanning>(2, numInputs, numOutputs);
}

void Vbip2DPanning::normalizeGains(float* gains)
{
    intensitiesToAmplitudes(gains, 1e-10f);
}

Pan* PanClasses::CreateVbap2DPanning(unsigned numInputs, unsigned numOutputs)
{
    return Vbap2DPanning::Create(numInputs, numOutputs);
}

Pan* PanClasses::CreateVbip2DPanning(unsigned numInputs, unsigned numOutputs)
{
    return Vbip2DPanning::Create(numInputs, numOutputs);
}

} // namespace Aurn
