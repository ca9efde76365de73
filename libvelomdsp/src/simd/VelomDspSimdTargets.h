#pragma once

#include <cstdint>
#include <vector>

namespace velomdsp
{

/// The vector instruction sets the kernels of this folder are compiled for, and which one runs.
///
/// Every kernel family (VelomDspSimd*.cpp) is compiled once per instruction set Highway supports
/// on this architecture (on x86-64: portable code, SSSE3, SSE4, AVX2 with FMA, AVX-512) and the
/// best one the processor has is chosen at the first call. Tests may pin one set to run every
/// kernel on each set the machine can execute.
///
/// Threads: Pin and Unpin are for tests, on one thread while no kernel runs elsewhere.
class SimdTargets
{
public:
    /// The sets compiled in that this processor can run, best last; each is a Highway target bit.
    static std::vector<int64_t> GetRunnable();
    /// The name of a target bit ("AVX2", "AVX3", "SSE4", "EMU128", ...).
    static const char* GetName(int64_t target);
    /// The name of the set the kernels use now.
    static const char* GetCurrentName();
    /// Makes every kernel run on target (one of GetRunnable()) until Unpin.
    static void Pin(int64_t target);
    static void Unpin();
};

} // namespace velomdsp
