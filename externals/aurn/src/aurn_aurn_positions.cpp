// Position messages of aurn.aurn_~ and the readers that turn atoms into cartesian points.
#include "aurn_aurn.h"

#include "engine/AurnLowLevelAurnomator.h"
#include "max/VelomMaxCommonSymbols.h"

#include <cmath>

using velomdsp::CartesianArray;
using velomdsp::CartesianVector;
using Format = velomdsp::CoordinatesConverter::CoordinatesFormat;
using Converter = velomdsp::CoordinatesConverter;

namespace
{

// Used only by radians and degrees for the conversions between the spherical and cartesian forms
// below.
constexpr double Pi = 3.14159265358979323846;
// Smallest distance withDistance will produce. Keeping it above zero means a point never collapses
// to the origin and loses its direction.
constexpr double MinDistance = 0.00001;

double radians(double degrees)
{
    return degrees * Pi / 180.0;
}

double degrees(double radians)
{
    return radians * 180.0 / Pi;
}

/// A point as navigation azimuth (degrees, clockwise from the front), elevation (degrees) and
/// distance.
struct Spherical
{
    double azimuth;
    double elevation;
    double distance;
};

// Example: (0, 1, 0) gives phi = 90 degrees and azimuth 90 - 90 = 0, so the front is +y. (1, 0, 0)
// gives azimuth 90, a quarter turn clockwise to +x. At the origin d stays 0 and atan2(0, 0) is 0,
// so the result is azimuth 90, elevation 0, distance 0.
Spherical toSpherical(const CartesianVector& p)
{
    const double x = p.x, y = p.y, z = p.z;
    const double d = std::sqrt(x * x + y * y + z * z);
    const double phi = std::atan2(y, x);
    double theta = 0.0;
    if (d > 0.0)
    {
        // Rounding can push z / d a little past ±1. Without the clamp, asin would return NaN.
        double s = z / d;
        s = s > 1.0 ? 1.0 : (s < -1.0 ? -1.0 : s);
        theta = std::asin(s);
    }
    return {90.0 - degrees(phi), degrees(theta), d};
}

/// The cartesian point of a navigation azimuth, elevation and distance. A negative distance turns
/// the azimuth by 180 degrees and negates the elevation; an elevation past a pole (after wrapping
/// to [-180, 180)) is mirrored over it, the azimuth turned by 180 degrees.
CartesianVector toCartesian(double azimuth, double elevation, double distance)
{
    // Example: (30, 10, -2) becomes (210, -10, 2), the point through the origin on the other side.
    if (distance < 0.0)
    {
        distance = -distance;
        azimuth += 180.0;
        elevation = -elevation;
    }
    // Wraps elevation into [-180, 180). fmod keeps the sign of its argument, so negative
    // remainders get 360 added. Example: -190 gives fmod(-10) = -10, then 350, then 170. That is
    // past 90, so it is mirrored to 10 and the azimuth is turned by 180.
    elevation = std::fmod(elevation + 180.0, 360.0);
    if (elevation < 0.0)
        elevation += 360.0;
    elevation -= 180.0;
    if (elevation > 90.0)
    {
        elevation = 180.0 - elevation;
        azimuth += 180.0;
    }
    else if (elevation < -90.0)
    {
        elevation = -180.0 - elevation;
        azimuth += 180.0;
    }
    // This inverts the azimuth mapping of toSpherical, so a point survives a round trip up to
    // float rounding.
    const double phi = radians(90.0 - azimuth);
    const double theta = radians(elevation);
    return CartesianVector(static_cast<float>(distance * std::cos(theta) * std::cos(phi)),
                           static_cast<float>(distance * std::cos(theta) * std::sin(phi)),
                           static_cast<float>(distance * std::sin(theta)));
}

/// The same direction at a new distance, floored at 0.00001.
CartesianVector withDistance(const CartesianVector& p, double distance)
{
    const Spherical s = toSpherical(p);
    // The floor also catches negative results. For example, DistIncrement taking a distance of 1
    // down by 2 gives -1, which is stored as 0.00001 in the old direction.
    return toCartesian(s.azimuth, s.elevation, distance < MinDistance ? MinDistance : distance);
}

/// The format of a keyword, false for a symbol that names none.
bool formatOf(t_symbol* s, Format& format)
{
    // Matching compares symbol pointers, which works because the host interns symbols. The first
    // matching entry wins.
    const auto& cs = velommax::CommonSymbols();
    struct Entry
    {
        t_symbol* symbol;
        Format format;
    };
    const Entry table[] = {
        {cs.s_xyz, Converter::Xyz},          {cs.s_xy, Converter::Xy},
        {cs.s_x_incr, Converter::XIncrement}, {cs.s_y_incr, Converter::YIncrement},
        {cs.s_z_incr, Converter::ZIncrement}, {cs.s_ade, Converter::Ade},
        {cs.s_aed, Converter::Aed},          {cs.s_ae, Converter::Ae},
        {cs.s_ad, Converter::Ad},            {cs.s_az, Converter::Az},
        {cs.s_azim, Converter::Azim},        {cs.s_azim_incr, Converter::AzimIncrement},
        {cs.s_elev, Converter::Elev},        {cs.s_elev_incr, Converter::ElevIncrement},
        {cs.s_dist, Converter::Dist},        {cs.s_dist_incr, Converter::DistIncrement},
        {cs.s_dist_scale, Converter::DistMultiply}, {cs.s_aurn3, Converter::Aurn3},
        {cs.s_wfs, Converter::Wfs},          {cs.s_x, Converter::X},
        {cs.s_y, Converter::Y},              {cs.s_z, Converter::Z},
    };
    for (const Entry& e : table)
        if (e.symbol == s)
        {
            format = e.format;
            return true;
        }
    return false;
}

/// How many numbers a format reads; 0 outside the keyword formats.
unsigned countOf(Format format)
{
    // Indexed by the format's integer value. Any value outside 0..21 reads 0, and
    // atoms2coordinates then rejects it.
    static const unsigned counts[] = {3, 2, 1, 1, 1, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 3, 2, 1, 1, 1};
    const int f = static_cast<int>(format);
    return f >= 0 && f < 22 ? counts[f] : 0;
}

// Checks only the first n atoms. The caller must make sure at least n exist.
bool allNumbers(long n, const t_atom* argv)
{
    for (long i = 0; i < n; ++i)
        if (!aurnext::IsNumber(argv[i]))
            return false;
    return true;
}

/// "aurn3": three numbers (azimuth, distance, elevation), two (the elevation kept) or one (the
/// distance and elevation kept); the azimuth counts to the left.
bool readAurn3(CartesianVector& point, long m, const t_atom* argv)
{
    // Taken before the point is overwritten, so the two-number and one-number forms keep the old
    // elevation and distance.
    const Spherical s = toSpherical(point);
    // The forms are tried longest first. If the third atom is not a number, the first two are
    // still read. Example: "30 2 foo" sets azimuth -30 (30 degrees to the left) and distance 2,
    // and keeps the old elevation. Atoms beyond the third are ignored with no warning.
    if (m >= 3 && allNumbers(3, argv))
    {
        point = toCartesian(-aurnext::ReadFloat(argv[0]), aurnext::ReadFloat(argv[2]), aurnext::ReadFloat(argv[1]));
        return true;
    }
    if (m >= 2 && allNumbers(2, argv))
    {
        point = toCartesian(-aurnext::ReadFloat(argv[0]), s.elevation, aurnext::ReadFloat(argv[1]));
        return true;
    }
    if (m >= 1 && allNumbers(1, argv))
    {
        point = toCartesian(-aurnext::ReadFloat(argv[0]), s.elevation, s.distance);
        return true;
    }
    return false;
}

CartesianArray storedLayout(aurn_aurn_t* x)
{
    // Holds 3 floats per point, x y z in turn. The point count follows aurn_aurn_layout_points, so
    // it changes with the panning setup.
    const auto points = static_cast<unsigned long>(aurn_aurn_layout_points(x));
    return CartesianArray::FromXYZArray(x->speakerspositions, 3 * points);
}

void storeLayout(aurn_aurn_t* x, const CartesianArray& layout)
{
    const auto points = static_cast<unsigned long>(aurn_aurn_layout_points(x));
    // Copies at most the stored point count, so a longer layout is cut short and a shorter one
    // leaves the remaining stored points as they were.
    for (unsigned long i = 0; i < layout.Size() && i < points; ++i)
    {
        x->speakerspositions[3 * i] = layout[i].x;
        x->speakerspositions[3 * i + 1] = layout[i].y;
        x->speakerspositions[3 * i + 2] = layout[i].z;
    }
}

} // namespace

