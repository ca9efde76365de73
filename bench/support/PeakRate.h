#pragma once

namespace velombench
{
/// The machine's peak single-precision multiply-add rate (multiply-adds per second) on one core,
/// measured once per process with a register-resident loop of independent multiply-add chains
/// (explicit FMA instructions where the processor has them; contraction is off in this build).
double PeakMultiplyAddRate();
/// Which loop measured it: "avx2+fma", "sse (mul, add)" or "scalar".
const char* PeakMultiplyAddKind();
} // namespace velombench
