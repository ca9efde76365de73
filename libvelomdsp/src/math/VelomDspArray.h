#pragma once

#include "math/VelomDspConstants.h"
#include "math/VelomDspVector.h"

namespace velomdsp
{
template <typename T> class Complex;

// Stateless arithmetic on raw arrays with an explicit count. A destination may be the very same
// array as a source (the in-place forms); otherwise destination and sources do not overlap.
// Nothing here allocates, keeps state or throws, so every operation may run on the audio thread.
// Sums, products and multiply-adds of floats run vector kernels (SimdArray) chosen for the
// processor at run time; their multiply-adds may be fused (one rounding instead of two).
class Array
{
public:
    // s[i] = a[i] + b[i] and d[i] = a[i] - b[i], both from the original a[i] and b[i]:
    // s or d may be a or b (in-place mid/side conversion).
    static void SumDiff(float* s, float* d, const float* a, const float* b, unsigned long n);
    // s[i] = (a[i] + b[i]) * g and d[i] = (a[i] - b[i]) * g, with the same aliasing freedom.
    static void SumDiffMul(float* s, float* d, const float* a, const float* b, float g, unsigned long n);

    // Index of the first largest element (0 for an empty array).
    static unsigned long GetIndexOfMaximumValue(const float* a, unsigned long n);
    static float DotProd(const float* a, const float* b, unsigned long n);
    static double DotProd(const double* a, const double* b, unsigned long n);

    static void Add(float* d, const float* a, unsigned long n);                  // d += a
    static void Add(float* d, float c, unsigned long n);                         // d += c (nothing for 0)
    static void Add(float* d, const float* a, const float* b, unsigned long n);  // d = a + b
    static void Sub(float* d, const float* a, const float* b, unsigned long n);  // d = a - b
    static void Sub(float* d, const float* a, unsigned long n);                  // d -= a
    static void Mul(float* d, const float* a, unsigned long n);                  // d *= a
    static void Mul(double* d, const double* a, unsigned long n);                // d *= a
    static void Mul(float* d, float g, unsigned long n);                         // d *= g (nothing for 1)
    static void Mul(double* d, double g, unsigned long n);                       // d *= g (nothing for 1)
    // d = a * g; g exactly 1 copies a, g exactly 0 writes +0 bytes.
    static void Mul(float* d, const float* a, float g, unsigned long n);
    // d = a * g + b (a plain sum for g exactly 1)
    static void MulAdd(float* d, const float* a, float g, const float* b, unsigned long n);
    // d += a * g (a plain sum for g exactly 1)
    static void MulAdd(float* d, const float* a, float g, unsigned long n);
    // d += a * b
    static void MulAdd(float* d, const float* a, const float* b, unsigned long n);

    static void Sqrt(float* d, unsigned long n);
    static void Reciprocal(float* d, const float* a, unsigned long n);
    static void Copy(float* d, float c, unsigned long n); // a fill, the same as Fill
    static void Fill(float* d, float c, unsigned long n);
    static void Fill(double* d, double c, unsigned long n);

    // Largest element (negative infinity for an empty array).
    static float GetMaximumValue(const float* a, unsigned long n);
    static float GetSum(const float* a, unsigned long n);
    static float SquareNorm(const float* a, unsigned long n);

    // d[i] = a[i] + t * (a[i + 1] - a[i]); reads n + 1 elements of a.
    static void LinearInterpolation(float* d, const float* a, float t, unsigned long n);
    static void DoubleToSingle(float* d, const double* a, unsigned long n);
    static void SingleToDouble(double* d, const float* a, unsigned long n);

    // Unstable sorts (the order of equal keys is not fixed).
    static void SortByDecreasingImagPart(Complex<float>* z, unsigned long n);
    static void SortByIncreasingRealPart(Complex<float>* z, unsigned long n);
};

class ArrayWithStride
{
public:
    // Sum of a[i * sa] * b[i * sb]; a negative stride walks backwards from the given pointer.
    static float DotProd(const float* a, int sa, const float* b, int sb, unsigned long n);
};

// C-library comparison functions for qsort on Complex elements.
struct CompareComplexHelper
{
    template <typename T> static int compareImagPartDecreasing(const void* x, const void* y);
    template <typename T> static int compareRealPartIncreasing(const void* x, const void* y);
};

class DurbinStepDownRecusion
{
public:
    // True when every reflection coefficient of the step-down recursion of the polynomial
    // c[0] + c[1] z^-1 + ... has a magnitude below 1. An empty list is stable.
    static bool IsStable(const Vector<float>& coefficients);
};
} // namespace velomdsp
