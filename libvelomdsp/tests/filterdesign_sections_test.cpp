// Conjugate pairing, transfer-function expansion, the state-space prototype with its transforms,
// and the conversion of zeros, poles and gain into second-order sections.
#include "filterdesign/VelomDspConjugatePairs.h"
#include "filterdesign/VelomDspDigitalFilterDesign.h"
#include "filterdesign_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

using namespace velomdsp;
using DFD = DigitalFilterDesign;
using C = Complex<float>;

namespace
{
Vector<C> list(std::initializer_list<C> values)
{
    Vector<C> v;
    for (const C& x : values)
        v.PushBack(x);
    return v;
}

Matrix<float> make(unsigned long rows, unsigned long cols, std::initializer_list<float> values)
{
    Matrix<float> M(rows, cols);
    unsigned long i = 0;
    for (float v : values)
        M.data[i++] = v;
    return M;
}

void expectMatrix(const Matrix<float>& M, unsigned long rows, unsigned long cols, std::initializer_list<float> values,
                  float tolerance)
{
    ASSERT_EQ(M.numRows, rows);
    ASSERT_EQ(M.numColumns, cols);
    unsigned long i = 0;
    for (float v : values)
    {
        EXPECT_NEAR(M.data[i], v, tolerance) << "element " << i;
        ++i;
    }
}
} // namespace

TEST(FilterDesignPairing, Cases)
{
    const float a = 0.25f;
    struct Case
    {
        const char* name;
        Vector<C> input;
        float tol;
        bool ok;
        Vector<C> expected;  // the input itself when the pairing fails
    };
    const std::vector<Case> cases = {
        {"two pairs", list({{-0.38f, 0.92f}, {-0.92f, -0.38f}, {-0.92f, 0.38f}, {-0.38f, -0.92f}}), 1.1920929e-4f, true,
         list({{-0.92f, -0.38f}, {-0.92f, 0.38f}, {-0.38f, -0.92f}, {-0.38f, 0.92f}})},
        {"one real part", list({{a, 3}, {a, -1}, {a, 1}, {a, -3}}), 1.1920929e-4f, true,
         list({{a, -3}, {a, 3}, {a, -1}, {a, 1}})},
        {"all real", list({{0.5f, 0}, {-1, 0}, {0.2f, 0}}), 1.1920929e-4f, true,
         list({{-1, 0}, {0.2f, 0}, {0.5f, 0}})},
        {"nearly real keeps its imaginary part", list({{-1, -8.7e-8f}, {0.5f, 1}, {0.5f, -1}}), 1.1920929e-4f, true,
         list({{0.5f, -1}, {0.5f, 1}, {-1, -8.7e-8f}})},
        {"not conjugate", list({{2, 1}, {3, -1}}), 1.1920929e-4f, false, list({{2, 1}, {3, -1}})},
        {"lone complex", list({{2, 1}, {1, 0}}), 1.1920929e-4f, false, list({{2, 1}, {1, 0}})},
        {"same real part, unmatched imaginary parts", list({{1, 1}, {1, -2}}), 1e-6f, false, list({{1, 1}, {1, -2}})},
        {"empty", Vector<C>(), 1e-6f, true, Vector<C>()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Vector<C> roots(c.input);
        EXPECT_EQ(SortIntoComplexConjugatePairs(roots, c.tol), c.ok);
        ASSERT_EQ(roots.size(), c.expected.size());
        for (unsigned long i = 0; i < roots.size(); ++i)
            EXPECT_EQ(roots[i], c.expected[i]) << i;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Vector<C> withNan = list({{nan, 1}, {nan, -1}, {1, nan}});
    SortIntoComplexConjugatePairs(withNan, 1e-3f);  // terminates with any answer
}

TEST(FilterDesignPairing, TransferFunctionExpansion)
{
    const C zero(0.5f, 0);
    const C poles[2] = {{-0.25f, 0.5f}, {-0.25f, -0.5f}};
    Vector<float> num;
    Vector<float> den;
    DFD::ZeroPoleGainToTransferFunction(num, den, &zero, 1, poles, 2, 2.0f);
    ASSERT_EQ(num.size(), 3u);
    ASSERT_EQ(den.size(), 3u);
    EXPECT_EQ(num[0], 0.0f);
    EXPECT_EQ(num[1], 2.0f);
    EXPECT_EQ(num[2], -1.0f);
    EXPECT_EQ(den[0], 1.0f);
    EXPECT_EQ(den[1], 0.5f);
    EXPECT_EQ(den[2], 0.3125f);

    const C pole(0.75f, 0);
    DFD::ZeroPoleGainToTransferFunction(num, den, nullptr, 0, &pole, 1, 3.0f);
    ASSERT_EQ(num.size(), 2u);
    EXPECT_EQ(num[0], 0.0f);
    EXPECT_EQ(num[1], 3.0f);
    EXPECT_EQ(den[1], -0.75f);

    DFD::ZeroPoleGainToTransferFunction(num, den, nullptr, 0, nullptr, 0, 3.0f);
    ASSERT_EQ(num.size(), 1u);
    EXPECT_EQ(num[0], 3.0f);
    EXPECT_EQ(den[0], 1.0f);
}
