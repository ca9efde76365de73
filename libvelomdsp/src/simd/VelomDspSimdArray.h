#pragma once

namespace velomdsp
{

/// Element-wise kernels of the audio path on float arrays, compiled for every vector instruction
/// set and chosen at run time (see SimdTargets). The multiply-adds may be fused, so results may
/// differ from a plain loop by one rounding. A destination may be the very same array as a
/// source; otherwise arrays do not overlap. No alignment is required. Nothing allocates or throws.
class SimdArray
{
public:
    static void Add(float* d, const float* a, unsigned long n);                  // d += a
    static void Add(float* d, const float* a, const float* b, unsigned long n);  // d = a + b
    static void Mul(float* d, const float* a, unsigned long n);                  // d *= a
    static void Mul(float* d, float g, unsigned long n);                         // d *= g
    static void Mul(float* d, const float* a, float g, unsigned long n);         // d = a * g
    static void MulAdd(float* d, const float* a, float g, unsigned long n);      // d += a * g
    static void MulAdd(float* d, const float* a, float g, const float* b, unsigned long n); // d = a * g + b
    static void MulAdd(float* d, const float* a, const float* b, unsigned long n); // d += a * b
    static void Fill(float* d, float c, unsigned long n);
    /// d[k] = (k * step + g0) * a[k]: a gain ramp.
    static void RampMul(float* d, const float* a, float g0, float step, unsigned long n);
    /// d[k] += (k * step + g0) * a[k].
    static void RampMulAdd(float* d, const float* a, float g0, float step, unsigned long n);
};

} // namespace velomdsp
