/*
 * Support code for driving a SignalProcessing block as the host does, and for checking what it
 * does in tests. BlockDriver builds the host's count array for SetInletsAndOutletsStatus, and
 * gives each output one spare slot holding Marker so that unwritten or overrun frames show. Run
 * cuts a whole signal into blocks and feeds each one through Perform. AllocationCounter counts
 * mallocs on the thread that armed it, through sanitizer hooks that are linked weakly.
 * ScopedFloatingPointMode saves the floating-point control register and puts it back.
 */
#include "BlockHarness.h"

#include <cmath>
#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

// The sanitizer's hook interface; GCC ships no header declaring it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                          void (*freeHook)(const volatile void*))
    __attribute__((weak));

namespace velomdsp::testing
{

void BlockDriver::Connect(std::vector<short> inlets, std::vector<short> outlets)
{
    // An empty list means one cord on every inlet, so Connect() on a block with 2 inputs and 1
    // output passes {1, 1, 1, 0}.
    if (inlets.empty())
        inlets.assign(block.GetNumInputs(), 1);
    if (outlets.empty())
        outlets.assign(block.GetNumOutputs(), 1);
    std::vector<short> counts = inlets;
    counts.insert(counts.end(), outlets.begin(), outlets.end());
    counts.push_back(0); // never read
    block.SetInletsAndOutletsStatus(counts.data());
}

void BlockDriver::Perform(const std::vector<std::vector<double>>& inputs, unsigned long n, long mute, long bypass,
                          long disabled)
{
    // Each output has n + 1 slots, all set to Marker; the slot at index n must still hold Marker
    // after the block runs, or the block wrote past its n frames.
    outputs.assign(block.GetNumOutputs(), std::vector<double>(n + 1, Marker));
    std::vector<const double*> in;
    for (const auto& x : inputs)
        in.push_back(x.data());
    std::vector<double*> out;
    for (auto& y : outputs)
        out.push_back(y.data());
    block.Perform(out.data(), in.data(), n, mute, bypass, disabled);
    overrun = false;
    for (auto& y : outputs)
    {
        // Overrun is true if any channel's guard slot changed; the resize then drops that slot, so
        // each output holds exactly n frames.
        overrun = overrun || y[n] != Marker;
        y.resize(n);
    }
}

std::vector<std::vector<double>> BlockDriver::Run(const std::vector<std::vector<double>>& inputs,
                                                  unsigned long blockSize)
{
    // The first input channel sets the length; with no inputs no block runs and every result
    // channel stays empty.
    const unsigned long total = inputs.empty() ? 0 : inputs[0].size();
    std::vector<std::vector<double>> result(block.GetNumOutputs());
    for (unsigned long start = 0; start < total; start += blockSize)
    {
        // For example, total 10 with blockSize 4 gives blocks of 4, 4 and 2 frames.
        const unsigned long n = std::min(blockSize, total - start);
        std::vector<std::vector<double>> chunk;
        for (const auto& x : inputs)
            chunk.emplace_back(x.begin() + static_cast<long>(start), x.begin() + static_cast<long>(start + n));
        // Each Perform overwrites outputs and overrun, so after Run the overrun flag reflects only
        // the last block.
        Perform(chunk, n);
        for (std::size_t j = 0; j < outputs.size(); ++j)
            result[j].insert(result[j].end(), outputs[j].begin(), outputs[j].end());
    }
    return result;
}

void RecordingBlock::Process(float** out, const float** in, unsigned long n)
{
    ++processCalls;
    lastFrames = n;
    // When the block has no inputs this is false, and IsInletActive is not called.
    lastInputActive = numInputs > 0 && IsInletActive(0);
    for (unsigned int j = 0; j < numOutputs; ++j)
        for (unsigned long i = 0; i < n; ++i)
            out[j][i] = j < numInputs ? in[j][i] : -1.0f;
}

namespace
{
// Global on/off switch; countingThread limits the count to the thread that armed the counter, so
// allocations on other threads are ignored.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
thread_local bool countingThread = false;

void onMalloc(const volatile void*, std::size_t)
{
    // Both flags must hold; relaxed ordering is enough because only the total is read.
    if (counting.load(std::memory_order_relaxed) && countingThread)
        allocations.fetch_add(1, std::memory_order_relaxed);
}

void onFree(const volatile void*) {}

bool installHooks()
{
    // Through the weak declaration the address is null when no sanitizer runtime is linked, so
    // Available() is false.
    if (__sanitizer_install_malloc_and_free_hooks == nullptr)
        return false;
    // The installer returns nonzero on success.
    return __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
}
} // namespace

bool AllocationCounter::Available()
{
    // A function-local static, so the hooks are installed once, on the first call, from whichever
    // thread makes it.
    static const bool installed = installHooks();
    return installed;
}

AllocationCounter::AllocationCounter()
{
    // Calls Available() so that the hooks are in place before counting is armed, even if the test
    // never asked.
    Available();
    // The count is reset and the thread is marked before the global flag goes up.
    allocations.store(0);
    countingThread = true;
    counting.store(true);
}

AllocationCounter::~AllocationCounter()
{
    counting.store(false);
    countingThread = false;
}

long AllocationCounter::Count() const
{
    return allocations.load();
}

unsigned long ScopedFloatingPointMode::Current()
{
#if defined(__x86_64__) || defined(__i386__)
    return _mm_getcsr();
#elif defined(__aarch64__)
    unsigned long fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    return fpcr;
#else
    // On other architectures this is 0 and the destructor restores nothing.
    return 0;
#endif
}

ScopedFloatingPointMode::ScopedFloatingPointMode() : saved(Current()) {}

ScopedFloatingPointMode::~ScopedFloatingPointMode()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(static_cast<unsigned int>(saved));
#elif defined(__aarch64__)
    __asm__ __volatile__("msr fpcr, %0" : : "r"(saved));
#endif
}

// Fewer than two samples give 0; {0, 3, 1} gives 3.
template <typename T>
static double largestStep(const std::vector<T>& x)
{
    double worst = 0.0;
    for (std::size_t i = 1; i < x.size(); ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(x[i]) - static_cast<double>(x[i - 1])));
    return worst;
}

double LargestStep(const std::vector<double>& x)
{
    return largestStep(x);
}

double LargestStep(const std::vector<float>& x)
{
    return largestStep(x);
}

} // namespace velomdsp::testing
