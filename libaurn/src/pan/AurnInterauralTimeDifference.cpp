/*
 * Maps interaural-time-difference model names to values and back, and turns a head-relative
 * direction into two per-ear delays in milliseconds. ComputeHalfDifference gives D for a model.
 * ComputeMonauralDelays spreads D over the two ears by latency mode. The member GetMonauralDelays
 * applies the object's stored model, mode and head radius, and fetches the nearest measured point
 * from an HRTF set only for the measured model. The name maps are function-local statics, built
 * once on first use.
 */
#include "pan/AurnInterauralTimeDifference.h"

#include <algorithm>
#include <cmath>

#include "hrtf/AurnHrtf.h"

namespace Aurn
{

const std::map<velomdsp::String, InterauralTimeDifference::Type>& InterauralTimeDifference::itdTypeMap()
{
    // Several spellings share a model. Lookup is exact, so "Woodworth3d", "woodworth3d" and
    // "woodworth3D" each need their own entry, while any spelling not listed falls back to the
    // default model.
    static const std::map<velomdsp::String, Type> map = {
        {"basic", Basic},
        {"BasicModel", Basic},
        {"SphericalHeadBasicModel", Basic},
        {"woodworth", Woodworth},
        {"WoodworthModel", Woodworth},
        {"SphericalHeadWoodworthModel", Woodworth},
        {"measurement", Measurement},
        {"ITDFromMeasurement", Measurement},
        {"larcherjot", LarcherJot},
        {"LarcherJotModel", LarcherJot},
        {"Woodworth3d", LarcherJot},
        {"woodworth3d", LarcherJot},
        {"woodworth3D", LarcherJot},
        {"savioja", Savioja},
        {"SaviojaModel", Savioja},
        {"miller", Miller},
        {"MillerModel", Miller},
        {"none", None},
        {"NoITD", None},
    };
    return map;
}

const std::map<velomdsp::String, InterauralTimeDifference::LatencyMode>& InterauralTimeDifference::latencyModeMap()
{
    static const std::map<velomdsp::String, LatencyMode> map = {
        {"FixedLatency", FixedLatency},
        {"fixedlatency", FixedLatency},
        {"NoLatency", NoLatency},
        {"nolatency", NoLatency},
    };
    return map;
}

InterauralTimeDifference::Type InterauralTimeDifference::GetType(const velomdsp::String& name)
{
    const auto& map = itdTypeMap();
    const auto found = map.find(name);
    return found == map.end() ? DefaultItdType : found->second;
}

InterauralTimeDifference::LatencyMode InterauralTimeDifference::GetLatencyMode(const velomdsp::String& name)
{
    const auto& map = latencyModeMap();
    const auto found = map.find(name);
    return found == map.end() ? DefaultLatencyMode : found->second;
}

velomdsp::String InterauralTimeDifference::GetTypeName(const Type& type)
{
    switch (type)
    {
    case Basic: return "basic";
    case Woodworth: return "woodworth";
    case Measurement: return "measurement";
    case LarcherJot: return "larcherjot";
    case Savioja: return "savioja";
    case Miller: return "miller";
    case None: return "none";
    // The empty name of NoModel is not a key of the name map, so GetType("") gives the default
    // model rather than NoModel.
    case NoModel: return "";
    }
    return GetTypeName(DefaultItdType);
}

velomdsp::String InterauralTimeDifference::GetDefaultTypeName()
{
    return GetTypeName(DefaultItdType);
}

void InterauralTimeDifference::GetListOfAvailableITDType(velomdsp::StringArray& names)
{
    // The array is cleared first, so earlier contents are replaced, not appended to.
    names.Clear();
    for (int t = Basic; t <= None; ++t)
        names.PushBack(GetTypeName(static_cast<Type>(t)));
}

velomdsp::String InterauralTimeDifference::GetListOfAvailableITDType(const velomdsp::String& separator)
{
    velomdsp::StringArray names;
    GetListOfAvailableITDType(names);
    return velomdsp::StringArray::Flatten(names, separator);
}

bool InterauralTimeDifference::IsAnalytic(const Type& t)
{
    return t == Basic || t == Woodworth || t == LarcherJot || t == Savioja || t == Miller;
}

namespace
{
constexpr double Pi = 3.14159265358979323846;

/// The azimuth, 0 in front, positive to the right, in [-pi, pi); pi/2 straight above or below.
double azimuthOf(const velomdsp::CartesianVector& d)
{
    // Traced: (1, 0, 0) gives 0 + 270 = 270, then 90 degrees, pi/2 (right). (0, 1, 0) gives -90 +
    // 270 = 180, then 0 (front). (0, -1, 0) gives 360, which fmod folds to 0, then -pi (behind).
    double degrees = -std::atan2(double(d.y), double(d.x)) * (180.0 / Pi) + 270.0;
    degrees = std::fmod(degrees, 360.0);
    if (degrees < 0.0)
        degrees += 360.0;
    return (degrees - 180.0) * (Pi / 180.0);
}

/// Lt - Rt of the Woodworth model: phi + sin(phi) folded to the front.
double woodworthTerm(double phi)
{
    // Beyond ±pi/2 the back angle is mirrored to pi - phi or -pi - phi, which has the same sine,
    // so every branch reduces to phi' + sin(phi'). Example: phi = 3pi/4 gives pi/4 + 0.707 =
    // 1.492, the same as phi = pi/4.
    if (phi > Pi / 2.0)
        return (1.0 + std::sin(phi)) - (phi + 1.0 - Pi);
    if (phi < -Pi / 2.0)
        return (1.0 + std::sin(phi)) - (phi + 1.0 + Pi);
    return (1.0 + phi) - (1.0 - std::sin(phi));
}
} // namespace

double InterauralTimeDifference::ComputeHalfDifference(const Type& t, const velomdsp::CartesianVector& d,
                                                        const HrtfPoint& point, float headRadius)
{
    // K is about 1.457 ms per metre, so a path difference in metres times K is half that
    // difference in time.
    const double K = MillisecondsPerMetreHalf;
    const double a = headRadius;
    const double x = d.x, y = d.y, z = d.z;
    const double r = std::sqrt(x * x + y * y + z * z);
    const double phi = azimuthOf(d);
    // Elevation from the z share of the distance. It is clamped against rounding past ±1, and it
    // is 0 for a zero direction so that asin never sees 0/0.
    const double el = r > 0.0 ? std::asin(std::clamp(z / r, -1.0, 1.0)) : 0.0;
    double D = 0.0;
    switch (t)
    {
    case Basic:
    {
        // A source inside the head is placed on its surface. Traced with a = 0.09 m, r = 1 m, phi
        // = pi/2 (right): left path 1.09 m, right path 0.91 m, D = 0.18 x 1.457 = 0.262 ms,
        // positive because the left ear is farther.
        const double rp = std::max(r, a);
        const double left = std::sqrt(std::max(0.0, rp * rp + a * a + 2.0 * a * rp * std::sin(phi)));
        const double right = std::sqrt(std::max(0.0, rp * rp + a * a - 2.0 * a * rp * std::sin(phi)));
        D = (left - right) * K;
        break;
    }
    // Woodworth ignores elevation. With a = 0.09 m at phi = pi/2, D = 0.09 x 1.457 x (pi/2 + 1) =
    // 0.337 ms.
    case Woodworth: D = a * K * woodworthTerm(phi); break;
    case LarcherJot:
    {
        // s is the sine of the lateral angle, so front and back mirror images give the same D
        // without any fold.
        const double s = std::clamp(std::sin(phi) * std::cos(el), -1.0, 1.0);
        D = a * K * (std::asin(s) + s);
        break;
    }
    case Savioja: D = a * K * woodworthTerm(phi) * std::cos(el); break;
    case Miller:
    {
        const double rp = std::max(r, a);
        const double beta = std::asin(std::clamp(std::sin(phi) * std::cos(el), -1.0, 1.0));
        // tangent is the straight length from the source to where its line grazes the sphere, and
        // gamma is the angle at the centre between the source and that grazing point. An ear whose
        // straight path is shorter than the tangent takes the straight path. Otherwise the path
        // runs along the tangent and then along an arc of a times the remaining angle.
        const double tangent = std::sqrt(std::max(0.0, rp * rp - a * a));
        const double gamma = std::acos(std::clamp(a / rp, -1.0, 1.0));
        const double far = std::sqrt(std::max(0.0, rp * rp + a * a + 2.0 * a * rp * std::sin(beta)));
        const double near = std::sqrt(std::max(0.0, rp * rp + a * a - 2.0 * a * rp * std::sin(beta)));
        const double left = far < tangent ? far : (Pi / 2.0 + beta - gamma) * a + tangent;
        const double right = near < tangent ? near : (Pi / 2.0 - beta - gamma) * a + tangent;
        D = (left - right) * K;
        break;
    }
    case None: D = 0.0; break;
    // Measurement, NoModel and any other value take half the point's stored difference. Only this
    // branch reads point.
    default: D = 0.5 * double(point.itd); break;
    }
    // A NaN or infinite D becomes 0. An example is a = 0 with the source at the centre, where a /
    // rp is 0/0 in the Miller branch.
    return std::isfinite(D) ? D : 0.0;
}

void InterauralTimeDifference::ComputeMonauralDelays(const Type& t, const velomdsp::CartesianVector& direction,
                                                     const HrtfPoint& point, float headRadius, float& left,
                                                     float& right, const LatencyMode& mode)
{
    const double D = ComputeHalfDifference(t, direction, point, headRadius);
    switch (mode)
    {
    case FixedLatency:
    {
        // e is at least |D|, so neither delay is negative, and e is never below 1 ms. Examples: D
        // = 0.262 gives e = 1, left 1.262, right 0.738. D = -1.5 gives e = 1.5, left 0, right 3.
        const double e = std::max(std::fabs(D), 1.0);
        left = static_cast<float>(e + D);
        right = static_cast<float>(e - D);
        return;
    }
    case NoLatency:
        // The full difference 2D goes to the later ear only: D = 0.262 gives left 0.524 and right
        // 0.
        left = static_cast<float>(std::max(0.0, 2.0 * D));
        right = static_cast<float>(std::max(0.0, -2.0 * D));
        return;
    }
    // Reached only for a mode value other than the two enumerators.
    left = right = 0.0f;
}

void InterauralTimeDifference::GetMonauralDelays(const velomdsp::CartesianVector& direction, const HrtfData* set,
                                                 float& left, float& right) const
{
    // type > None covers NoModel and out-of-range values, which ComputeHalfDifference also treats
    // as measured, so they need the set's point too.
    if (type == Measurement || type > None)
    {
        if (set == nullptr)
        {
            left = right = 0.0f;
            return;
        }
        GetMonauralDelays(direction, set->GetNearestHrtfPoint(direction), left, right);
        return;
    }
    // The remaining models ignore the point, so no set lookup is made; the empty point only fills
    // the parameter.
    GetMonauralDelays(direction, HrtfData::GetEmptyPoint(), left, right);
}

void InterauralTimeDifference::GetMonauralDelays(const velomdsp::CartesianVector& direction,
                                                 const HrtfPoint& point, float& left, float& right) const
{
    ComputeMonauralDelays(type, direction, point, headRadius, left, right, latencyMode);
}

} // namespace Aurn
