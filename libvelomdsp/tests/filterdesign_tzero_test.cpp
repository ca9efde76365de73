// Transmission zeros and gain of one-input one-output state-space systems: worked examples of the
// reduction and of the Householder reflection, and seeded systems against the roots and leading
// coefficient of scipy.signal.ss2tf's numerator.
#include "filterdesign/VelomDspDigitalFilterDesign.h"
#include "FilterDesignTestSupport.h"
#include "filterdesign_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

namespace filterdesign_tzero_test
{

using namespace velomdsp;
using DFD = DigitalFilterDesign;
using filterdesigntest::fromTable;
using filterdesigntest::make;

TEST(FilterDesignTzero, HouseholderReflection)
{
    struct Case
    {
        std::vector<float> x;
        unsigned long pivot;
        bool isZero;
        float beta;
        std::vector<float> u;
    };
    // For x = (3, 4) the norm is 5. Pivot 0 gives u = (3 + 5, 4) = (8, 4) and beta = 1 / (5 * 8) =
    // 1/40. Pivot 1 gives u = (3, 9) and beta = 1/45. A zero or below-tolerance vector returns
    // true and leaves u at its sentinel.
    const std::vector<Case> cases = {
        {{3, 4}, 0, false, 1.0f / 40.0f, {8, 4}},
        {{3, 4}, 1, false, 1.0f / 45.0f, {3, 9}},
        {{0, 0}, 0, true, 0.0f, {7, 7}},
        {{1e-8f, 0}, 1, true, 1e-16f, {7, 7}},
    };
    for (const Case& c : cases)
    {
        Vector<float> u(2);
        // u and beta start at sentinel values, so the checks see which outputs the call writes.
        u[0] = u[1] = 7.0f;
        float beta = -1.0f;
        EXPECT_EQ(DFD::householderTransf(u, beta, c.x.data(), c.x.size(), c.pivot, 1e-6f), c.isZero);
        EXPECT_FLOAT_EQ(beta, c.beta);
        EXPECT_EQ(u[0], c.u[0]);
        EXPECT_EQ(u[1], c.u[1]);
        if (!c.isZero)
        {
            // H x has the single non-zero element -sigma at the pivot.
            Matrix<float> row = make(1, 2, {c.x[0], c.x[1]});
            DFD::helper1(row, 0, 0, 0, 1, beta, u);
            // Here sigma = sqrt(9 + 16) = 5, so the reflected row holds -5 at the pivot and 0 in
            // the other column.
            EXPECT_NEAR(row(0, c.pivot), -5.0f, 1e-5f);
            EXPECT_NEAR(row(0, 1 - c.pivot), 0.0f, 1e-5f);
        }
    }
}

TEST(FilterDesignTzero, WorkedExamples)
{
    struct Case
    {
        const char* name;
        Matrix<float> A, B, C;
        float D;
        std::vector<float> zeros;
        float gain;
    };
    // First order has its zero at A - B C / D = -2 - 1.5 / 2 = -2.75, with gain D. For
    // 1/(s^2+3s+2), D = 0, C B = 0 and C A B = 1, so there are no zeros and the gain is 1. With no
    // input or no output, the gain is D alone.
    const std::vector<Case> cases = {
        {"no input", make(1, 1, {2}), Matrix<float>(1, 0), make(1, 1, {1}), 3.0f, {}, 3.0f},
        {"no output", make(1, 1, {2}), make(1, 1, {1}), Matrix<float>(0, 1), 4.0f, {}, 4.0f},
        {"first order", make(1, 1, {-2}), make(1, 1, {3}), make(1, 1, {0.5f}), 2.0f, {-2.0f - 3.0f * 0.5f / 2.0f},
         2.0f},
        {"zero at one", make(1, 1, {2}), make(1, 1, {1}), make(1, 1, {1}), 1.0f, {1.0f}, 1.0f},
        {"1/(s^2+3s+2)", make(2, 2, {0, 1, -2, -3}), make(2, 1, {0, 1}), make(1, 2, {1, 0}), 0.0f, {}, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Vector<Complex<float>> zeros;
        float gain = 0.0f;
        DFD::tzero(zeros, gain, c.A, c.B, c.C, c.D);
        ASSERT_EQ(zeros.size(), c.zeros.size());
        for (unsigned long i = 0; i < zeros.size(); ++i)
        {
            EXPECT_NEAR(zeros[i].re, c.zeros[i], 1e-5f);
            // Every expected zero in these cases is real.
            EXPECT_EQ(zeros[i].im, 0.0f);
        }
        EXPECT_NEAR(gain, c.gain, 1e-5f);
    }
}

// No result is checked: both calls with a NaN only have to return.
TEST(FilterDesignTzero, NonFiniteInputTerminates)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Vector<Complex<float>> zeros;
    float gain = 0.0f;
    DFD::tzero(zeros, gain, make(2, 2, {nan, 1, -2, -3}), make(2, 1, {0, 1}), make(1, 2, {1, 0}), 0.0f);
    DFD::tzero(zeros, gain, make(2, 2, {0, 1, -2, -3}), make(2, 1, {0, 1}), make(1, 2, {1, 0}), nan);
}

TEST(FilterDesignTzero, MatchesScipy)
{
    for (int t = 0; t < filterdesign_tables::kNumTzeroCases; ++t)
    {
        const auto& c = filterdesign_tables::kTzeroCases[t];
        SCOPED_TRACE("n=" + std::to_string(c.n) + " relative degree " + std::to_string(c.relativeDegree));
        Vector<Complex<float>> zeros;
        float gain = 0.0f;
        DFD::tzero(zeros, gain, fromTable(c.n, c.n, c.A), fromTable(c.n, 1, c.B), fromTable(1, c.n, c.C), c.D);
        ASSERT_EQ(zeros.size(), static_cast<unsigned long>(c.numZeros));
        // The gain is held to 0.1% of scipy's leading coefficient.
        EXPECT_NEAR(gain, c.gain, 1e-3 * std::fabs(c.gain));
        const std::vector<double> distances = filterdesigntest::nearestUnusedDistances(zeros, c.zeroRe, c.zeroIm);
        for (int i = 0; i < c.numZeros; ++i)
        {
            const std::complex<double> expected(c.zeroRe[i], c.zeroIm[i]);
            const double bestDistance = distances[i];
            // The allowed distance grows with the zero's size: 2e-3 at the origin and 0.01 for a
            // zero of modulus 4.
            EXPECT_LE(bestDistance, 2e-3 * (1.0 + std::abs(expected))) << "zero " << expected;
        }
    }
}

} // namespace filterdesign_tzero_test
