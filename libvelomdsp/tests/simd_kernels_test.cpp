// The vector kernels on every instruction set this machine can run, against plain scalar loops
// in double: element-wise operations and ramps on lengths that cover empty arrays, the one-lane
// tail, unaligned starts and several vector blocks; in-place use; the FFT against a direct DFT
// and a round trip; the biquad bank against the one-channel cascade, bit for bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BlockHarness.h"
#include "RandomSignals.h"
#include "dsp/VelomDspBiquadCascade.h"
#include "dsp/VelomDspDelay.h"
#include "dsp/VelomDspHLShelf.h"
#include "dsp/VelomDspEqualizer.h"
#include "dsp/VelomDspFFT.h"
#include "dsp/VelomDspFilter.h"
#include "simd/VelomDspSimdArray.h"
#include "simd/VelomDspSimdBiquad.h"
#include "simd/VelomDspSimdFFT.h"
#include "simd/VelomDspSimdFir.h"
#include "simd/VelomDspSimdMatrix.h"
#include "simd/VelomDspSimdTargets.h"

namespace simd_kernels_test
{

using namespace velomdsp;

namespace
{
const unsigned long kLengths[] = {0, 1, 3, 7, 17, 64, 512, 4099};
const unsigned long kOffsets[] = {0, 1, 3};

using velomtest::bits;
using velomtest::randomFloats;

// Runs body once per instruction set the machine can run, with the kernels pinned to it.
void forEachTarget(const std::function<void(const std::string&)>& body)
{
    for (int64_t target : SimdTargets::GetRunnable())
    {
        SimdTargets::Pin(target);
        const std::string name = SimdTargets::GetName(target);
        EXPECT_EQ(name, SimdTargets::GetCurrentName()) << "the dispatch did not follow the pinned set";
        body(name);
        SimdTargets::Unpin();
    }
}

struct KernelCase
{
    const char* name;
    // d in/out, a and b sources, g a gain, h a step; with alias, a is d itself.
    std::function<void(float* d, const float* a, const float* b, float g, float h, unsigned long n)> run;
    // One element in double from the original d, a, b, the gain, the step and the index.
    std::function<double(double d, double a, double b, double g, double h, unsigned long i)> reference;
    bool aliasA; // the toolkit allows d == a
};

const std::vector<KernelCase>& kernelCases()
{
    using A = SimdArray;
    static const std::vector<KernelCase> cases = {
        {"Add(d,a)", [](float* d, const float* a, const float*, float, float, unsigned long n) { A::Add(d, a, n); },
         [](double d, double a, double, double, double, unsigned long) { return d + a; }, true},
        {"Add(d,a,b)", [](float* d, const float* a, const float* b, float, float, unsigned long n) { A::Add(d, a, b, n); },
         [](double, double a, double b, double, double, unsigned long) { return a + b; }, true},
        {"Mul(d,a)", [](float* d, const float* a, const float*, float, float, unsigned long n) { A::Mul(d, a, n); },
         [](double d, double a, double, double, double, unsigned long) { return d * a; }, true},
        {"Mul(d,g)", [](float* d, const float*, const float*, float g, float, unsigned long n) { A::Mul(d, g, n); },
         [](double d, double, double, double g, double, unsigned long) { return d * g; }, false},
        {"Mul(d,a,g)", [](float* d, const float* a, const float*, float g, float, unsigned long n) { A::Mul(d, a, g, n); },
         [](double, double a, double, double g, double, unsigned long) { return a * g; }, true},
        {"MulAdd(d,a,g)",
         [](float* d, const float* a, const float*, float g, float, unsigned long n) { A::MulAdd(d, a, g, n); },
         [](double d, double a, double, double g, double, unsigned long) { return d + a * g; }, true},
        {"MulAdd(d,a,g,b)",
         [](float* d, const float* a, const float* b, float g, float, unsigned long n) { A::MulAdd(d, a, g, b, n); },
         [](double, double a, double b, double g, double, unsigned long) { return a * g + b; }, true},
        {"MulAdd(d,a,b)",
         [](float* d, const float* a, const float* b, float, float, unsigned long n) { A::MulAdd(d, a, b, n); },
         [](double d, double a, double b, double, double, unsigned long) { return d + a * b; }, true},
        {"Fill", [](float* d, const float*, const float*, float g, float, unsigned long n) { A::Fill(d, g, n); },
         [](double, double, double, double g, double, unsigned long) { return g; }, false},
        {"RampMul",
         [](float* d, const float* a, const float*, float g, float h, unsigned long n) { A::RampMul(d, a, g, h, n); },
         [](double, double a, double, double g, double h, unsigned long i) { return (g + h * i) * a; }, true},
        {"RampMulAdd",
         [](float* d, const float* a, const float*, float g, float h, unsigned long n) { A::RampMulAdd(d, a, g, h, n); },
         [](double d, double a, double, double g, double h, unsigned long i) { return d + (g + h * i) * a; }, true},
    };
    return cases;
}

// The gain of a pair at sample k of a chunk of n: the ramp from s towards t where they differ,
// else t (0 at or below the silence threshold).
double referenceGain(double s, double t, unsigned long k, unsigned long n, double position, double inverse)
{
    if (std::fabs(t - s) > 1e-6)
    {
        const double d = (t - s) * inverse;
        return k + 1 < n ? position * d + s + k * d * n / (n - 1.0) : (position + n) * d + s;
    }
    return std::fabs(t) > 1e-4 ? t : 0.0;
}

} // namespace

TEST(SimdKernels, UnpinnedDispatchChoosesTheBestRunnableSet)
{
    const std::vector<int64_t> runnable = SimdTargets::GetRunnable();
    ASSERT_FALSE(runnable.empty());
    std::string names;
    for (int64_t t : runnable)
        names += std::string(" ") + SimdTargets::GetName(t);
    ::testing::Test::RecordProperty("runnable_sets", names);
    std::printf("runnable sets:%s\n", names.c_str());
    EXPECT_STREQ(SimdTargets::GetCurrentName(), SimdTargets::GetName(runnable.back()));
}

TEST(SimdKernels, EveryTargetMatchesScalarReference)
{
    forEachTarget([](const std::string& target) {
        for (const auto& op : kernelCases())
            for (unsigned long n : kLengths)
                for (unsigned long offset : kOffsets)
                    for (bool alias : {false, true})
                    {
                        if (alias && !op.aliasA)
                            continue;
                        const float g = -0.37f, h = 1.0f / 4099.0f;
                        const auto a0 = randomFloats(n + offset + 1, 1);
                        const auto b = randomFloats(n + offset + 1, 2);
                        auto d = randomFloats(n + offset + 1, 3);
                        const auto original = d;
                        const float* a = alias ? d.data() + offset : a0.data() + offset;
                        const std::vector<float>& aValues = alias ? original : a0;
                        op.run(d.data() + offset, a, b.data() + offset, g, h, n);
                        for (unsigned long i = 0; i < n; ++i)
                        {
                            const unsigned long k = i + offset;
                            const double expected = op.reference(original[k], aValues[k], b[k], g, h, i);
                            // Two roundings at most, plus the ramp's gain (|g + h i| <= 1.5).
                            ASSERT_NEAR(d[k], expected, 4e-7 * (std::fabs(expected) + 4.0))
                                << op.name << " on " << target << " n=" << n << " offset=" << offset
                                << " alias=" << alias << " i=" << i;
                        }
                        for (unsigned long k = 0; k < offset; ++k)
                            ASSERT_EQ(bits(d[k]), bits(original[k])) << op.name << " wrote before the start";
                        ASSERT_EQ(bits(d[n + offset]), bits(original[n + offset]))
                            << op.name << " on " << target << " wrote beyond n=" << n;
                    }
    });
}

TEST(SimdKernels, MatrixMixMatchesScalarReference)
{
    // 5 inputs x 4 outputs: steady, silent and ramping pairs on every output; input 3 inactive,
    // output 2 unconnected. One and two listed inputs take their own path through the kernel.
    const unsigned int numIn = 5, numOut = 4;
    std::vector<float> current(numIn * numOut), target(numIn * numOut);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (unsigned int k = 0; k < numIn * numOut; ++k)
    {
        current[k] = u(rng);
        switch ((k + k / numOut) % 4)
        {
        case 0: target[k] = current[k]; break;                      // steady
        case 1: target[k] = current[k] = 5e-5f; break;               // silent
        case 2: target[k] = u(rng); break;                           // ramping
        default: target[k] = current[k] + 5e-7f; break;              // within the steady tolerance
        }
    }
    const std::vector<unsigned int> outputs = {0, 1, 3};
    const std::vector<std::vector<unsigned int>> inputLists = {{0, 1, 2, 4}, {2}, {4, 1}};
    const float position = 10.0f, inverse = 1.0f / 4800.0f;
    forEachTarget([&](const std::string& target_) {
        for (const auto& inputs : inputLists)
            for (unsigned long n : kLengths)
                for (unsigned long offset : kOffsets)
                {
                    std::vector<std::vector<float>> x(numIn), y(numOut);
                    std::vector<const float*> in(numIn);
                    std::vector<float*> out(numOut);
                    for (unsigned int i = 0; i < numIn; ++i)
                        x[i] = randomFloats(n + offset, 10 + i), in[i] = x[i].data();
                    for (unsigned int j = 0; j < numOut; ++j)
                        y[j] = randomFloats(n + offset + 1, 20 + j), out[j] = y[j].data();
                    const auto before = y;
                    SimdMatrix::MixAdding(out.data(), outputs.data(), 3, in.data(), inputs.data(),
                                          static_cast<unsigned int>(inputs.size()), current.data(),
                                          target.data(), numOut, offset, SimdMatrix::Chunk{n, position, inverse});
                    for (unsigned int j = 0; j < numOut; ++j)
                    {
                        for (unsigned long k = 0; k < n; ++k)
                        {
                            double expected = before[j][k + offset], scale = std::fabs(expected);
                            if (j != 2)
                                for (unsigned int i : inputs)
                                {
                                    const double g = referenceGain(current[i * numOut + j], target[i * numOut + j],
                                                                   k, n, position, inverse);
                                    expected += g * x[i][k + offset];
                                    scale += std::fabs(g * x[i][k + offset]);
                                }
                            ASSERT_NEAR(y[j][k + offset], expected, 1e-6 * (scale + 1.0))
                                << "output " << j << " sample " << k << " n=" << n << " offset=" << offset << " on "
                                << target_ << " with " << inputs.size() << " inputs";
                        }
                        ASSERT_EQ(bits(y[j][n + offset]), bits(before[j][n + offset])) << "wrote beyond n=" << n;
                        for (unsigned long k = 0; k < offset; ++k)
                            ASSERT_EQ(bits(y[j][k]), bits(before[j][k])) << "wrote before the offset";
                    }
                }
    });
}

TEST(SimdKernels, MatrixMixOfManyPairsMatchesScalarReferenceAndEveryOutputListAgrees)
{
    // 72 inputs x 41 outputs, past the 64 inputs whose gains are loaded together and the blocks of
    // 16 outputs, with tiles of four outputs and single ones. Every kind of pair in the rows (some
    // rows all steady, some all silent); 3, 9 and 70 listed inputs take the pair-by-pair, the
    // vector and the two-batch loading of the gains (the longest chunk only with the first two,
    // for time). Each output must also come out the same bits when it is listed with other
    // outputs or alone.
    const unsigned int numIn = 72, numOut = 41;
    std::vector<float> current(numIn * numOut), target(numIn * numOut);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (unsigned int i = 0; i < numIn; ++i)
        for (unsigned int j = 0; j < numOut; ++j)
        {
            const unsigned int k = i * numOut + j;
            current[k] = u(rng);
            const unsigned int kind = i % 6 == 0 ? 0 : i % 6 == 1 ? 1 : (j * 7 + i) % 6;
            switch (kind)
            {
            case 0: target[k] = current[k]; break;                           // steady
            case 1: target[k] = current[k] = j % 2 ? 5e-5f : -0.0f; break;   // silent
            case 2: target[k] = u(rng); break;                               // ramping
            case 3: target[k] = current[k] + 5e-7f; break;                   // within the steady tolerance
            case 4: target[k] = current[k] = 1e-4f; break;                   // at the silent threshold
            default: current[k] = 0.0f, target[k] = 0.5f; break;             // ramping from silence
            }
        }
    std::vector<unsigned int> outputs;
    for (unsigned int j = 0; j < numOut; ++j)
        if (j % 9 != 4)
            outputs.push_back(j);
    std::vector<unsigned int> many;
    for (unsigned int i = 0; i < numIn; ++i)
        if (i != 5 && i != 40)
            many.push_back(i);
    const std::vector<std::vector<unsigned int>> inputLists = {{7, 0, 3}, {1, 2, 3, 4, 6, 8, 9, 10, 13}, many};
    const float position = 100.0f, inverse = 1.0f / 1440.0f;
    forEachTarget([&](const std::string& target_) {
        for (const auto& inputs : inputLists)
            for (unsigned long n : kLengths)
                for (unsigned long offset : kOffsets)
                {
                    if (inputs.size() > 64 && n > 512)
                        continue;
                    std::vector<std::vector<float>> x(numIn), y(numOut);
                    std::vector<const float*> in(numIn);
                    std::vector<float*> out(numOut);
                    for (unsigned int i = 0; i < numIn; ++i)
                        x[i] = randomFloats(n + offset, 30 + i), in[i] = x[i].data();
                    for (unsigned int j = 0; j < numOut; ++j)
                        y[j] = randomFloats(n + offset + 1, 130 + j), out[j] = y[j].data();
                    const auto before = y;
                    const SimdMatrix::Chunk chunk{n, position, inverse};
                    const auto nIn = static_cast<unsigned int>(inputs.size());
                    SimdMatrix::MixAdding(out.data(), outputs.data(), static_cast<unsigned int>(outputs.size()),
                                          in.data(), inputs.data(), nIn, current.data(), target.data(), numOut,
                                          offset, chunk);
                    // Each output alone, into a copy of the outputs as they were.
                    auto alone = before;
                    std::vector<float*> aloneOut(numOut);
                    for (unsigned int j = 0; j < numOut; ++j)
                        aloneOut[j] = alone[j].data();
                    for (unsigned int j : outputs)
                        SimdMatrix::MixAdding(aloneOut.data(), &j, 1, in.data(), inputs.data(), nIn, current.data(),
                                              target.data(), numOut, offset, chunk);
                    for (unsigned int j = 0; j < numOut; ++j)
                    {
                        const bool listed = j % 9 != 4;
                        for (unsigned long k = 0; k < n; ++k)
                        {
                            double expected = before[j][k + offset], scale = std::fabs(expected);
                            if (listed)
                                for (unsigned int i : inputs)
                                {
                                    const double g = referenceGain(current[i * numOut + j], target[i * numOut + j],
                                                                   k, n, position, inverse);
                                    expected += g * x[i][k + offset];
                                    scale += std::fabs(g * x[i][k + offset]);
                                }
                            // One rounding per multiply-add, a few in each ramp's gain.
                            ASSERT_NEAR(y[j][k + offset], expected, (inputs.size() + 8) * 1.2e-7 * (scale + 1.0))
                                << "output " << j << " sample " << k << " n=" << n << " offset=" << offset << " on "
                                << target_ << " with " << inputs.size() << " inputs";
                        }
                        ASSERT_EQ(0, std::memcmp(y[j].data(), alone[j].data(), y[j].size() * sizeof(float)))
                            << "output " << j << " alone differs, n=" << n << " offset=" << offset << " on "
                            << target_ << " with " << inputs.size() << " inputs";
                        ASSERT_EQ(bits(y[j][n + offset]), bits(before[j][n + offset])) << "wrote beyond n=" << n;
                        for (unsigned long k = 0; k < offset; ++k)
                            ASSERT_EQ(bits(y[j][k]), bits(before[j][k])) << "wrote before the offset";
                    }
                }
    });
}

TEST(SimdKernels, FirMatchesDirectConvolutionInDouble)
{
    forEachTarget([](const std::string& target) {
        // The reverse dot product on its own, over every length of the table.
        for (unsigned long n : kLengths)
        {
            const auto h = randomFloats(n + 1, 30), x = randomFloats(n + 1, 31);
            double expected = 0.0, scale = 0.0;
            for (unsigned long k = 0; k < n; ++k)
                expected += double(h[k]) * x[n - k], scale += std::fabs(double(h[k]) * x[n - k]);
            ASSERT_NEAR(SimdFir::ReverseDot(h.data(), x.data() + n, n), expected, 1e-6 * (scale + 1.0))
                << "n=" << n << " on " << target;
        }
        // A filter over blocks of odd sizes (the history wraps at every position), in place, and
        // the same signal in one call (longer than a stretch): the same bits, since every output
        // sums its taps in the same order however the signal is cut.
        for (unsigned int length : {1u, 7u, 64u, 513u})
        {
            const auto h = randomFloats(length, 32);
            const auto x = randomFloats(3000, 33);
            std::vector<float> history(length, 0.0f), y = x, scratch(SimdFir::ScratchSize(length), 0.0f);
            unsigned int position = 0;
            for (unsigned long start = 0, block = 1; start < x.size(); start += block, block = block * 3 % 257 + 1)
            {
                const unsigned long n = std::min<unsigned long>(block, x.size() - start);
                SimdFir::Process(y.data() + start, y.data() + start, n, h.data(), history.data(), length, position,
                                 scratch.data());
            }
            std::vector<float> whole(x.size()), wholeHistory(length, 0.0f);
            unsigned int wholePosition = 0;
            SimdFir::Process(whole.data(), x.data(), x.size(), h.data(), wholeHistory.data(), length, wholePosition,
                             scratch.data());
            EXPECT_EQ(position, wholePosition) << "taps=" << length << " on " << target;
            EXPECT_EQ(history, wholeHistory) << "taps=" << length << " on " << target;
            for (unsigned long i = 0; i < x.size(); ++i)
            {
                double expected = 0.0, scale = 0.0;
                for (unsigned long k = 0; k < length && k <= i; ++k)
                    expected += double(h[k]) * x[i - k], scale += std::fabs(double(h[k]) * x[i - k]);
                ASSERT_NEAR(y[i], expected, 1e-6 * (scale + 1.0)) << "taps=" << length << " i=" << i << " on " << target;
                ASSERT_EQ(bits(y[i]), bits(whole[i])) << "taps=" << length << " i=" << i << " on " << target;
            }
        }
    });
}

// Delay reads at a delay per sample, a vector of outputs at a time where every tap of the vector
// lies before the newest sample, one sample at a time elsewhere.
// - Against the one-sample loop: delays reaching before the block, read in one call and again
//   one output per call (the delay less the output's index: the same position), the same bits.
// - Across instruction sets: delays wandering over fractions and whole samples, into the block's
//   newest samples (clamped taps) and out of range (NaN, infinities, 0, negative, beyond the
//   line), the same bits on every set.
TEST(SimdKernels, DelayPerSampleReadsMatchTheOneSampleRead)
{
    const unsigned long n = 517;
    std::mt19937 rng(41);
    std::uniform_int_distribution<int> whole(n + 3, 3000), part(0, 63);
    std::vector<float> far(n), mixed(n);
    for (unsigned long i = 0; i < n; ++i)
    {
        // No half samples: nearest rounds ties to even, which a shift by an odd index changes.
        far[i] = static_cast<float>(whole(rng)) + static_cast<float>(2 * part(rng) + 1) / 128.0f;
        mixed[i] = i % 3 == 0 ? far[i] : static_cast<float>(i % 40) * 0.37f;
    }
    const float specials[] = {std::nanf(""), INFINITY, -INFINITY, 0.0f, -0.0f, -5.0f, 1e30f, 0.3f, 2.5f};
    for (unsigned long k = 0; k < std::size(specials); ++k)
        mixed[11 + 29 * k] = specials[k];
    const auto history = randomFloats(9000, 42);
    const auto x = randomFloats(n, 43);
    const auto run = [&](int m, const std::vector<float>& delays, bool oneByOne) {
        const auto mode = static_cast<Delay::InterpolationMode>(m);
        Delay line(100.0f, mode);
        for (unsigned long i = 0; i + n <= history.size(); i += n)
        {
            line.TapIn(history.data() + i, n, 0);
            line.AdvanceWritePosition(n);
        }
        line.TapIn(x.data(), n, 0);
        std::vector<float> y(n);
        float state = 0.0f;
        if (!oneByOne)
            line.TapOut(y.data(), delays.data(), n, mode, state);
        else
            for (unsigned long i = 0; i < n; ++i)
            {
                const float d = delays[i] - static_cast<float>(i);
                line.TapOut(y.data() + i, &d, 1, mode, state);
            }
        return y;
    };
    std::vector<std::vector<float>> firstSet;
    forEachTarget([&](const std::string& target) {
        unsigned int c = 0;
        for (int m : {0, 1, 2, 3, 5, 6, 7, 8})
        {
            const std::vector<float> y = run(m, far, false), z = run(m, far, true), w = run(m, mixed, false);
            for (unsigned long i = 0; i < n; ++i)
                ASSERT_EQ(bits(y[i]), bits(z[i])) << "mode " << m << " at " << i << " on " << target;
            if (firstSet.size() <= c)
                firstSet.push_back(w);
            for (unsigned long i = 0; i < n; ++i)
                ASSERT_EQ(bits(w[i]), bits(firstSet[c][i])) << "mode " << m << " at " << i << " on " << target;
            ++c;
        }
    });
}

namespace
{
using C = Complex<float>;

using velomtest::randomSpectrum;

// The inverse DFT in double: directly up to 256 points, beyond by a recursive radix-2 split in
// double (exact twiddles from std::polar), so the large sizes stay quick in an unoptimised
// sanitized build too. The split's own rounding (a few units of the double's last place per
// level) stays far below the float transform's tolerance.
std::vector<std::complex<double>> inverseInDouble(const std::vector<std::complex<double>>& x)
{
    const unsigned long n = x.size();
    std::vector<std::complex<double>> out(n);
    if (n <= 256)
    {
        std::vector<std::complex<double>> w(n);
        for (unsigned long k = 0; k < n; ++k)
            w[k] = std::polar(1.0, 2.0 * M_PI * static_cast<double>(k) / static_cast<double>(n));
        for (unsigned long j = 0; j < n; ++j)
        {
            std::complex<double> sum = 0.0;
            for (unsigned long k = 0; k < n; ++k)
                sum += x[k] * w[(j * k) % n];
            out[j] = sum;
        }
        return out;
    }
    std::vector<std::complex<double>> even(n / 2), odd(n / 2);
    for (unsigned long k = 0; k < n / 2; ++k)
        even[k] = x[2 * k], odd[k] = x[2 * k + 1];
    const auto e = inverseInDouble(even);
    const auto o = inverseInDouble(odd);
    for (unsigned long j = 0; j < n / 2; ++j)
    {
        const auto t = std::polar(1.0, 2.0 * M_PI * static_cast<double>(j) / static_cast<double>(n)) * o[j];
        out[j] = e[j] + t;
        out[j + n / 2] = e[j] - t;
    }
    return out;
}

double maxError(const std::vector<C>& y, const std::vector<std::complex<double>>& unscaled)
{
    const double n = static_cast<double>(y.size());
    double m = 0.0;
    for (unsigned long j = 0; j < y.size(); ++j)
        m = std::max(m, std::abs(std::complex<double>(y[j].re, y[j].im) - unscaled[j] / n));
    return m;
}
} // namespace

TEST(SimdKernels, FFTMatchesDFTInDoubleOnEveryTarget)
{
    for (unsigned long n = 2, bits = 1; n <= 65536; n *= 2, ++bits)
    {
        const std::vector<C> x = randomSpectrum(n, static_cast<unsigned>(n) + 7);
        std::vector<std::complex<double>> xd(n);
        for (unsigned long k = 0; k < n; ++k)
            xd[k] = {x[k].re, x[k].im};
        const auto expected = inverseInDouble(xd);
        // a random spectrum gives outputs of about 1/sqrt(n); rounding grows with log2 n
        const double tolerance = 8e-7 * (bits + 1) / std::sqrt(static_cast<double>(n));
        forEachTarget([&](const std::string& target) {
            ComplexFFTSplitRadix<float> fft(n);
            std::vector<C> y(n), inPlace = x;
            fft.ifft(y.data(), x.data());
            fft.ifft(inPlace.data(), inPlace.data());
            EXPECT_LT(maxError(y, expected), tolerance) << "N = " << n << " on " << target;
            for (unsigned long j = 0; j < n; ++j)
                ASSERT_TRUE(y[j].re == inPlace[j].re && y[j].im == inPlace[j].im)
                    << "in place differs, N = " << n << " on " << target;
        });
    }
}

TEST(SimdKernels, FFTRoundTripRestoresTheSignal)
{
    // The forward transform is N conj(ifft(conj(y))): going there and back gives x again.
    forEachTarget([](const std::string& target) {
        for (unsigned long n : {4ul, 32ul, 1024ul, 16384ul})
        {
            const std::vector<C> x = randomSpectrum(n, 3);
            ComplexFFTSplitRadix<float> fft(n);
            std::vector<C> y(n), z(n);
            fft.ifft(y.data(), x.data());
            for (auto& v : y)
                v.im = -v.im;
            fft.ifft(z.data(), y.data());
            double m = 0.0;
            for (unsigned long j = 0; j < n; ++j)
                m = std::max(m, std::abs(std::complex<double>(z[j].re * n - x[j].re, -z[j].im * n - x[j].im)));
            EXPECT_LT(m, 1e-6 * std::log2(static_cast<double>(n)) * 2.0) << "N = " << n << " on " << target;
        }
    });
}

TEST(SimdKernels, TransformAndFilterAllocateNothing)
{
    if (!velomdsp::testing::AllocationCounter::Available())
        GTEST_SKIP() << "allocation hooks need the AddressSanitizer build";
    ComplexFFTSplitRadix<float> fft(1024);
    fft.SetSize(4096, false); // tables for the new size come with the next transform
    std::vector<C> x = randomSpectrum(4096, 1), y(4096);
    FirTimeDomain fir(255);
    const auto h = randomFloats(256, 2);
    fir.SetCoefficients(h.data());
    std::vector<float> in = randomFloats(512, 3), out(512);
    velomdsp::testing::AllocationCounter counter;
    fft.ifft(y.data(), x.data());
    fft.ifft(x.data(), x.data());
    fir.Process(out.data(), in.data(), 512);
    fir.Process(in.data(), in.data(), 512);
    EXPECT_EQ(counter.Count(), 0);
}

namespace
{
// The exchange layout of a stable cascade: poles of radius 0.3 to 0.97, zeros anywhere up to
// radius 1.3, a gain of exactly 1 on every third channel.
std::vector<float> randomCascade(unsigned int sections, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> radius(0.3f, 0.97f), zero(0.0f, 1.3f), angle(0.0f, 3.14159f),
        gain(0.2f, 2.0f);
    std::vector<float> v(4 * sections + 1);
    v[0] = seed % 3 == 0 ? 1.0f : gain(rng);
    for (unsigned int k = 0; k < sections; ++k)
    {
        const float r = radius(rng), t = angle(rng), q = zero(rng), u = angle(rng);
        v[4 * k + 1] = -2.0f * q * std::cos(u);
        v[4 * k + 2] = q * q;
        v[4 * k + 3] = -2.0f * r * std::cos(t);
        v[4 * k + 4] = r * r;
    }
    return v;
}

struct CascadeSet
{
    std::vector<std::unique_ptr<BiquadCascade>> cascades;
    std::vector<BiquadCascade*> pointers;
};

CascadeSet makeCascades(const std::vector<unsigned int>& sections)
{
    CascadeSet set;
    for (unsigned int c = 0; c < sections.size(); ++c)
    {
        set.cascades.push_back(std::make_unique<BiquadCascade>(sections[c]));
        set.cascades.back()->SetCoefficients(randomCascade(sections[c], 11 * c + sections[c]).data());
        set.pointers.push_back(set.cascades.back().get());
    }
    return set;
}

// Two blocks (the second continues from the state the first left) of every channel: one cascade
// after another, then as a bank on each target; in place on odd channels. Every sample and every
// state must be the same bits.
void expectBankMatchesOneByOne(const std::vector<unsigned int>& sections, unsigned long n, const std::string& what)
{
    const auto channels = static_cast<unsigned int>(sections.size());
    const unsigned long lengths[2] = {n, 37};
    std::vector<std::vector<float>> inputs(channels), expected(channels);
    CascadeSet reference = makeCascades(sections);
    for (unsigned int c = 0; c < channels; ++c)
    {
        inputs[c] = randomFloats(n + 37, 100 + c);
        expected[c].resize(n + 37);
        reference.pointers[c]->Process(expected[c].data(), inputs[c].data(), n);
        reference.pointers[c]->Process(expected[c].data() + n, inputs[c].data() + n, 37);
    }
    // The states, seen through two more samples of silence.
    const float silence[2] = {0.0f, 0.0f};
    std::vector<std::array<float, 2>> probes(channels);
    for (unsigned int c = 0; c < channels; ++c)
        reference.pointers[c]->Process(probes[c].data(), silence, 2);
    forEachTarget([&](const std::string& target) {
        CascadeSet bank = makeCascades(sections);
        std::vector<std::vector<float>> outputs(channels);
        for (unsigned int c = 0; c < channels; ++c)
            outputs[c] = c % 2 == 1 ? inputs[c] : std::vector<float>(n + 37, 0.0f);
        unsigned long start = 0;
        for (unsigned long length : lengths)
        {
            std::vector<float*> out(channels);
            std::vector<const float*> in(channels);
            for (unsigned int c = 0; c < channels; ++c)
            {
                out[c] = outputs[c].data() + start;
                in[c] = c % 2 == 1 ? out[c] : inputs[c].data() + start;
            }
            BiquadCascade::ProcessBank(bank.pointers.data(), out.data(), in.data(), channels, length);
            start += length;
        }
        for (unsigned int c = 0; c < channels; ++c)
        {
            for (unsigned long i = 0; i < n + 37; ++i)
                ASSERT_EQ(bits(outputs[c][i]), bits(expected[c][i]))
                    << what << " on " << target << ": channel " << c << " sample " << i;
            float probe[2];
            bank.pointers[c]->Process(probe, silence, 2);
            for (int i = 0; i < 2; ++i)
                ASSERT_EQ(bits(probe[i]), bits(probes[c][i])) << what << " on " << target << ": state of channel " << c;
        }
    });
}
} // namespace

TEST(SimdKernels, BiquadBankIsTheOneChannelCascadeBitForBitOnEveryTarget)
{
    for (unsigned int channels : {1u, 2u, 3u, 4u, 7u, 8u, 17u})
        for (unsigned int sections = 1; sections <= 8; ++sections)
            for (unsigned long n : {0ul, 1ul, 63ul, 64ul, 512ul})
            {
                // The longest blocks on fewer cases keep the test quick under the sanitizers.
                if (n == 512 && sections % 3 != 0 && channels != 17)
                    continue;
                expectBankMatchesOneByOne(std::vector<unsigned int>(channels, sections), n,
                                          std::to_string(channels) + " x " + std::to_string(sections) +
                                              " sections, n=" + std::to_string(n));
            }
    // Runs of different section counts (and a cascade of none) go through in their runs.
    expectBankMatchesOneByOne({3, 3, 2, 2, 2, 0, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 1}, 100, "mixed counts");
}

TEST(SimdKernels, MultiEqualizerChannelsMatchMonoEqualizersThroughFades)
{
    // 19 channels of 3 sections (two groups of lanes and a rest); some channels fade to new
    // settings while the others run steady, one outlet is unconnected.
    const unsigned int channels = 19, n = 64;
    MultiEqualizer eq(channels, 3);
    eq.Configure(48000, n, true);
    std::vector<std::unique_ptr<MonoEqualizer>> mono;
    for (unsigned int c = 0; c < channels; ++c)
    {
        mono.push_back(std::make_unique<MonoEqualizer>(3));
        mono.back()->Configure(48000, n, true);
    }
    const auto set = [&](unsigned int c, unsigned int k, float dB, bool immediate) {
        const float hz = 150.0f * static_cast<float>(c + 1) + 1000.0f * static_cast<float>(k);
        eq.SetFilterType(c, k, BiquadCookbook::PeakingEQ, immediate);
        eq.SetFreq(c, k, hz, immediate);
        eq.SetdBGain(c, k, dB, immediate);
        mono[c]->SetFilterType(k, BiquadCookbook::PeakingEQ, immediate);
        mono[c]->SetFreq(k, hz, immediate);
        mono[c]->SetdBGain(k, dB, immediate);
    };
    for (unsigned int c = 0; c < channels; ++c)
        for (unsigned int k = 0; k < 3; ++k)
            set(c, k, 6.0f - static_cast<float>(c + k), true);
    std::vector<short> status(2 * channels + 1, 1);
    status[channels + 5] = 0; // outlet 5 unconnected
    eq.SetInletsAndOutletsStatus(status.data());

    std::vector<std::vector<float>> x(channels), y(channels, std::vector<float>(n)), r(channels, std::vector<float>(n));
    std::vector<float*> out(channels);
    std::vector<const float*> in(channels);
    for (int block = 0; block < 40; ++block)
    {
        if (block % 7 == 1)
            for (unsigned int c = block % 3; c < channels; c += 4)
                set(c, 1, static_cast<float>(block % 5) - 2.0f, false);
        for (unsigned int c = 0; c < channels; ++c)
        {
            x[c] = randomFloats(n, 1000 * block + c);
            out[c] = y[c].data();
            in[c] = x[c].data();
            if (c == 5)
                std::fill(r[c].begin(), r[c].end(), 0.0f);
            else
                mono[c]->Process(r[c].data(), x[c].data(), n);
        }
        eq.Process(out.data(), in.data(), n);
        for (unsigned int c = 0; c < channels; ++c)
            for (unsigned int i = 0; i < n; ++i)
                ASSERT_EQ(bits(y[c][i]), bits(r[c][i])) << "block " << block << " channel " << c << " sample " << i;
    }
}

TEST(SimdKernels, BiquadBankAllocatesNothing)
{
    if (!velomdsp::testing::AllocationCounter::Available())
        GTEST_SKIP() << "allocation hooks need the AddressSanitizer build";
    CascadeSet bank = makeCascades(std::vector<unsigned int>(17, 6));
    std::vector<std::vector<float>> buffers(17, randomFloats(512, 4));
    std::vector<float*> out;
    for (auto& b : buffers)
        out.push_back(b.data());
    std::vector<const float*> in(out.begin(), out.end());
    MultiEqualizer eq(17, 4);
    eq.Configure(48000, 512, true);
    std::vector<short> status(2 * 17 + 1, 1);
    eq.SetInletsAndOutletsStatus(status.data());
    eq.SetdBGain(3, 2, 6.0f, false); // a fade on one channel
    velomdsp::testing::AllocationCounter counter;
    BiquadCascade::ProcessBank(bank.pointers.data(), out.data(), in.data(), 17, 512);
    for (int b = 0; b < 4; ++b)
        eq.Process(out.data(), in.data(), 512);
    EXPECT_EQ(counter.Count(), 0);
}

TEST(SimdKernels, ShelfBankMatchesEachChannelsCrossfadingShelfOnEveryTarget)
{
    // 19 channels (two groups of lanes and a rest) against 19 crossfading shelves run one after
    // another, bit for bit: the default set's fade, a shaped set, a flat set with a gain, an
    // emptying, a rate change; blocks of 64, 1, 0, 17 and 200 samples, in place every other block.
    const unsigned int channels = 19;
    forEachTarget([&](const std::string& target) {
        MultiFadedHLShelf bank(channels);
        std::vector<std::unique_ptr<FadedHLShelf>> single;
        const HLShelf::Parameters defaults;
        const float values[6] = {defaults.gain, defaults.low,     defaults.mid,
                                 defaults.high, defaults.lowFreq, defaults.highFreq};
        for (unsigned int c = 0; c < channels; ++c)
        {
            single.push_back(std::make_unique<FadedHLShelf>());
            single.back()->Configure(bank.GetSamplerate(), bank.GetMaxBlockSize(), true);
            single.back()->fadeTime = 30.0f;
            single.back()->SetCoefficients(values, false);
            single.back()->Clear();
        }
        const auto configure = [&](float rate) {
            bank.Configure(rate, 256, true);
            for (auto& f : single)
                f->Configure(rate, 256, true);
        };
        const auto set = [&](const HLShelf::Parameters& p) {
            bank.SetParameters(p);
            const float v[6] = {p.gain, p.low, p.mid, p.high, p.lowFreq, p.highFreq};
            for (auto& f : single)
                f->SetCoefficients(v, false);
        };
        configure(48000.0f);
        const unsigned long sizes[] = {64, 1, 0, 17, 200, 64};
        std::vector<std::vector<float>> x(channels), y(channels), r(channels);
        std::vector<float*> out(channels);
        std::vector<const float*> in(channels);
        bool wasBank = false;
        for (int block = 0; block < 400; ++block)
        {
            if (block == 40)
                set(HLShelf::Parameters(-6, 4, -2, 8, 300, 5000));
            if (block == 120)
                set(HLShelf::Parameters(-3, 0, 0, 0, 300, 5000));
            if (block == 200)
            {
                bank.Clear();
                for (auto& f : single)
                    f->Clear();
            }
            if (block == 230)
                set(HLShelf::Parameters(2, -12, 3, 0, 150, 9000));
            if (block == 320)
                configure(44100.0f);
            const unsigned long n = sizes[block % 6];
            const bool inPlace = block % 2 == 1;
            for (unsigned int c = 0; c < channels; ++c)
            {
                x[c] = randomFloats(n, 7919 * block + c);
                y[c] = x[c];
                r[c].assign(n, 0.0f);
                out[c] = y[c].data();
                in[c] = inPlace ? y[c].data() : x[c].data();
                single[c]->processBlock(r[c].data(), x[c].data(), n, false);
            }
            bank.Process(out.data(), in.data(), n);
            wasBank = wasBank || bank.IsRunningAsBank();
            for (unsigned int c = 0; c < channels; ++c)
                for (unsigned long i = 0; i < n; ++i)
                    ASSERT_EQ(bits(y[c][i]), bits(r[c][i]))
                        << target << " block " << block << " channel " << c << " sample " << i;
        }
        EXPECT_TRUE(wasBank) << target << ": the steady channels never ran as a bank";
    });
}

TEST(SimdKernels, ShelfBankAllocatesNothing)
{
    if (!velomdsp::testing::AllocationCounter::Available())
        GTEST_SKIP() << "allocation hooks need the AddressSanitizer build";
    MultiFadedHLShelf bank(11);
    bank.Configure(48000, 64, true);
    bank.SetParameters(HLShelf::Parameters(-6, 4, -2, 8, 300, 5000));
    std::vector<std::vector<float>> buffers(11, randomFloats(64, 9));
    std::vector<float*> out;
    for (auto& b : buffers)
        out.push_back(b.data());
    std::vector<const float*> in(out.begin(), out.end());
    velomdsp::testing::AllocationCounter counter;
    // The fade, the hand-over to the bank, the bank, a new set handing it back.
    for (int b = 0; b < 60; ++b)
    {
        if (b == 40)
            bank.SetParameters(HLShelf::Parameters(-3, 0, 0, 0, 300, 5000));
        bank.Process(out.data(), in.data(), 64);
    }
    EXPECT_EQ(counter.Count(), 0);
}

} // namespace simd_kernels_test