bool atoms2coordinates(CartesianVector& point, const Format& format, int argc, const t_atom* argv)
{
    // The point is used both as input and output. Relative formats (the increments, Azim, Elev,
    // Dist and its variants, and the single-axis forms) build on its current value. Only the first
    // n atoms are read even when argc is larger.
    const unsigned n = countOf(format);
    if (n == 0 || argc < static_cast<int>(n) || !argv || !allNumbers(n, argv))
        return false;
    double v[3] = {0.0, 0.0, 0.0};
    for (unsigned i = 0; i < n; ++i)
        v[i] = aurnext::ReadFloat(argv[i]);
    // Computed before the switch from the incoming point, so every spherical case reads the old
    // azimuth, elevation and distance.
    const Spherical s = toSpherical(point);
    const auto f = [](double d) { return static_cast<float>(d); };
    switch (format)
    {
    case Converter::Xyz:
        point = CartesianVector(f(v[0]), f(v[1]), f(v[2]));
        break;
    case Converter::Xy:
        point = CartesianVector(f(v[0]), f(v[1]), 0.0f);
        break;
    case Converter::XIncrement:
        point.x = f(point.x + v[0]);
        break;
    case Converter::YIncrement:
        point.y = f(point.y + v[0]);
        break;
    case Converter::ZIncrement:
        point.z = f(point.z + v[0]);
        break;
    case Converter::Ade:
        point = toCartesian(v[0], v[2], v[1]);
        break;
    case Converter::Aed:
        point = toCartesian(v[0], v[1], v[2]);
        break;
    case Converter::Ae:
        // Ae and Az put the point on the unit sphere, whatever its old distance was.
        point = toCartesian(v[0], v[1], 1.0);
        break;
    case Converter::Ad:
        point = toCartesian(v[0], 0.0, v[1]);
        break;
    case Converter::Az:
        point = toCartesian(v[0], 0.0, 1.0);
        break;
    case Converter::Azim:
        point = toCartesian(v[0], s.elevation, s.distance);
        break;
    case Converter::AzimIncrement:
        point = toCartesian(s.azimuth + v[0], s.elevation, s.distance);
        break;
    case Converter::Elev:
        point = toCartesian(s.azimuth, v[0], s.distance);
        break;
    case Converter::ElevIncrement:
        point = toCartesian(s.azimuth, s.elevation + v[0], s.distance);
        break;
    case Converter::Dist:
        // Taking the absolute value means "dist -3" gives distance 3 in the same direction, not
        // the opposite one.
        point = withDistance(point, std::fabs(v[0]));
        break;
    case Converter::DistIncrement:
        point = withDistance(point, s.distance + v[0]);
        break;
    case Converter::DistMultiply:
        // Multiplying by zero or a negative factor is floored by withDistance at 0.00001, so the
        // direction is kept.
        point = withDistance(point, s.distance * v[0]);
        break;
    case Converter::Aurn3:
        // Aurn3 and Wfs count the azimuth to the left, hence the negation. Aurn3 reads (azimuth,
        // distance, elevation). Wfs reads (azimuth, distance) and puts the point in the horizontal
        // plane.
        point = toCartesian(-v[0], v[2], v[1]);
        break;
    case Converter::Wfs:
        point = toCartesian(-v[0], 0.0, v[1]);
        break;
    case Converter::X:
        point.x = f(v[0]);
        break;
    case Converter::Y:
        point.y = f(v[0]);
        break;
    case Converter::Z:
        point.z = f(v[0]);
        break;
    default:
        return false;
    }
    return true;
}

