// Control against audio: perform on one thread, the message tables on another, the low-priority
// queue (deferred Ambisonics setters) on a third. Run under ThreadSanitizer by scripts/test.
#include "support/AurnHost.h"
#include "support/Scene.h"

#include "aurn_aurn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace aurntest;

TEST(AurnRace, PerformMessagesAndTheQueueOnThreeThreads)
{
    AurnHost h;
    t_object* box = h.Create(Config::Hoa(16, "hoa3d", "null"));
    ASSERT_NE(box, nullptr) << h.PostText();
    h.Play(box, DemoInputs(64));
    ASSERT_TRUE(h.host().startDsp(48000, 64)); // configures the engine and reports the connections
    h.host().pumpQueue();
    aurn_aurn_t* x = AurnHost::Record(box);

    const auto inputs = DemoInputs(64);
    std::atomic<bool> done{false};
    std::atomic<bool> finite{true};
    // Rounds of the whole message table sent so far: the audio thread goes on until a few have
    // been sent during its run, however the machine is loaded.
    std::atomic<long> rounds{0};
    std::thread audio([&] {
        std::vector<double> in0 = inputs[0], in1 = inputs[1];
        std::vector<std::vector<double>> outs(16, std::vector<double>(64));
        double* ins[2] = {in0.data(), in1.data()};
        double* outPtrs[16];
        for (int i = 0; i < 16; ++i)
            outPtrs[i] = outs[i].data();
        for (int v = 0; v < 20000 || rounds.load() < 3; ++v)
        {
            aurn_aurn_perform(x, nullptr, ins, 2, outPtrs, 16, 64, 0, nullptr);
            for (auto& o : outs)
                for (double s : o)
                    if (!std::isfinite(s))
                        finite = false;
        }
        done = true;
    });
    std::thread queue([&] {
        while (!done)
        {
            h.host().pumpQueue();
            std::this_thread::yield();
        }
    });
    const char* deferred[] = {"hoaencoding N3D", "hoamode fast", "hoaencoding SN3D", "hoamode precise"};
    size_t k = 0;
    while (!done)
    {
        for (const std::string& m : TableMessages())
        {
            if (done)
                break;
            h.Send(box, m);
            h.Send(box, deferred[k++ % 4]);
        }
        h.Clear();
        ++rounds;
    }
    audio.join();
    queue.join();
    EXPECT_TRUE(finite.load());
    EXPECT_GE(rounds.load(), 3);
}
