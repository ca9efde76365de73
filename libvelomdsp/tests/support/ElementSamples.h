/*
 * Gives each list element type a Sample(i) with a different value for each i, and ListElementTypes
 * for typed test suites over all four types.
 */
#pragma once

// Distinct sample values of the element types the toolkit keeps in lists.

#include <gtest/gtest.h>

#include "geometry/VelomDspCartesianVector.h"
#include "text/VelomDspString.h"

namespace velomdsp::testing
{

template <typename T> T Sample(int i);

template <> inline float Sample<float>(int i)
{
    return 1.5f + static_cast<float>(i);
}

template <> inline String Sample<String>(int i)
{
    return String("element ") + static_cast<unsigned int>(i);
}

template <> inline CartesianVector Sample<CartesianVector>(int i)
{
    return CartesianVector(static_cast<float>(i), -1.0f, 2.0f * static_cast<float>(i) + 1.0f);
}

// Pointer samples point into this array, which lasts for the whole program; i must be 0 to 15.
inline float samplePointees[16];

template <> inline float* Sample<float*>(int i)
{
    return &samplePointees[i];
}

using ListElementTypes = ::testing::Types<float, String, CartesianVector, float*>;

} // namespace velomdsp::testing