bool get_source_coordinates_from_atoms(aurn_aurn_t* x, unsigned numSources, unsigned long argc, const t_atom* argv,
                                       unsigned& index, CartesianVector& point, Format& format)
{
    t_object* o = aurnext::self(x);
    long i = 0;
    const long n = static_cast<long>(argc);
    // If no leading integer is given, the message addresses source 1. An index sent as a float
    // atom is not taken as an index; it falls through to the format and coordinate parsing.
    long number = 1;
    if (n >= 1 && argv[0].a_type == A_LONG)
    {
        number = static_cast<long>(argv[0].a_w.w_long);
        ++i;
    }
    if (number < 1 || number > static_cast<long>(numSources))
    {
        object_error(o, "invalid source index %ld", number);
        return false;
    }
    index = static_cast<unsigned>(number - 1);
    if (i < n && argv[i].a_type == A_SYM)
    {
        // An unknown keyword returns false here without posting anything. The caller then posts
        // its own "invalid message" error.
        if (!formatOf(argv[i].a_w.w_sym, format))
            return false;
        ++i;
    }
    else
    {
        object_warn(o, "using default coordinate type (ade)");
        format = Converter::Ade;
    }
    const long m = n - i;
    // Aurn3 skips the fixed-count check because it accepts one to three numbers.
    if (format == Converter::Aurn3)
    {
        if (!readAurn3(point, m, argv + i))
        {
            object_error(o, "error reading source coordinates");
            return false;
        }
        return true;
    }
    const long k = static_cast<long>(countOf(format));
    if (m < k)
    {
        object_error(o, "not enough source coordinates. expected %ld coordinates", k);
        return false;
    }
    // Extra atoms only warn. atoms2coordinates reads just the first k of the m it is given.
    if (m > k)
        object_warn(o, "too many source coordinates. only %ld coordinates will be read", k);
    if (!atoms2coordinates(point, format, static_cast<int>(m), argv + i))
    {
        object_error(o, "error reading source coordinates");
        return false;
    }
    return true;
}

