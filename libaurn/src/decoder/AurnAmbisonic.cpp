/*
 * Computes per-order Ambisonics decoder weights for 3-D and 2-D layouts. Each gain function
 * resizes the vector, sets channel 0 to 1, and writes one gain to every channel of each order m.
 * The in-phase gains come from factorial ratios evaluated in double. The max-rE gains come from
 * Legendre polynomials at the largest root of degree N + 1 in 3-D, and from a cosine in 2-D. Only
 * the float instantiation is compiled.
 */
#include "decoder/AurnAmbisonic.h"

#include <cmath>

#include "math/VelomDspSpecialFunctions.h"

namespace Aurn
{

namespace
{
constexpr double Pi = 3.14159265358979323846;

/// n!: the table up to 150, the gamma function above. Kept in double precision: in single
/// precision 35! already overflows and the in-phase weights of orders from 17 on would read 0.
double factorial(unsigned n)
{
    // Below the table size the value is looked up; above it, Gamma(n + 1) equals n!.
    if (n < velomdsp::FactorialTables::FactorialTable.size())
        return velomdsp::FactorialTables::FactorialTable[n];
    return velomdsp::Gamma::GammaFunction(static_cast<double>(n) + 1.0);
}

/// The largest roots of the Legendre polynomials of degree 2 to 16, single precision.
const float LargestRoots[15] = {0.57735026f, 0.77459669f, 0.86113632f, 0.90617985f, 0.93246949f,
                                0.94910789f, 0.96028984f, 0.96816021f, 0.97390652f, 0.97822863f,
                                0.98156065f, 0.98418307f, 0.98628378f, 0.98799253f, 0.98940092f};
} // namespace

template <typename T>
T Ambisonic<T>::LargestLegendreRoot(unsigned order)
{
    // Table index order - 1 holds the root of degree order + 1, so order 1 gives 0.57735026, the
    // root of P2. Order 0 and orders above 15 take the approximation, which is computed in float
    // whatever T is. For order 0 it gives cos(pi / 2) times 1, about 0, the root of P1.
    if (order >= 1 && order <= 15)
        return LargestRoots[order - 1];
    const float n1 = static_cast<float>(order + 1);
    const float c = std::cos(static_cast<float>(3.0 * Pi) / (4.0f * static_cast<float>(order) + 6.0f));
    return c * (1.0f - 1.0f / (8.0f * n1 * n1) + 1.0f / (8.0f * n1 * n1 * n1));
}

template <typename T>
T Ambisonic<T>::Legendre(unsigned m, T x)
{
    // The endpoints are returned exactly: P_m(1) = 1 and P_m(-1) = (-1)^m.
    if (x == T(1))
        return T(1);
    if (x == T(-1))
        return (m % 2 == 0) ? T(1) : T(-1);
    const T x2 = x * x;
    switch (m)
    {
    case 0: return T(1);
    case 1: return x;
    case 2: return T(1.5) * x2 - T(0.5);
    case 3: return (T(2.5) * x2 - T(1.5)) * x;
    case 4: return (T(35) * x2 * x2 - T(30) * x2 + T(3)) / T(8);
    case 5: return (T(63) * x2 * x2 * x - T(70) * x2 * x + T(15) * x) / T(8);
    default: break;
    }
    // Bonnet's recurrence starts from P4 and P5, so k = 6 combines p1 = P5 and p2 = P4, and the
    // loop ends with p1 = P_m.
    T p2 = (T(35) * x2 * x2 - T(30) * x2 + T(3)) / T(8);         // P4
    T p1 = (T(63) * x2 * x2 * x - T(70) * x2 * x + T(15) * x) / T(8); // P5
    for (unsigned k = 6; k <= m; ++k)
    {
        const T kk = static_cast<T>(k);
        const T p = ((T(2) * kk - T(1)) * x * p1 - (kk - T(1)) * p2) / kk;
        p2 = p1;
        p1 = p;
    }
    return p1;
}

template <typename T>
void Ambisonic<T>::AmbisonicInPhaseOptimizedGains(unsigned N, velomdsp::Vector<T>& weights)
{
    // There are (N + 1)^2 channels, and order m occupies channels m^2 to (m + 1)^2 - 1; for
    // example, m = 2 fills channels 4 to 8.
    velomdsp::ResizeVector(weights, static_cast<unsigned long>(N + 1) * (N + 1));
    weights[0] = T(1);
    // For N = 1 and m = 1, the gain is (1! / 0!) * (2! / 3!) = 1/3. Splitting the product into two
    // ratios keeps each intermediate value finite.
    for (unsigned m = 1; m <= N; ++m)
    {
        // N! / (N - m)! times (N + 1)! / (N + m + 1)!, each ratio finite where the product is not.
        const T g = static_cast<T>((factorial(N) / factorial(N - m)) * (factorial(N + 1) / factorial(N + m + 1)));
        for (unsigned c = m * m; c < (m + 1) * (m + 1); ++c)
            weights[c] = g;
    }
}

template <typename T>
void Ambisonic<T>::AmbisonicMaxReOptimizedGains(unsigned N, velomdsp::Vector<T>& weights)
{
    velomdsp::ResizeVector(weights, static_cast<unsigned long>(N + 1) * (N + 1));
    weights[0] = T(1);
    // The root is found once for the whole order N and shared by every m.
    const T rE = LargestLegendreRoot(N);
    for (unsigned m = 1; m <= N; ++m)
    {
        const T g = Legendre(m, rE);
        for (unsigned c = m * m; c < (m + 1) * (m + 1); ++c)
            weights[c] = g;
    }
}

template <typename T>
void Ambisonic<T>::AmbisonicInPhaseOptimizedGains2D(unsigned N, velomdsp::Vector<T>& weights)
{
    // In 2-D there are 2N + 1 channels, and order m sits at channels 2m - 1 and 2m.
    velomdsp::ResizeVector(weights, 2ul * N + 1);
    weights[0] = T(1);
    for (unsigned m = 1; m <= N; ++m)
    {
        // For N = 1 and m = 1, the gain is (1! / 0!) * (1! / 2!) = 0.5.
        const T g = static_cast<T>((factorial(N) / factorial(N - m)) * (factorial(N) / factorial(N + m)));
        weights[2 * m - 1] = weights[2 * m] = g;
    }
}

template <typename T>
void Ambisonic<T>::AmbisonicMaxReOptimizedGains2D(unsigned N, velomdsp::Vector<T>& weights)
{
    velomdsp::ResizeVector(weights, 2ul * N + 1);
    weights[0] = T(1);
    for (unsigned m = 1; m <= N; ++m)
    {
        // For N = 1 and m = 1, the gain is cos(pi / 4), about 0.7071.
        const T g = std::cos(static_cast<T>(m) * static_cast<T>(Pi) / static_cast<T>(2 * N + 2));
        weights[2 * m - 1] = weights[2 * m] = g;
    }
}

// This explicit instantiation matches the extern template declaration in the header, so float is
// the only T available to callers.
template class Ambisonic<float>;

} // namespace Aurn
