// Clearing a running reverberation: from the clear on it renders exactly what a reverberation
// that never had a tail renders, while no block fills a whole ring. Lines first read within
// their delays, then lengthened towards the 1500 ms they hold, must find nothing from before.

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "RoomTestSupport.h"
#include "room/AurnReverb.h"

namespace reverb_clear_test
{

namespace
{

using namespace roomtest;

std::unique_ptr<Aurn::Reverb> make(float rate)
{
    auto r = Aurn::Reverb::Create(8, rate);
    r->Configure(rate, 64, true);
    r->SetInterpolationMode(static_cast<velomdsp::Delay::InterpolationMode>(3));
    r->CompensateInputPower(false);
    return r;
}

Signals noise(unsigned long frames, unsigned seed)
{
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    Signals s = Zeros(8, frames);
    for (Signal& c : s)
        for (float& x : c)
            x = u(g);
    return s;
}

TEST(ReverbClear, AfterAClearTheTailIsThatOfAFreshReverberation)
{
    for (float rate : {48000.0f, 96000.0f})
    {
        SCOPED_TRACE(rate);
        const unsigned long second = static_cast<unsigned long>(rate);
        auto used = make(rate);
        auto fresh = make(rate);
        // The used one fills its lines for two seconds; the fresh one hears silence as long.
        RunBlocks(*used, noise(2 * second, 1), 8, 64);
        RunBlocks(*fresh, Zeros(8, 2 * second), 8, 64);
        used->Clear();

        // The same input from here on: a second at the initial delays, then delays up to the
        // longest a line holds, which reach back past everything written since the clear.
        const Signals input = noise(second, 2);
        Signals a = RunBlocks(*used, input, 8, 64);
        Signals b = RunBlocks(*fresh, input, 8, 64);
        velomdsp::Vector<float> longer(8);
        for (unsigned int i = 0; i < 8; ++i)
            longer[i] = 1500.0f - 37.0f * static_cast<float>(i);
        used->SetDelays(longer);
        fresh->SetDelays(longer);
        const Signals laterA = RunBlocks(*used, noise(2 * second, 3), 8, 64);
        const Signals laterB = RunBlocks(*fresh, noise(2 * second, 3), 8, 64);
        for (unsigned int c = 0; c < 8; ++c)
        {
            a[c].insert(a[c].end(), laterA[c].begin(), laterA[c].end());
            b[c].insert(b[c].end(), laterB[c].begin(), laterB[c].end());
            for (size_t j = 0; j < a[c].size(); ++j)
                ASSERT_EQ(a[c][j], b[c][j]) << "line " << c << " frame " << j;
        }
        EXPECT_GT(Energy(a), 1.0);
    }
}

} // namespace

} // namespace reverb_clear_test