bool get_source_coordinates_from_atoms(aurn_aurn_t* x, unsigned numSources, unsigned long argc, const t_atom* argv,
                                       unsigned& index, CartesianVector& point)
{
    // The default is replaced by the parser, which always assigns a format before it reads
    // coordinates.
    Format format = Converter::Ade;
    return get_source_coordinates_from_atoms(x, numSources, argc, argv, index, point, format);
}

bool get_speakers_coordinates_from_atoms(aurn_aurn_t* x, unsigned long numSpeakers, unsigned long argc,
                                         const t_atom* argv, CartesianArray& layout, Format& format)
{
    t_object* o = aurnext::self(x);
    long i = 0;
    const long n = static_cast<long>(argc);
    if (n >= 1 && argv[0].a_type == A_SYM)
    {
        if (!formatOf(argv[0].a_w.w_sym, format))
            return false;
        ++i;
    }
    else
    {
        object_warn(o, "using default coordinate type (ade)");
        format = Converter::Ade;
    }
    const long k = static_cast<long>(countOf(format));
    const long m = n - i;
    // Numbers come in groups of k, one group per speaker. Example: two speakers with "ade 30 1 0
    // -30 1 0" gives k = 3 and needs 6 numbers.
    const long needed = static_cast<long>(numSpeakers) * k;
    if (m < needed)
    {
        object_error(o, "not enough loudspeakers positions. expected %lu loudspeakers positions", numSpeakers);
        return false;
    }
    if (m > needed)
        object_warn(o, "too many loudspeakers positions. only %lu positions will be read", numSpeakers);
    // Works on a copy, so a failure part way through leaves the caller's layout unchanged. The
    // copy is padded with origin points or cut down to exactly numSpeakers.
    CartesianArray result = layout;
    while (result.Size() < numSpeakers)
        result.PushBack(CartesianVector(0.0f, 0.0f, 0.0f));
    while (result.Size() > numSpeakers)
        result.pop_back();
    // Each speaker is converted from its own previous position, so relative formats such as
    // azim_incr shift every speaker from where it was.
    for (unsigned long s = 0; s < numSpeakers; ++s)
        if (!atoms2coordinates(result[s], format, static_cast<int>(k), argv + i + static_cast<long>(s) * k))
        {
            object_error(o, "error reading %lu th speaker position", s + 1);
            return false;
        }
    layout = result;
    return true;
}

