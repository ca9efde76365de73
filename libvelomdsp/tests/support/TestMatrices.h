#pragma once

#include "math/VelomDspMatrix.h"

#include <initializer_list>

namespace velomtest
{
// A matrix written row by row: fromRows<float>({{1, 2}, {3, 4}}).
template <typename T>
velomdsp::Matrix<T> fromRows(std::initializer_list<std::initializer_list<T>> rows)
{
    velomdsp::Matrix<T> m(rows.size(), rows.begin()->size());
    unsigned long i = 0;
    for (const auto& row : rows)
        for (const T& x : row)
            m.data[i++] = x;
    return m;
}
} // namespace velomtest
