// The virtual-speaker Ambisonics decoder swaps its inner objects while a block runs on another
// thread: the audio side never sees a half-built decoder and never waits longer than a swap.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "PanTestSupport.h"
#include "decoder/AurnVirtualAmbisonicDecoding.h"

namespace virtual_decoder_race_test
{

namespace
{

TEST(VirtualAmbisonicDecodingRace, LayoutChangesWhileProcessing)
{
    const unsigned K = 9, L = 8;
    const unsigned long n = 64;
    Aurn::VirtualAmbisonicDecoding d(K, L);
    d.Configure(48000.0f, n, true);
    d.SetLoudspeakerPositions(aurntest::Layout({0, 45, 90, 135, 180, 225, 270, 315}));
    std::atomic<bool> done{false};
    std::atomic<bool> finite{true};
    std::thread audio(
        [&]
        {
            aurntest::Channels in(K, n), out(L, n);
            in.Noise(2);
            while (!done.load())
            {
                d.Process(out.out(), in.in(), n);
                for (const auto& c : out.data)
                    for (float y : c)
                        if (!std::isfinite(y))
                            finite = false;
            }
        });
    for (int i = 0; i < 12; ++i)
    {
        const double turn = 5.0 * (i + 1);
        d.SetLoudspeakerPositions(aurntest::Layout(
            {turn, turn + 45, turn + 90, turn + 135, turn + 180, turn + 225, turn + 270, turn + 315}));
    }
    done = true;
    audio.join();
    EXPECT_TRUE(finite.load());
    EXPECT_EQ(d.GetNumBuilds(), 13u);
}

} // namespace

} // namespace virtual_decoder_race_test