bool get_speakers_coordinates_from_atoms(aurn_aurn_t* x, unsigned long numSpeakers, unsigned long argc,
                                         const t_atom* argv, CartesianArray& layout)
{
    Format format = Converter::Ade;
    return get_speakers_coordinates_from_atoms(x, numSpeakers, argc, argv, layout, format);
}

bool get_speaker_coordinates_from_atoms(aurn_aurn_t* x, unsigned numSpeakers, unsigned long argc, const t_atom* argv,
                                        CartesianVector& point, unsigned& index)
{
    t_object* o = aurnext::self(x);
    long i = 0;
    const long n = static_cast<long>(argc);
    // If there is no leading integer, index keeps the value the caller passed in.
    if (n >= 1 && argv[0].a_type == A_LONG)
    {
        const t_atom_long number = argv[0].a_w.w_long;
        if (number < 1 || number > static_cast<t_atom_long>(numSpeakers))
        {
            object_error(o, "invalid speaker index %ld", static_cast<long>(number));
            return false;
        }
        index = static_cast<unsigned>(number - 1);
        ++i;
    }
    Format format = Converter::Ade;
    if (i < n && argv[i].a_type == A_SYM)
    {
        if (!formatOf(argv[i].a_w.w_sym, format))
        {
            object_error(o, "unknown coordinate type");
            return false;
        }
        ++i;
    }
    else
        object_warn(o, "using default coordinate type (ade)");
    const long k = static_cast<long>(countOf(format));
    const long m = n - i;
    if (m < k)
    {
        object_error(o, "invalid speaker message");
        return false;
    }
    if (m > k)
        object_warn(o, "too many loudspeakers positions. only %d position will be read", 1);
    // Passing m rather than k is harmless because atoms2coordinates reads only the format's own
    // count.
    if (!atoms2coordinates(point, format, static_cast<int>(m), argv + i))
    {
        object_error(o, "error reading speaker position");
        return false;
    }
    return true;
}

void aurn_aurn_update_sourcespositions(aurn_aurn_t* x, int index)
{
    Aurn::LowLevelAurnomator* e = aurnext::engine(x);
    if (!e)
        return;
    // A negative index means every source, from 0 to numsources - 1. Otherwise only that one
    // source is pushed to the engine.
    const int first = index < 0 ? 0 : index;
    const int last = index < 0 ? static_cast<int>(x->numsources) - 1 : index;
    for (int i = first; i <= last; ++i)
    {
        const float* p = x->sourcespositions + 3 * i;
        e->SetSourcePosition(static_cast<unsigned>(i), CartesianVector(p[0], p[1], p[2]));
    }
}

long aurn_aurn_layout_points(aurn_aurn_t* x)
{
    // Ambisonics channels are no loudspeaker feeds. Creation refuses more feeds than the layout's
    // storage holds.
    if (x->numpan > 0 && Aurn::Decoder::TakesFeeds(Aurn::Decoder::GetType(x->decoding->s_name)) &&
        !Aurn::Pan::IsAmbisonicPanningType(Aurn::Pan::GetType(x->panning->s_name)))
        return x->numpan;
    // Otherwise the layout holds one point per speaker.
    return x->numspeakers;
}

