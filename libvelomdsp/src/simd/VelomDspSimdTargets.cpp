#include "simd/VelomDspSimdTargets.h"

#include <algorithm>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/VelomDspSimdTargets.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace velomdsp
{
namespace HWY_NAMESPACE
{
// The set this copy was compiled for: what the dispatch really chose.
int64_t compiledTarget()
{
    return HWY_TARGET;
}
} // namespace HWY_NAMESPACE
} // namespace velomdsp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velomdsp
{
HWY_EXPORT(compiledTarget);

std::vector<int64_t> SimdTargets::GetRunnable()
{
    std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    // Highway numbers better sets with lower bits.
    std::sort(targets.begin(), targets.end(), [](int64_t a, int64_t b) { return a > b; });
    return targets;
}

const char* SimdTargets::GetName(int64_t target)
{
    return hwy::TargetName(target);
}

const char* SimdTargets::GetCurrentName()
{
    return hwy::TargetName(HWY_DYNAMIC_DISPATCH(compiledTarget)());
}

void SimdTargets::Pin(int64_t target)
{
    hwy::SetSupportedTargetsForTest(target);
}

void SimdTargets::Unpin()
{
    hwy::SetSupportedTargetsForTest(0);
}

} // namespace velomdsp
#endif
