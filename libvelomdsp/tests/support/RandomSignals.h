#pragma once

// Seeded test signals shared by the array, vector-kernel and transform tests.

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "math/VelomDspComplex.h"

namespace velomtest
{
// n floats uniform in [-2, 2), the same for the same seed.
inline std::vector<float> randomFloats(unsigned long n, unsigned seed)
{
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = dist(engine);
    return v;
}

// n complex values with both parts uniform in [-1, 1), the same for the same seed.
inline std::vector<velomdsp::Complex<float>> randomSpectrum(unsigned long n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<velomdsp::Complex<float>> x(n);
    for (auto& v : x)
        v.re = u(rng), v.im = u(rng);
    return x;
}

// The bit pattern of a float, for exact comparisons.
inline std::uint32_t bits(float x)
{
    std::uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}
} // namespace velomtest