void aurn_aurn_update_speakerspositions(aurn_aurn_t* x)
{
    Aurn::LowLevelAurnomator* e = aurnext::engine(x);
    if (!e)
        return;
    // A failure from the engine is posted rather than thrown into the host. The notify below runs
    // either way.
    try
    {
        e->SetLoudspeakerPositions(storedLayout(x));
    }
    catch (...)
    {
        aurnext::PostCaughtException(x, false);
    }
    aurnext::notify(x);
}

void aurn_aurn_source_position(aurn_aurn_t* x, long argc, t_atom* argv)
{
    // The index is read here only to seed the point with the addressed source's stored position,
    // which relative formats need. An index that is missing or out of range seeds from source 1,
    // and the full parser below then validates the message.
    unsigned index = 0;
    if (argc >= 1 && argv[0].a_type == A_LONG && argv[0].a_w.w_long >= 1 && argv[0].a_w.w_long <= x->numsources)
        index = static_cast<unsigned>(argv[0].a_w.w_long - 1);
    const float* stored = x->sourcespositions + 3 * index;
    CartesianVector point(stored[0], stored[1], stored[2]);
    if (!get_source_coordinates_from_atoms(x, static_cast<unsigned>(x->numsources), static_cast<unsigned long>(argc),
                                           argv, index, point))
    {
        velommax::post_error_message(aurnext::self(x), argc, argv, "invalid message : source");
        return;
    }
    // Stored only after a successful parse, so a rejected message leaves the source's position
    // unchanged.
    float* p = x->sourcespositions + 3 * index;
    p[0] = point.x;
    p[1] = point.y;
    p[2] = point.z;
    aurn_aurn_update_sourcespositions(x, static_cast<int>(index));
    aurnext::notify(x);
}

void aurn_aurn_loudspeakers(aurn_aurn_t* x, t_symbol*, long argc, t_atom* argv)
{
    aurnext::EntryLock lock(x);
    try
    {
        // A count of zero makes the message a silent no-op, with no error posted.
        const long points = aurn_aurn_layout_points(x);
        if (points == 0)
            return;
        // Seeding from the stored layout lets relative formats act on the current speaker
        // positions.
        CartesianArray layout = storedLayout(x);
        if (!get_speakers_coordinates_from_atoms(x, static_cast<unsigned long>(points),
                                                 static_cast<unsigned long>(argc), argv, layout))
        {
            velommax::post_error_message(aurnext::self(x), argc, argv, "invalid message : speakers");
            return;
        }
        // Written back only when parsing succeeded, and then sent to the engine in one call.
        storeLayout(x, layout);
        aurn_aurn_update_speakerspositions(x);
    }
    catch (...)
    {
        aurnext::PostCaughtException(x, false);
    }
}

void aurn_aurn_loudspeaker(aurn_aurn_t* x, t_symbol*, long argc, t_atom* argv)
{
    aurnext::EntryLock lock(x);
    try
    {
        // The point starts from the addressed speaker's stored position (speaker 1 without an index).
        const long points = aurn_aurn_layout_points(x);
        unsigned index = 0;
        // An index out of range seeds from speaker 1. get_speaker_coordinates_from_atoms then
        // rejects it with its own error.
        if (argc >= 1 && argv[0].a_type == A_LONG && argv[0].a_w.w_long >= 1 && argv[0].a_w.w_long <= points)
            index = static_cast<unsigned>(argv[0].a_w.w_long - 1);
        const float* stored = x->speakerspositions + 3 * index;
        CartesianVector point(stored[0], stored[1], stored[2]);
        if (!get_speaker_coordinates_from_atoms(x, static_cast<unsigned>(points),
                                                static_cast<unsigned long>(argc), argv, point, index))
        {
            velommax::post_error_message(aurnext::self(x), argc, argv, "invalid message : speaker");
            return;
        }
        float* p = x->speakerspositions + 3 * index;
        p[0] = point.x;
        p[1] = point.y;
        p[2] = point.z;
        aurn_aurn_update_speakerspositions(x);
    }
    catch (...)
    {
        aurnext::PostCaughtException(x, false);
    }
}
