/*
 * Computes real spherical harmonic gain vectors for a direction, either by direct evaluation on
 * each call or by reading lookup tables sampled on a one-degree azimuth/elevation grid. Each
 * HoaLookupTable holds one component over the grid, and HoaLookupTables holds one table per ACN
 * component index. Acquire shares HoaLookupTables instances through a mutex-guarded registry of
 * weak pointers keyed by order, dimension and normalization. HoaEncodingVector uses the tables in
 * Fast mode when it holds them and otherwise evaluates directly, first replacing any non-finite
 * position with a default vector.
 */
#include "sphericalharmonics/VelomDspHoaEncodingVector.h"

#include <cmath>
#include <mutex>
#include <tuple>

#include "geometry/VelomDspSphericalVector.h"
#include "sphericalharmonics/VelomDspLegendre.h"

namespace velomdsp
{

namespace
{
bool isFinite(const CartesianVector& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

unsigned clampIndex(float value, unsigned largest)
{
    // The negated comparison also sends NaN to 0, as well as negatives such as -0.4.
    if (!(value >= 0.0f))
        return 0;
    if (value >= static_cast<float>(largest))
        return largest;
    return static_cast<unsigned>(value);
}
} // namespace

HoaLookupTable::HoaLookupTable(unsigned order_, int degree_, SphericalHarmonic::Normalization normalization_)
    : order(order_), degree(degree_), normalization(normalization_)
{
    // The order 0, degree 0 harmonic is constant over the sphere, so one element is enough, and
    // build evaluates it once at a default vector.
    if (order == 0 && degree == 0)
        table.Resize(1, 1);
    else
        table.Resize(NumRows, NumColumns);
    build();
}

void HoaLookupTable::build()
{
    if (table.numElements == 1)
    {
        table.data[0] =
            RealSphericalHarmonic::RealSphericalHarmonics<float>(order, degree, CartesianVector(), normalization);
        return;
    }
    // Row r holds elevation r - 90 degrees and column c holds azimuth c degrees, at unit distance;
    // for example, row 90, column 0 is elevation 0, azimuth 0.
    for (unsigned r = 0; r < NumRows; ++r)
        for (unsigned c = 0; c < NumColumns; ++c)
            table.data[r * NumColumns + c] = RealSphericalHarmonic::RealSphericalHarmonics<float>(
                order, degree, Aed2Cartesian(static_cast<float>(c), static_cast<float>(r) - 90.0f, 1.0f),
                normalization);
}

void HoaLookupTable::SetNormalization(SphericalHarmonic::Normalization normalization_)
{
    if (normalization_ == normalization)
        return;
    normalization = normalization_;
    build();
}

void HoaLookupTable::GetIndexFromPosition(unsigned& row, unsigned& column, const CartesianVector& p)
{
    if (!isFinite(p))
    {
        // Non-finite positions read the cell for elevation 0, azimuth 90.
        row = 90;
        column = 90;
        return;
    }
    const float phi = std::atan2(p.y, p.x) * Angles::RadiansToDegrees;
    // Azimuth is 90 minus the atan2 angle, wrapped to [0, 360). fmod keeps the sign, so +x gives
    // 90, +y gives 0, and -x gives fmod(-90) = -90, which becomes 270.
    float azimuth = std::fmod(90.0f - phi, 360.0f);
    if (azimuth < 0.0f)
        azimuth += 360.0f;
    const float distance = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    const float elevation = Angles::ElevationOf(p.z, distance) * Angles::RadiansToDegrees;
    // A rounded value at or past the last index clamps to it rather than wrapping; for example,
    // 359.7 rounds to 360 and does not become column 0.
    column = clampIndex(std::nearbyint(azimuth), NumColumns - 1);
    row = clampIndex(std::nearbyint(elevation) + 90.0f, NumRows - 1);
}

HoaLookupTables::HoaLookupTables(unsigned order_, unsigned dimension_, SphericalHarmonic::Normalization normalization)
    : order(order_), dimension(dimension_)
{
    const unsigned count = SphericalHarmonic::OrderToNumberOfComponents(order, dimension);
    ResizeVector(tables, count);
    try
    {
        for (unsigned i = 0; i < count; ++i)
        {
            unsigned n = 0;
            int m = 0;
            SphericalHarmonic::GetOrderAndDegreeFromIndex(n, m, i, dimension, SphericalHarmonic::ACN);
            tables[i] = new HoaLookupTable(n, m, normalization);
        }
    }
    catch (...)
    {
        // If any construction throws, the partly filled vector goes through the same call the
        // destructor uses before the exception is rethrown.
        tables.ResizeAndDelete(0);
        throw;
    }
}

HoaLookupTables::~HoaLookupTables()
{
    tables.ResizeAndDelete(0);
}

namespace
{
using TableKey = std::tuple<unsigned, unsigned, int>;

struct TableRegistry
{
    std::mutex mutex;
    std::map<TableKey, std::weak_ptr<const HoaLookupTables>> sets;
};

TableRegistry& registry()
{
    static TableRegistry* r = new TableRegistry; // outlives every static user
    return *r;
}
} // namespace

std::shared_ptr<const HoaLookupTables> HoaLookupTables::Acquire(unsigned order, unsigned dimension,
                                                                SphericalHarmonic::Normalization normalization)
{
    TableRegistry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    // Forget the sets whose last user has gone.
    for (auto it = r.sets.begin(); it != r.sets.end();)
        it = it->second.expired() ? r.sets.erase(it) : std::next(it);
    const TableKey key(order, dimension, static_cast<int>(normalization));
    // lock() is still needed after pruning, because owners release their sets without taking the
    // registry mutex.
    if (auto found = r.sets.find(key); found != r.sets.end())
        if (auto live = found->second.lock())
            return live;
    // The tables are built while the lock is held, so concurrent callers asking for the same key
    // wait instead of building a second copy.
    auto made = std::make_shared<const HoaLookupTables>(order, dimension, normalization);
    r.sets[key] = made;
    return made;
}

unsigned long HoaLookupTables::NumLiveSets()
{
    TableRegistry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    // Expired entries not yet pruned are still in the map but are not counted.
    unsigned long live = 0;
    for (const auto& entry : r.sets)
        live += entry.second.expired() ? 0 : 1;
    return live;
}

template <typename T>
void HoaLookupTables::read(Vector<T>& gains, const CartesianVector& position) const
{
    ResizeVector(gains, tables.size());
    unsigned row = 0, column = 0;
    // Every component is read from the same grid cell.
    HoaLookupTable::GetIndexFromPosition(row, column, position);
    for (unsigned long i = 0; i < tables.size(); ++i)
        gains[i] = static_cast<T>(tables[i]->GetValue(row, column));
}

void HoaLookupTables::GetRealSphericalHarmonics(Vector<float>& gains, const CartesianVector& position) const
{
    read(gains, position);
}

void HoaLookupTables::GetRealSphericalHarmonics(Vector<double>& gains, const CartesianVector& position) const
{
    read(gains, position);
}

HoaEncodingVector::HoaEncodingVector(unsigned order_, unsigned dimension_,
                                     SphericalHarmonic::Normalization normalization_, Mode mode_)
    : order(order_), dimension(dimension_), normalization(normalization_), mode(mode_)
{
    // Precise mode acquires nothing, so tables stays null until Fast mode is set.
    if (mode == Fast)
        ensureTables();
}

HoaEncodingVector::~HoaEncodingVector() = default;

void HoaEncodingVector::ensureTables()
{
    tables = HoaLookupTables::Acquire(order, dimension, normalization);
}

void HoaEncodingVector::SetMode(Mode mode_)
{
    mode = mode_;
    // Switching to Precise keeps any tables already held.
    if (mode == Fast)
        ensureTables();
}

void HoaEncodingVector::SetMode(const String& name)
{
    const auto& map = modeMap();
    const auto found = map.find(name);
    // Names outside the map fall back to Precise; the map accepts only the lowercase and
    // capitalized spellings.
    SetMode(found == map.end() ? Precise : found->second);
}

void HoaEncodingVector::SetNormalization(SphericalHarmonic::Normalization normalization_)
{
    if (normalization_ == normalization)
        return;
    normalization = normalization_;
    // Held tables are re-acquired under the new key so they never carry the old normalization; the
    // old set is freed once its last holder lets go.
    if (tables != nullptr)
        ensureTables();
}

String HoaEncodingVector::GetModeName(const Mode& mode)
{
    return mode == Fast ? String("fast") : String("precise");
}

String HoaEncodingVector::GetDefaultMode()
{
    return GetModeName(DefaultMode);
}

void HoaEncodingVector::GetListOfMode(StringArray& names)
{
    names.Resize(2);
    names[0] = GetModeName(Precise);
    names[1] = GetModeName(Fast);
}

String HoaEncodingVector::GetListOfMode(const String& separator)
{
    StringArray names;
    GetListOfMode(names);
    return StringArray::Flatten(names, separator);
}

const std::map<String, HoaEncodingVector::Mode>& HoaEncodingVector::modeMap()
{
    static const std::map<String, Mode> map = {
        {String("precise"), Precise}, {String("Precise"), Precise}, {String("fast"), Fast}, {String("Fast"), Fast}};
    return map;
}

template <typename T>
void HoaEncodingVector::GetRealSphericalHarmonics(Vector<T>& gains, const CartesianVector& given)
{
    // Both paths get the substituted position.
    const CartesianVector position = isFinite(given) ? given : CartesianVector();
    if (mode == Fast && tables != nullptr)
    {
        tables->GetRealSphericalHarmonics(gains, position);
        return;
    }
    if (dimension == 2)
    {
        // In 2D there are 2 x order + 1 components; for example, order 3 gives 7.
        const unsigned count = 2 * order + 1;
        ResizeVector(gains, count);
        for (unsigned i = 0; i < count; ++i)
        {
            unsigned n = 0;
            int m = 0;
            SphericalHarmonic::GetOrderAndDegreeFromIndex(n, m, i, 2, SphericalHarmonic::ACN);
            gains[i] = RealSphericalHarmonic::RealSphericalHarmonics<T>(n, m, position, normalization);
        }
    }
    else if (dimension == 3)
    {
        // In 3D all components are computed together from the direction angles, writing into a
        // per-instance scratch buffer for each type, so calls on one instance share that state.
        float theta, phi;
        RealSphericalHarmonic::GetDirection(position, theta, phi);
        if constexpr (std::is_same_v<T, float>)
            RealSphericalHarmonic::RealSphericalHarmonics<float>(gains, scratchFloat, order, theta, phi, normalization);
        else
            RealSphericalHarmonic::RealSphericalHarmonics<double>(gains, scratchDouble, order, theta, phi,
                                                                  normalization);
    }
}

// The template is defined in this file, so only these two types can be linked against.
template void HoaEncodingVector::GetRealSphericalHarmonics<float>(Vector<float>&, const CartesianVector&);
template void HoaEncodingVector::GetRealSphericalHarmonics<double>(Vector<double>&, const CartesianVector&);

} // namespace velomdsp
