/*
 * Computes recursive-panning gains for fixed loudspeaker counts. For each source, convert derives
 * the distance and elevation, panc maps the navigation azimuth through four corner azimuths onto a
 * square pair lr, fb, and a law chosen by the output count splits that pair into intensities whose
 * square roots become the gains. Every source shares the corners: SetLoudspeakerPositions reads
 * them from fixed layout positions and then recomputes all sources.
 */
#include "pan/AurnRecursivePanning.h"

#include <algorithm>
#include <cmath>

#include "math/VelomDspArray.h"
#include "pan/AurnPanFactory.h"
#include "pan/AurnVbap2DPanning.h"

namespace Aurn
{

namespace
{
constexpr double Pi = 3.14159265358979323846;
constexpr double Degrees = 180.0 / Pi;

double clamp01(double v)
{
    return std::min(std::max(v, 0.0), 1.0);
}

double clampUnit(double v)
{
    return std::min(std::max(v, -1.0), 1.0);
}

/// Into [0, 360).
double wrap360(double a)
{
    a = std::fmod(a, 360.0);
    if (a < 0.0)
        a += 360.0;
    // fmod of a tiny negative value plus 360 can round to exactly 360, so that result is folded
    // back to 0 to keep the range below 360.
    return a >= 360.0 ? 0.0 : a;
}

/// The triangle of the square's coordinates: 2 at 0, falling to -2 at 180 and rising back.
double triangle(double x)
{
    // triangle(45) is 1 and triangle(270) is 0; once clamped to [-1, 1], the curve stays at 1 from
    // 0 to 45 and from 315 up, and at -1 from 135 to 225.
    return x <= 180.0 ? 2.0 - x / 45.0 : (x - 180.0) / 45.0 - 2.0;
}

/// The layout positions whose azimuths are the corners. On 12 they are the loudspeakers where the
/// 12-output split puts a corner's whole intensity, so a source at a corner sounds from it alone.
const unsigned CornerSpeakers[13][4] = {
    {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, // unused
    {0, 1, 2, 3},                                           // 4
    {0, 2, 3, 4},                                           // 5
    {0, 1, 3, 4},                                           // 6
    {0, 2, 4, 5},                                           // 7
    {0, 2, 4, 6},                                           // 8
    {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},               // unused
    {0, 4, 6, 10},                                          // 12
};
} // namespace

RecursivePanning::RecursivePanning(unsigned numInputs, unsigned numOutputs)
    : AmplitudePanning(numInputs, numOutputs), corners{-45.0f, 45.0f, 135.0f, -135.0f}
{
    for (unsigned i = 0; i < numInputs; ++i)
        SetSourcePosition(i, velomdsp::CartesianVector(0.0f, 1.0f, 0.0f), false, false);
}

RecursivePanning::~RecursivePanning() = default;

Pan* RecursivePanning::Create(unsigned numInputs, unsigned numOutputs)
{
    if ((numOutputs >= 4 && numOutputs <= 8) || numOutputs == 12)
        return new RecursivePanning(numInputs, numOutputs);
    return new NullPanning(numInputs, numOutputs);
}

double RecursivePanning::NavigationAzimuth(const velomdsp::CartesianVector& p)
{
    return LoudspeakerPairs::NavigationAzimuth(p.x, p.y);
}

void RecursivePanning::SetLoudspeakerPositions(const velomdsp::CartesianArray& layout)
{
    // checkLayout throws before any corner changes, so a refused layout keeps the old corners.
    checkLayout(layout, "SetLoudspeakerPositions");
    // This repeats Create's count test and guards the table lookup, because the rows for other
    // counts are unused; a panner built directly with another count keeps its default corners.
    if ((numOutputs >= 4 && numOutputs <= 8) || numOutputs == 12)
    {
        for (unsigned k = 0; k < 4; ++k)
            corners[k] = static_cast<float>(NavigationAzimuth(layout[CornerSpeakers[numOutputs][k]]));
    }
    updateAllSources();
}

bool RecursivePanning::Is2DPanner() const
{
    return false;
}

void RecursivePanning::panc(double azimuth, double elevation, double distance, const float* cornerAzimuths,
                            double& lr, double& fb)
{
    // Nearness and height: d = 1 for a source at 1 m or farther in the horizontal plane, 0 at the
    // listener or at the zenith, negative past the zenith.
    const double r = clampUnit(distance);
    // distance 1 in the horizontal plane gives c = 0 and d = 1, while distance 0 gives c = 90 and
    // d = 0, so a near source falls to the centre of the square.
    double c = std::acos(r) * Degrees + elevation;
    if (c > 180.0)
        c -= 360.0;
    if (c < -180.0)
        c += 360.0;
    // d turns negative once c passes 90: distance 0.5 (60 degrees) at elevation 45 gives c = 105
    // and d of about -0.26, so the azimuth is turned by 180 and only |d| scales the result.
    const double d = std::cos(c / Degrees);

    double e = wrap360(cornerAzimuths[0]);
    double f = wrap360(cornerAzimuths[1]);
    double g = wrap360(cornerAzimuths[2]);
    double h = wrap360(cornerAzimuths[3]);
    // The corners are unwrapped so that e <= f <= g <= h; the default corners give e = 315, f =
    // 405, g = 495 and h = 585.
    while (f < e)
        f += 360.0;
    while (g < f)
        g += 360.0;
    while (h < g)
        h += 360.0;

    const double a = d < 0.0 ? azimuth + 180.0 : azimuth;
    const double l = wrap360(a - e);
    const double m = l + e;
    double o;
    // Each corner sector is stretched linearly onto a 90 degree quarter, so corners 1 to 4 land at
    // o = 0, 90, 180 and 270 whatever their spacing. With the default corners and azimuth 0, l =
    // 45 and m = 360 < f, so o = 45.
    if (m < f)
        o = l / (f - e) * 90.0;
    else if (m < g)
        o = (m - f) / (g - f) * 90.0 + 90.0;
    else if (m < h)
        o = (m - g) / (h - g) * 90.0 + 180.0;
    else
        o = (m - h) / (e + 360.0 - h) * 90.0 + 270.0;

    // For o = 45, o1 = 0 and o2 = 270, so fb = 1 and lr = 0, which is the front edge midway
    // between corners 1 and 2.
    const double o1 = wrap360(o - 45.0);
    const double o2 = wrap360(o1 - 90.0);
    fb = clampUnit(triangle(o1)) * std::fabs(d);
    lr = clampUnit(triangle(o2)) * std::fabs(d);
}

void RecursivePanning::panr12(double x, double y, double* out)
{
    x = clampUnit(x);
    y = clampUnit(y);
    // The square is first split into four quadrant intensities; for (-1, 1) only fl = 1 is
    // nonzero, and the steps below send all of it to out[0].
    const double bl = clamp01(-y * (1.0 - x) / 2.0);
    const double br = clamp01(-y * (1.0 + x) / 2.0);
    const double fl = clamp01(y * (1.0 - x) / 2.0);
    const double fr = clamp01(y * (1.0 + x) / 2.0);

    // Back half.
    const double h = clamp01(br - bl);
    const double l = clamp01(bl - br);
    const double mb = bl + br - h - l;
    // Each clamped difference goes to an outer loudspeaker and the remainder to the one between,
    // so the back outputs sum to bl + br.
    out[6] = clamp01(h - mb);
    const double r = clamp01(mb - h);
    out[7] = mb + h - out[6] - r;
    out[10] = clamp01(l - r);
    out[8] = clamp01(r - l);
    out[9] = r + l - out[8] - out[10];

    // Front half.
    const double C = clamp01(fl - fr);
    const double D = clamp01(fr - fl);
    const double E = fl + fr - D;
    const double M = E - C;
    // For (0, 1): fl = fr = 0.5 and C = D = 0, which gives out[2] = 1 and zero for the other front
    // outputs.
    out[0] = clamp01(C - M);
    const double Mp = clamp01(M - C);
    out[1] = E - Mp - out[0];
    out[2] = clamp01(Mp - D);
    out[4] = clamp01(D - Mp);
    out[3] = Mp + D - out[4] - out[2];

    // Sides.
    out[5] = (1.0 + x) / 2.0 - br - fr;
    out[11] = (1.0 - x) / 2.0 - fl - bl;
}

void RecursivePanning::convert(const velomdsp::CartesianVector& p, float* gains, unsigned)
{
    const double px = p.x, py = p.y, pz = p.z;
    const double distance = std::sqrt(px * px + py * py + pz * pz);
    // A point at the origin falls back to elevation 0 and passes distance 0, which maps to the
    // centre of the square.
    const double elevation = distance > 0.0 ? std::asin(clampUnit(pz / distance)) * Degrees : 0.0;
    double lr = 0.0, fb = 0.0;
    panc(NavigationAzimuth(p), elevation, distance, corners, lr, fb);

    const double x = clampUnit(lr);
    const double y = clampUnit(fb);
    // L + R = 1 and F + B = 1, and each case below only splits these products further, so the
    // intensities always sum to 1.
    const double L = (1.0 - x) / 2.0, R = (1.0 + x) / 2.0;
    const double F = (1.0 + y) / 2.0, B = (1.0 - y) / 2.0;
    double in[12] = {};
    switch (numOutputs)
    {
    // A front source (0, 1) gives L = R = 0.5, F = 1 and B = 0, so in[0] = in[1] = 0.5 and each
    // gain is about 0.707.
    case 4:
        in[0] = L * F;
        in[1] = R * F;
        in[2] = R * B;
        in[3] = L * B;
        break;
    case 5:
    {
        in[3] = R * B;
        in[4] = L * B;
        // Left of centre, front intensity moves to in[0]; right of centre, it moves to in[2];
        // in[1] keeps the rest of F.
        const double u = clamp01(-x * F);
        const double v = clamp01(x * F);
        in[0] = u;
        in[2] = v;
        in[1] = F - v - u;
        break;
    }
    case 6:
    {
        const double a = clamp01(-2.0 * y * (1.0 - x) / 4.0);
        const double b = clamp01(2.0 * y * (1.0 - x) / 4.0);
        const double c = clamp01(2.0 * y * (1.0 + x) / 4.0);
        const double e = clamp01(-2.0 * y * (1.0 + x) / 4.0);
        in[4] = a;
        in[0] = b;
        in[5] = L - b - a;
        in[1] = c;
        in[3] = e;
        in[2] = R - e - c;
        break;
    }
    case 7:
    {
        const double u = L * B, v = clamp01(-x * F), w = R * B, z = clamp01(x * F);
        in[5] = clamp01(u - v);
        in[0] = clamp01(v - u);
        in[6] = v + u - in[0] - in[5];
        in[2] = clamp01(z - w);
        in[4] = clamp01(w - z);
        in[3] = z + w - in[4] - in[2];
        in[1] = F - z - v;
        break;
    }
    case 8:
    {
        const double bl = clamp01(-y * (1.0 - x) / 2.0);
        const double br = clamp01(-y * (1.0 + x) / 2.0);
        const double fl = clamp01(y * (1.0 - x) / 2.0);
        const double fr = clamp01(y * (1.0 + x) / 2.0);
        in[6] = clamp01(bl - br);
        in[4] = clamp01(br - bl);
        in[5] = bl + br - in[4] - in[6];
        in[0] = clamp01(fl - fr);
        in[2] = clamp01(fr - fl);
        in[1] = fl + fr - in[2] - in[0];
        in[3] = R - br - fr;
        in[7] = L - fl - bl;
        break;
    }
    case 12: panr12(x, y, in); break;
    default: return; // refused by Create
    }
    // The remainders are differences of clamped terms: a rounding below 0 is silence.
    for (unsigned j = 0; j < numOutputs; ++j)
        gains[j] = static_cast<float>(std::sqrt(std::max(in[j], 0.0)));
}

Pan* PanClasses::CreateRecursivePanning(unsigned numInputs, unsigned numOutputs)
{
    return RecursivePanning::Create(numInputs, numOutputs);
}

} // namespace Aurn
