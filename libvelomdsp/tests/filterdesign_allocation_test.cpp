// A failed allocation anywhere in the filter-design chain leaves it as the toolkit's Exception:
// nothing in the chain swallows it or ends the process. AddressSanitizer's operator new aborts
// instead of throwing, so this program brings its own (FailingAllocations.h), with a countdown
// to the failing call.
#include "filterdesign/VelomDspButterworthDesign.h"
#include "filterdesign/VelomDspHessenberg.h"
#include "filterdesign/VelomDspMLDivide.h"
#include "text/VelomDspException.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>

// Last: it defines the replacement operators, after every header that allocates inline.
#include "FailingAllocations.h"

// A failed malloc returns null here too; memory that the sanitizer's own operator new handed
// out before this program's took over is freed by ours.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:alloc_dealloc_mismatch=0";
}

using namespace velomdsp;

namespace
{
// Runs work with the first, second, ... allocation failing until it completes; every failure
// must arrive as an Exception. Answers the number of failures seen.
int failEachAllocation(const std::function<void()>& work)
{
    int failures = 0;
    for (long n = 0; n < 100000; ++n)
    {
        velomtest::FailAllocationAfter(n);
        try
        {
            work();
            velomtest::StopFailingAllocations();
            return failures;
        }
        catch (const Exception&)
        {
            velomtest::StopFailingAllocations();
            ++failures;
        }
        catch (...)
        {
            velomtest::StopFailingAllocations();
            ADD_FAILURE() << "allocation " << n << " left as another exception";
            return failures;
        }
    }
    ADD_FAILURE() << "never completed";
    return failures;
}
} // namespace

TEST(FilterDesignAllocation, FailuresLeaveEveryOperationAsException)
{
    // Each Exception reports itself on standard error.
    for (DigitalFilterDesign::Type type :
         {DigitalFilterDesign::LowPass, DigitalFilterDesign::HighPass, DigitalFilterDesign::BandPass,
          DigitalFilterDesign::BandStop})
        EXPECT_GT(failEachAllocation([type] { ButterworthDesign::DigitalDesign(3, 1000.0f, 2000.0f, 48000.0f, type); }),
                  10);
    // The Cholesky path, the eigenvector path and the pseudo-inverse path.
    EXPECT_GT(failEachAllocation([] {
                  Matrix<float> A(3, 3);
                  Matrix<float> B(3, 1);
                  A(0, 0) = 4;
                  A(1, 1) = 3;
                  A(2, 2) = 2;
                  A(0, 1) = A(1, 0) = 1;
                  B(0, 0) = 1;
                  MLDivide<float> solver;
                  Matrix<float> X;
                  solver.Process(X, A, B);
                  Matrix<float> tall(3, 2);
                  tall(0, 0) = tall(1, 1) = tall(2, 0) = 1;
                  solver.Process(X, tall, B);
                  Hessenberg<float> vectors(A, false, true);
              }),
              5);

}
