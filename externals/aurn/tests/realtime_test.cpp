// Real-time behaviour of aurn.aurn_~: no allocation inside perform while every table message
// arrives between vectors and across a DSP restart, and a long run of random messages that
// never lets an exception reach the host nor the outputs leave the finite numbers.
#include "support/AurnHost.h"
#include "support/Scene.h"

#include "aurn_aurn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace aurntest;

namespace
{

// Sends every table message between vectors, across two DSP restarts, and then checks that perform
// never allocated and that nothing posted an error.
TEST(AurnRealtime, PerformNeverAllocates)
{
    AurnHost h;
    t_object* box = h.Create(DemoConfig());
    ASSERT_NE(box, nullptr) << h.PostText();
    h.Play(box, DemoInputs(48000 * 2));
    ASSERT_TRUE(h.host().startDsp(48000, 64));
    // The counter is reset only after the first start, so allocations made while the chain is
    // built are not counted. Those made in perform during both rounds and the final 50 vectors
    // are.
    h.host().resetPerformAllocations();
    // Each round sends all messages with three vectors after each one, then restarts the DSP. The
    // second round therefore meets a freshly started chain.
    for (int round = 0; round < 2; ++round)
    {
        for (const std::string& m : TableMessages())
        {
            h.Send(box, m);
            h.host().runVectors(3);
        }
        h.host().stopDsp();
        ASSERT_TRUE(h.host().startDsp(48000, 64));
    }
    h.host().runVectors(50);
    EXPECT_EQ(h.host().performAllocations(), 0);
    EXPECT_EQ(h.PostText().find("error"), std::string::npos) << h.PostText();
}

// One random argument, drawn from six equal cases. Cases 0 and 1 give an integer in [-5, 300],
// case 2 a float in [-200, 20000), case 3 one of the eight extreme floats, and cases 4 and 5 one
// of the 33 words, the empty one included.
t_atom randomAtom(std::mt19937& rng)
{
    static const char* words[] = {"xyz", "ade", "azim++", "dist", "aurn3", "delay", "gain", "gains", "tr0", "fl",
                                  "fh", "cascade", "type", "freq", "Q", "HighPass", "Foo", "width", "direct",
                                  "room", "early", "cluster", "delays", "reverb", "mute", "source", "hlshelf",
                                  "kemar", "none", "", "x++", "elev", "wfs"};
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 1e300, -1e300, 3.5e38, -0.0, 1e-320};
    switch (std::uniform_int_distribution<int>(0, 5)(rng))
    {
    case 0:
    case 1:
        return maxhost::atomLong(std::uniform_int_distribution<long>(-5, 300)(rng));
    case 2:
        return maxhost::atomFloat(std::uniform_real_distribution<double>(-200.0, 20000.0)(rng));
    case 3:
        return maxhost::atomFloat(specials[std::uniform_int_distribution<int>(0, 7)(rng)]);
    default:
        return maxhost::atomSym(words[std::uniform_int_distribution<int>(0, 32)(rng)]);
    }
}

TEST(AurnRealtime, RandomMessagesLeaveTheObjectSound)
{
    AurnHost h;
    t_object* box = h.Create(DemoConfig());
    ASSERT_NE(box, nullptr) << h.PostText();
    h.Play(box, DemoInputs(48000 * 12));
    ASSERT_TRUE(h.host().startDsp(48000, 64));
    std::mt19937 rng(20261214);
    const auto& names = ClassNames();
    size_t errors = 0;
    for (int i = 0; i < 10000; ++i)
    {
        t_symbol* selector = gensym(names[std::uniform_int_distribution<size_t>(0, names.size() - 1)(rng)].c_str());
        std::vector<t_atom> atoms;
        const int n = std::uniform_int_distribution<int>(0, 12)(rng);
        // Half of the non-empty messages start with an integer from 0 to 5, so selectors that take
        // an index first are often given one in a small range.
        if (n > 0 && std::uniform_int_distribution<int>(0, 1)(rng))
            atoms.push_back(maxhost::atomLong(std::uniform_int_distribution<long>(0, 5)(rng)));
        while (static_cast<int>(atoms.size()) < n)
            atoms.push_back(randomAtom(rng));
        h.host().send(box, 0, selector, atoms);
        // Every tenth message runs one vector and scans the posts. No "unknown exception" may
        // appear, and each post that begins with "error: " is counted. The posts are cleared after
        // each scan.
        if (i % 10 == 0)
        {
            h.host().runVectors(1);
            for (const auto& p : h.Posts())
            {
                ASSERT_EQ(p.find("unknown exception"), std::string::npos) << p;
                errors += p.rfind("error: ", 0) == 0 ? 1 : 0;
            }
            h.Clear();
        }
    }
    EXPECT_GT(errors, 1000u); // the messages did reach the handlers
    // Twenty more vectors after the last message; then every sample recorded on every signal
    // outlet since the start must be finite.
    h.host().runVectors(20);
    for (const auto& channel : h.Recorded(box))
        for (double v : channel)
            ASSERT_TRUE(std::isfinite(v));
}

} // namespace
