/*
 * Checks the HRTF set built from the compiled-in table. It covers the header, the point layout,
 * left/right mirroring, the raw records' delays, their stability and exact values, nearest-point
 * search against a brute-force scan, and the filters' peak gain and rendered ITD against a
 * reference text file. The BuiltInSet fixture shares one Hrtf across its tests, while the
 * BuiltInTable tests read raw records through record(g). Each record is a delay followed by the 25
 * cascade coefficients that a point's left channel copies. Helpers give distances, the root radius
 * of a second-order polynomial and a cascade's frequency response.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnKemar.h"

namespace hrtf_builtin_test
{

using Aurn::Hrtf;
using Aurn::HrtfPoint;
using velomdsp::CartesianVector;

namespace
{
constexpr unsigned kPoints = 710;
// 25 is one gain plus six sections of b1, b2, a1, a2 (the 4n+1 layout with n = 6), per ear.
constexpr unsigned kCoefficients = 25;

double distance(const CartesianVector& a, const CartesianVector& b)
{
    // Differences are taken in double so the float components keep their precision when squared.
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

/// Index of the point nearest to q by scanning every point.
unsigned scanNearest(const Hrtf& set, const CartesianVector& q)
{
    // Starts at point 0 and replaces it only on a strictly smaller distance, so ties keep the
    // lowest index.
    unsigned best = 0;
    for (unsigned i = 1; i < set.GetPoints().size(); ++i)
        if (distance(set.GetPoints()[i].position, q) < distance(set.GetPoints()[best].position, q))
            best = i;
    return best;
}

const float* record(unsigned g)
{
    // Records are consecutive runs of recordLength floats; element 0 is the delay in ms and
    // elements 1 to 25 the cascade, e.g. record(260)[1] is 0.881109.
    return Aurn::Kemar::hrtf_2b_KEMAR_44100 + g * Aurn::Kemar::hrtf_2b_KEMAR_44100_recordLength;
}

/// Largest root magnitude of 1 + a1 z^-1 + a2 z^-2.
double poleRadius(float a1, float a2)
{
    // These are the roots of z^2 + a1 z + a2. With a negative discriminant they form a conjugate
    // pair whose product a2 gives both magnitude sqrt(a2); e.g. a1 = -1.71744, a2 = 0.870072 gives
    // 2.9496 - 3.4803 < 0 and radius about 0.933.
    const double disc = double(a1) * a1 - 4.0 * a2;
    if (disc < 0.0)
        return std::sqrt(double(a2));
    // With real roots the larger magnitude wins, e.g. a1 = -0.500832, a2 = -0.000605 gives roots
    // near 0.502 and -0.0012, so 0.502.
    const double s = std::sqrt(disc);
    return std::max(std::fabs((-a1 + s) / 2.0), std::fabs((-a1 - s) / 2.0));
}

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 44100.0;

/// Response of a cascade in the 4n+1 layout (gain, then b1, b2, a1, a2 per section) at the
/// angle w.
std::complex<double> cascadeResponse(const float* c, double w)
{
    // z1 is e^-jw, that is z^-1 on the unit circle; callers pass w from 0 (DC) to pi (Nyquist).
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    // c[0] is the overall gain; section s then multiplies in its numerator over its denominator,
    // with b1, b2, a1, a2 at offsets 1 to 4 past 4s.
    std::complex<double> h = c[0];
    for (unsigned s = 0; s < 6; ++s)
        h *= (1.0 + double(c[1 + 4 * s]) * z1 + double(c[2 + 4 * s]) * z2) /
             (1.0 + double(c[3 + 4 * s]) * z1 + double(c[4 + 4 * s]) * z2);
    return h;
}

/// Per record of the built-in table, the equalised measurement's peak gain (dB, DC to Nyquist) and
/// the measured ITD (ms), as tools/make_kemar_table.py writes them.
struct Measured
{
    double peakDb;
    double itd;
};

std::vector<Measured> measuredReference()
{
    // The path is fixed at build time from the source directory; a missing file reads as no lines
    // and yields an empty vector.
    std::ifstream file(std::string(VELOM_SOURCE_DIR) + "/libaurn/tests/data/kemar_reference.txt");
    std::vector<Measured> rows;
    std::string line;
    while (std::getline(file, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        // The classic locale makes the decimal point '.' whatever the global locale is.
        fields.imbue(std::locale::classic());
        unsigned index = 0;
        Measured m{};
        // Rows must carry index, peak dB and ITD with indices 0, 1, 2 and so on in order; any
        // malformed or out-of-order row discards the whole table, which the callers' size check
        // reports.
        if (!(fields >> index >> m.peakDb >> m.itd) || index != rows.size())
            return {};
        rows.push_back(m);
    }
    return rows;
}

} // namespace

class BuiltInSet : public ::testing::Test
{
protected:
    // One default-built Hrtf holding the built-in table serves every test of the suite and is
    // freed after the last one.
    static void SetUpTestSuite() { set = new Hrtf(); }
    static void TearDownTestSuite()
    {
        delete set;
        set = nullptr;
    }
    static Hrtf* set;
};
Hrtf* BuiltInSet::set = nullptr;

TEST_F(BuiltInSet, HeaderAndCounts)
{
    const Aurn::HrtfHeaderInfos& h = set->GetHrtfHeaderInfos();
    // The built-in set has no file name; its header texts and counts are fixed by the table.
    EXPECT_TRUE(h.fileName.IsEmpty());
    EXPECT_EQ(h.owner.Str(), "MIT");
    EXPECT_EQ(h.subject.Str(), "KEMAR");
    EXPECT_EQ(h.copyright.Str(), "MIT");
    EXPECT_EQ(h.originalMeasurementSet.Str(), "unknown");
    EXPECT_EQ(h.interpolationSet.Str(), "none");
    EXPECT_EQ(h.symmetrization.Str(), "unknown");
    EXPECT_EQ(h.spatialInterpolation.Str(), "unknown");
    EXPECT_EQ(h.architecture, Aurn::Hrtfs::Binaural);
    EXPECT_EQ(h.filterType, Aurn::Hrtfs::BiquadCells);
    EXPECT_EQ(h.numChannels, 2u);
    EXPECT_EQ(h.samplingRate, 44100u);
    EXPECT_EQ(h.numCoefficients, kCoefficients);
    EXPECT_EQ(set->GetNumPoints(), kPoints);
    ASSERT_EQ(set->GetPoints().size(), kPoints);
    // Each point sits in the slot of its own index and holds both ears' 25 coefficients back to
    // back, left first.
    for (unsigned g = 0; g < kPoints; ++g)
    {
        const HrtfPoint& p = set->GetPoints()[g];
        ASSERT_EQ(p.index, g);
        ASSERT_EQ(p.numCoefficients, kCoefficients);
        ASSERT_EQ(p.numChannels, 2u);
        ASSERT_EQ(p.coefficients.size(), 2u * kCoefficients);
    }
    velomdsp::CartesianArray positions;
    set->GetPointsPositions(positions);
    ASSERT_EQ(positions.Size(), kPoints);
    for (unsigned g = 0; g < kPoints; ++g)
    {
        EXPECT_EQ(positions[g], set->GetPoints()[g].position);
        // Every position lies on the unit sphere.
        EXPECT_NEAR(distance(positions[g], CartesianVector()), 1.0, 1e-6);
    }
}

TEST_F(BuiltInSet, TellingPoints)
{
    struct Case
    {
        unsigned index;
        CartesianVector position;
        unsigned mirror;
        float itd;
    };
    // Each case gives a point index, its expected position, the index of the point nearest its
    // mirror (x negated) and its ITD in ms; NaN skips the ITD check.
    const Case cases[] = {
        {260, {0.0f, 1.0f, 0.0f}, 260, 0.0f},
        {314, {1.0f, 0.0f, 0.0f}, 278, 0.683088f},
        {278, {-1.0f, 0.0f, 0.0f}, 314, -0.683088f},
        {0, {0.0f, 0.766044f, -0.642788f}, 0, 0.0f},
        {296, {0.0f, -1.0f, 0.0f}, 296, 0.0f},
        {709, {0.0f, 0.0f, 1.0f}, 709, 0.0f},
        {708, {0.0868f, 0.1504f, 0.9848f}, 698, std::numeric_limits<float>::quiet_NaN()},
        {592, {0.0f, 0.642788f, 0.766044f}, 592, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        const HrtfPoint& p = set->GetPoints()[c.index];
        EXPECT_NEAR(p.position.x, c.position.x, 1e-4);
        EXPECT_NEAR(p.position.y, c.position.y, 1e-4);
        EXPECT_NEAR(p.position.z, c.position.z, 1e-4);
        // Mirroring negates x only, so points with x = 0 are their own mirror.
        EXPECT_EQ(scanNearest(*set, CartesianVector(-p.position.x, p.position.y, p.position.z)), c.mirror);
        if (!std::isnan(c.itd))
        {
            EXPECT_NEAR(p.itd, c.itd, 1e-6);
        }
        // A self-mirrored point must have equal left and right channels, since its right channel
        // is the mirror's left.
        if (c.mirror == c.index)
        {
            for (unsigned j = 0; j < kCoefficients; ++j)
                EXPECT_EQ(p.coefficients[j], p.coefficients[kCoefficients + j]) << j;
        }
    }
    // point 260 carries its record unchanged, in both ears
    const HrtfPoint& front = set->GetPoints()[260];
    EXPECT_FLOAT_EQ(front.coefficients[0], 0.881109f);
    EXPECT_FLOAT_EQ(front.coefficients[24], 0.898456f);
    // in the 45-point ring (592 .. 636) only the first point is its own mirror
    for (unsigned g = 593; g < 637; ++g)
        EXPECT_NE(scanNearest(*set, CartesianVector(-set->GetPoints()[g].position.x, set->GetPoints()[g].position.y,
                                                    set->GetPoints()[g].position.z)),
                  g);
}

TEST_F(BuiltInSet, EveryPointMirrorsItsPartner)
{
    // For every point, its mirror must exist within 1e-5 and its right channel must equal the
    // mirror's left channel. Its left channel must equal its own record past the delay, and its
    // ITD must be the mirror's ITD negated.
    for (unsigned g = 0; g < kPoints; ++g)
    {
        const HrtfPoint& p = set->GetPoints()[g];
        const unsigned m = scanNearest(*set, CartesianVector(-p.position.x, p.position.y, p.position.z));
        const HrtfPoint& q = set->GetPoints()[m];
        ASSERT_LT(distance(q.position, CartesianVector(-p.position.x, p.position.y, p.position.z)), 1e-5) << g;
        for (unsigned j = 0; j < kCoefficients; ++j)
        {
            ASSERT_EQ(p.coefficients[kCoefficients + j], q.coefficients[j]) << g << " " << j;
            ASSERT_EQ(p.coefficients[j], record(g)[j + 1]) << g << " " << j;
        }
        ASSERT_EQ(p.itd, -q.itd) << g;
    }
}

TEST(BuiltInTable, DelaysStabilityAndSplices)
{
    const Hrtf set;
    for (unsigned g = 0; g < kPoints; ++g)
    {
        // record[0] is the delay. Since a point's delay and its mirror's delay sum to 2.0, a
        // self-mirrored point has a delay of exactly 1.0, as checked below for 260, 296 and 709.
        const float delay = record(g)[0];
        EXPECT_GE(delay, 0.638f) << g;
        EXPECT_LE(delay, 1.362f) << g;
        const HrtfPoint& p = set.GetPoints()[g];
        const unsigned m = scanNearest(set, CartesianVector(-p.position.x, p.position.y, p.position.z));
        EXPECT_NEAR(double(delay) + record(m)[0], 2.0, 1e-6) << g;
        for (unsigned s = 0; s < 6; ++s)
            EXPECT_LE(poleRadius(record(g)[4 + 4 * s], record(g)[5 + 4 * s]), 0.99) << g << " section " << s;
    }
    for (unsigned g : {260u, 296u, 709u})
        EXPECT_EQ(record(g)[0], 1.0f) << g;

    // Record 260 in full: delay 1, gain 0.881109, then six sections.
    const float r260[26] = {1,         0.881109f,  -0.760996f, 0.854612f,  -0.500832f, -0.000605f, 0.74246f,
                            0.403935f, 0.671141f,  0.694576f,  -1.71744f,  0.870072f,  -1.60933f,  0.792904f,
                            0.023922f, 0.760937f,  -0.069385f, 0.794253f,  -1.85054f,  0.894213f,  -1.80282f,
                            0.867075f, -1.53623f,  0.915451f,  -1.52605f,  0.898456f};
    for (unsigned i = 0; i < 26; ++i)
        EXPECT_EQ(record(260)[i], r260[i]) << i;
    char text[32];
    // The delay of 314 is compared as six-significant-digit text. With 278's 0.658456 it sums to
    // about 2.0, and 1.34154 - 0.658456 is about the 0.683 ms ITD that TellingPoints expects for
    // 314.
    std::snprintf(text, sizeof text, "%.6g", double(record(314)[0]));
    EXPECT_STREQ(text, "1.34154");
    EXPECT_EQ(record(314)[1], 0.155762f);
    EXPECT_EQ(record(278)[0], 0.658456f);
}

TEST_F(BuiltInSet, NearestPointMatchesALinearScan)
{
    // A fixed seed keeps the 2000 queries reproducible; normally distributed components give
    // directions spread over the sphere.
    std::mt19937 random(20240611u);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_real_distribution<float> scale(0.05f, 20.0f);
    std::vector<CartesianVector> queries;
    for (int i = 0; i < 2000; ++i)
    {
        CartesianVector v(normal(random), normal(random), normal(random));
        const float n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        // Even queries lie on the unit sphere and odd ones at radius 0.05 to 20, so the search
        // also meets points off the sphere.
        const float k = (i % 2 == 0) ? 1.0f / n : scale(random) / n;
        queries.emplace_back(v.x * k, v.y * k, v.z * k);
    }
    const auto& points = set->GetPoints();
    for (unsigned g = 0; g < kPoints; ++g)
    {
        queries.push_back(points[g].position);
        // midpoint towards the nearest other point: the tie may go either way
        unsigned other = g == 0 ? 1 : 0;
        for (unsigned h = 0; h < kPoints; ++h)
            if (h != g && distance(points[h].position, points[g].position) <
                              distance(points[other].position, points[g].position))
                other = h;
        const CartesianVector a = points[g].position, b = points[other].position;
        queries.emplace_back((a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2);
    }
    for (const CartesianVector& q : queries)
    {
        const HrtfPoint& found = set->GetNearestHrtfPoint(q);
        ASSERT_LT(found.index, kPoints);
        // The returned reference must be the stored element itself.
        ASSERT_EQ(&found, &points[found.index]);
        const double best = distance(points[scanNearest(*set, q)].position, q);
        // Compared by distance, not index, since the scan keeps the lowest index on ties.
        ASSERT_LE(distance(found.position, q), best + 1e-6) << q.x << " " << q.y << " " << q.z;
    }
    for (unsigned g = 0; g < kPoints; ++g)
        EXPECT_EQ(set->GetNearestHrtfPoint(points[g].position).index, g);
}

TEST_F(BuiltInSet, DegenerateQueriesGiveAPointOfTheSet)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Origin, all-NaN, partly NaN and infinite queries must still return a stored point with its
    // full coefficient vector.
    for (const CartesianVector& q : {CartesianVector(), CartesianVector(nan, nan, nan), CartesianVector(nan, 1, 0),
                                     CartesianVector(inf, 0, 0)})
    {
        const HrtfPoint& p = set->GetNearestHrtfPoint(q);
        EXPECT_LT(p.index, kPoints);
        EXPECT_EQ(p.coefficients.size(), 2u * kCoefficients);
    }
}

namespace
{
// HrtfData with nothing loaded, so the search tree gets built over zero points.
class EmptySet : public Aurn::HrtfData
{
public:
    void LoadFromFile(const velomdsp::File&) override {}
    void build() { buildKdTree(); }
};
} // namespace

TEST(EmptySet, SearchGivesTheSharedEmptyPoint)
{
    EmptySet set;
    set.build();
    for (const CartesianVector& q : {CartesianVector(), CartesianVector(0, 1, 0)})
    {
        const HrtfPoint& p = set.GetNearestHrtfPoint(q);
        // With no points the search returns the shared empty point: zero position and counts, no
        // coefficients, and index 4294967295, the largest 32-bit unsigned value.
        EXPECT_EQ(&p, &Aurn::HrtfData::GetEmptyPoint());
        EXPECT_EQ(p.position, CartesianVector());
        EXPECT_EQ(p.itd, 0.0f);
        EXPECT_EQ(p.numCoefficients, 0u);
        EXPECT_EQ(p.numChannels, 0u);
        EXPECT_TRUE(p.coefficients.empty());
        EXPECT_EQ(p.index, 4294967295u);
    }
    EXPECT_EQ(set.GetNumPoints(), 0u);
}

TEST(BuiltInTable, FiltersStayWithin3dBOfTheMeasuredPeakUpToNyquist)
{
    const std::vector<Measured> measured = measuredReference();
    ASSERT_EQ(measured.size(), kPoints) << "libaurn/tests/data/kemar_reference.txt";
    // k = 0 to 8192 maps onto 0 to pi, giving 8193 frequencies from DC to Nyquist inclusive.
    constexpr unsigned grid = 8192;
    for (unsigned g = 0; g < kPoints; ++g)
    {
        double peak = 0.0;
        for (unsigned k = 0; k <= grid; ++k)
            peak = std::max(peak, std::abs(cascadeResponse(record(g) + 1, kPi * k / grid)));
        // The peak in dB may exceed the measured peak by at most 3 dB.
        EXPECT_LE(20.0 * std::log10(peak), measured[g].peakDb + 3.0) << "record " << g;
        // minimum phase: every zero inside the unit circle
        for (unsigned s = 0; s < 6; ++s)
            EXPECT_LT(poleRadius(record(g)[2 + 4 * s], record(g)[3 + 4 * s]), 1.0) << g << " section " << s;
    }
}

TEST_F(BuiltInSet, RenderedPairsHaveTheMeasuredItd)
{
    // Each ear rendered as the panner does: its delay, then its cascade. The ITD is the lag of the
    // peak of the two ears' cross-correlation below 1.5 kHz (both ears through a 4th-order
    // Butterworth low pass run forwards and backwards), evaluated from the spectra at any lag.
    const std::vector<Measured> measured = measuredReference();
    ASSERT_EQ(measured.size(), kPoints) << "libaurn/tests/data/kemar_reference.txt";
    // Bins are multiples of 44100/2048, about 21.5 Hz, up to 4 kHz: k = 0 to 185, so 186
    // frequencies.
    constexpr unsigned size = 2048;
    constexpr double cutoff = 1500.0, band = 4000.0;
    std::vector<double> freqs, weights;
    for (unsigned k = 0; k * kRate / size <= band; ++k)
    {
        const double f = k * kRate / size;
        // A bilinear-warped 4th-order Butterworth has |H|^2 = 1/(1 + ratio^8). Forward-backward
        // filtering gives each ear |H|^2, so the cross-spectrum weight is its square; at 1500 Hz
        // the ratio is 1, squared is 0.5 and the weight 0.25.
        const double ratio = std::tan(kPi * f / kRate) / std::tan(kPi * cutoff / kRate);
        const double squared = 1.0 / (1.0 + std::pow(ratio, 8.0));
        freqs.push_back(f);
        weights.push_back(squared * squared);
    }
    std::vector<std::complex<double>> cross(freqs.size());
    // Evaluates the inverse transform of the weighted cross-spectrum at any lag in ms, so the peak
    // need not fall on a whole sample.
    const auto correlation = [&](double lagMs) {
        double sum = 0.0;
        for (std::size_t k = 0; k < freqs.size(); ++k)
            sum += (cross[k] * std::polar(1.0, 2.0 * kPi * freqs[k] * lagMs * 1e-3)).real();
        return sum;
    };
    double worst = 0.0;
    unsigned worstPoint = 0;
    for (unsigned g = 0; g < kPoints; ++g)
    {
        if (g == 260 || g == 314 || g == 278)
            continue;  // fixed values
        const HrtfPoint& p = set->GetPoints()[g];
        // Delays are in ms, and the right delay is the left delay minus the ITD.
        const double leftDelay = record(g)[0], rightDelay = double(record(g)[0]) - p.itd;
        for (std::size_t k = 0; k < freqs.size(); ++k)
        {
            const double w = 2.0 * kPi * freqs[k] / kRate;
            const std::complex<double> left =
                cascadeResponse(p.coefficients.data(), w) * std::polar(1.0, -w * kRate * leftDelay * 1e-3);
            const std::complex<double> right = cascadeResponse(p.coefficients.data() + kCoefficients, w) *
                                               std::polar(1.0, -w * kRate * rightDelay * 1e-3);
            // L times conj(R) makes a pure delay pair peak at lag = left delay - right delay,
            // which is the ITD.
            cross[k] = left * std::conj(right) * weights[k];
        }
        double best = 0.0, bestValue = -std::numeric_limits<double>::infinity();
        // A coarse scan of 301 lags from -1.5 to 1.5 ms in 0.01 ms steps brackets the peak.
        for (double lag = -1.5; lag <= 1.5; lag += 0.01)
            if (const double c = correlation(lag); c > bestValue)
            {
                best = lag;
                bestValue = c;
            }
        double lo = best - 0.01, hi = best + 0.01;
        // A ternary search within 0.01 ms of the coarse peak, assuming a single maximum there,
        // narrows the lag to 1e-5 ms.
        while (hi - lo > 1e-5)
        {
            const double a = lo + (hi - lo) / 3.0, b = hi - (hi - lo) / 3.0;
            if (correlation(a) < correlation(b))
                lo = a;
            else
                hi = b;
        }
        const double error = std::fabs((lo + hi) / 2.0 - measured[g].itd);
        // The tolerance is 0.020 ms, i.e. 20 microseconds.
        EXPECT_LT(error, 0.020) << "record " << g << ": rendered " << (lo + hi) / 2.0 << " ms, measured "
                                << measured[g].itd << " ms";
        if (error > worst)
        {
            worst = error;
            worstPoint = g;
        }
    }
    // The worst error is printed in microseconds.
    std::printf("largest ITD error of the rendered pairs: %.2f us (record %u)\n", worst * 1000.0, worstPoint);
}

} // namespace hrtf_builtin_test
