// Helpers shared by the filter-designer tests: matrices from literals and from the reference
// tables, and nearest-value matching of computed roots against reference roots.
#pragma once

#include "math/VelomDspComplex.h"
#include "math/VelomDspMatrix.h"

#include <complex>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace filterdesigntest
{
/// A rows x cols matrix from its elements in row order.
inline velomdsp::Matrix<float> make(unsigned long rows, unsigned long cols, std::initializer_list<float> values)
{
    velomdsp::Matrix<float> M(rows, cols);
    unsigned long i = 0;
    for (float v : values)
        M.data[i++] = v;
    return M;
}

/// A rows x cols matrix copied from a row-major table.
inline velomdsp::Matrix<float> fromTable(int rows, int cols, const float* values)
{
    velomdsp::Matrix<float> M(static_cast<unsigned long>(rows), static_cast<unsigned long>(cols));
    std::memcpy(M.data.data(), values, sizeof(float) * M.numElements);
    return M;
}

/// A square n x n matrix copied from a row-major table.
inline velomdsp::Matrix<float> fromTable(int n, const float* values)
{
    return fromTable(n, n, values);
}

/// Takes the expected values re[i] + j im[i] in order and pairs each with the nearest value of
/// `got` that is not taken yet; returns those distances, one for each expected value. `got`
/// holds as many values as are expected.
template <typename Values>
std::vector<double> nearestUnusedDistances(const Values& got, const double* re, const double* im)
{
    const int count = static_cast<int>(got.size());
    std::vector<double> distances(got.size());
    std::vector<bool> used(got.size(), false);
    for (int i = 0; i < count; ++i)
    {
        const std::complex<double> expected(re[i], im[i]);
        int best = -1;
        double bestDistance = 1e300;
        for (int j = 0; j < count; ++j)
        {
            const double d = std::abs(std::complex<double>(got[j].re, got[j].im) - expected);
            if (!used[j] && d < bestDistance)
            {
                bestDistance = d;
                best = j;
            }
        }
        used[best] = true;
        distances[i] = bestDistance;
    }
    return distances;
}
} // namespace filterdesigntest
