#pragma once

#include <gtest/gtest.h>

namespace velomdsp::testing
{

/// True in a build instrumented by ThreadSanitizer.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool UnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool UnderThreadSanitizer = true;
#else
inline constexpr bool UnderThreadSanitizer = false;
#endif
#else
inline constexpr bool UnderThreadSanitizer = false;
#endif

} // namespace velomdsp::testing

/// For tests that make an allocation fail: ThreadSanitizer's allocator ends the process instead of
/// returning null, so there they are skipped.
#define VELOM_SKIP_ALLOCATION_FAILURE_UNDER_TSAN()                                                       \
    if (velomdsp::testing::UnderThreadSanitizer)                                                         \
    GTEST_SKIP() << "an allocation failure ends the process under ThreadSanitizer"
