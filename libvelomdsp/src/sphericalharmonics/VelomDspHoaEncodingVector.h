#pragma once

#include <map>
#include <memory>

#include "geometry/VelomDspCartesianVector.h"
#include "math/VelomDspMatrix.h"
#include "sphericalharmonics/VelomDspSphericalHarmonic.h"

namespace velomdsp
{

/// The real harmonic of one channel on a one-degree grid: row r is elevation r - 90 degrees,
/// column c navigational azimuth c degrees (0 front, 90 right; column 360 repeats column 0).
/// The channel (0, 0) is constant and keeps a 1 by 1 table.
class HoaLookupTable
{
public:
    HoaLookupTable(unsigned order, int degree, SphericalHarmonic::Normalization normalization);

    /// Refills the table with its current normalisation.
    void build();
    /// Changes the normalisation and rebuilds when it differs.
    void SetNormalization(SphericalHarmonic::Normalization normalization);
    SphericalHarmonic::Normalization GetNormalization() const { return normalization; }

    float GetValue(unsigned row, unsigned column) const
    {
        return table.numElements == 1 ? table.data[0] : table.data[row * table.numColumns + column];
    }

    /// The cell of a direction: the navigational azimuth wrapped into [0, 360) and the elevation,
    /// both rounded to whole degrees (ties to even); the elevation plus 90 is the row. The origin
    /// and positions with a coordinate that is not finite read row 90, column 90 (the right).
    static void GetIndexFromPosition(unsigned& row, unsigned& column, const CartesianVector& position);

    static constexpr unsigned NumRows = 181;
    static constexpr unsigned NumColumns = 361;

private:
    unsigned order;
    int degree;
    SphericalHarmonic::Normalization normalization;
    Matrix<float> table;
};

/// One table per channel (ACN order in 3-D, (0,0), (1,-1), (1,1), ... in 2-D).
///
/// A set takes about 255 KB per channel and every encoder in fast mode needs one, so the sets are
/// shared: Acquire hands out the one immutable set of an (order, dimension, normalisation), built
/// by the first caller under a lock that only the message thread takes, and the set is freed with
/// its last user.
class HoaLookupTables
{
public:
    HoaLookupTables(unsigned order, unsigned dimension, SphericalHarmonic::Normalization normalization);
    ~HoaLookupTables();
    HoaLookupTables(const HoaLookupTables&) = delete;
    HoaLookupTables& operator=(const HoaLookupTables&) = delete;

    /// The shared set of these parameters, built when no user holds it.
    static std::shared_ptr<const HoaLookupTables> Acquire(unsigned order, unsigned dimension,
                                                          SphericalHarmonic::Normalization normalization);
    /// How many sets are alive (for tests).
    static unsigned long NumLiveSets();

    /// One gain per channel, read at the cell of the position.
    void GetRealSphericalHarmonics(Vector<float>& gains, const CartesianVector& position) const;
    void GetRealSphericalHarmonics(Vector<double>& gains, const CartesianVector& position) const;

private:
    template <typename T>
    void read(Vector<T>& gains, const CartesianVector& position) const;

    unsigned order;
    unsigned dimension;
    Vector<HoaLookupTable*> tables;
};

/// The Ambisonics encoding gains of a direction: one real harmonic per channel, for a fixed order,
/// dimension (2 or 3) and normalisation, either evaluated at every call (precise) or read from
/// one-degree tables built once (fast: at most half a degree off, single precision).
/// Not safe to read gains while another thread changes the mode or the normalisation.
class HoaEncodingVector
{
public:
    enum Mode : int
    {
        Precise = 0,
        Fast = 1
    };
    static constexpr Mode DefaultMode = Precise;

    HoaEncodingVector(unsigned order, unsigned dimension, SphericalHarmonic::Normalization normalization,
                      Mode mode = DefaultMode);
    ~HoaEncodingVector();
    HoaEncodingVector(const HoaEncodingVector&) = delete;
    HoaEncodingVector& operator=(const HoaEncodingVector&) = delete;

    /// Fast mode takes the shared tables of the order, dimension and normalisation; precise keeps
    /// those it holds.
    void SetMode(Mode mode);
    /// "precise"/"Precise" or "fast"/"Fast"; any other name selects precise.
    void SetMode(const String& name);
    Mode GetMode() const { return mode; }
    /// Tables held for another normalisation are exchanged for those of the new one, in either
    /// mode. Not checked against the dimension.
    void SetNormalization(SphericalHarmonic::Normalization normalization);
    SphericalHarmonic::Normalization GetNormalization() const { return normalization; }
    unsigned GetOrder() const { return order; }
    unsigned GetDimension() const { return dimension; }

    /// "fast" for Fast, "precise" for any other value.
    static String GetModeName(const Mode& mode);
    static String GetDefaultMode();
    static void GetListOfMode(StringArray& names);
    static String GetListOfMode(const String& separator);
    /// The mode names, complete before the first lookup returns.
    static const std::map<String, Mode>& modeMap();

    /// The gains of the position's direction, one per channel; another dimension than 2 or 3
    /// leaves the list untouched. A position with a coordinate that is not finite is encoded as
    /// the direction of the origin (the right).
    template <typename T>
    void GetRealSphericalHarmonics(Vector<T>& gains, const CartesianVector& position);

private:
    void ensureTables();

    unsigned order;
    unsigned dimension;
    SphericalHarmonic::Normalization normalization;
    Mode mode;
    std::shared_ptr<const HoaLookupTables> tables;
    Vector<Complex<float>> scratchFloat;
    Vector<Complex<double>> scratchDouble;
};

} // namespace velomdsp
