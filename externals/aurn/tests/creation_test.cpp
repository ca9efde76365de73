#include "support/AurnHost.h"

#include "aurn_aurn.h"

#include <gtest/gtest.h>

using aurntest::AurnHost;
using aurntest::Config;

TEST(AurnCreation, BuildsTheEngineAndItsInletsAndOutlets)
{
    AurnHost h;
    t_object* box = h.Create(Config{});
    ASSERT_NE(box, nullptr) << h.PostText();
    EXPECT_EQ(h.host().numInlets(box), 2);
    EXPECT_EQ(h.host().numOutlets(box), 5); // four signals and the dump outlet
    EXPECT_NE(AurnHost::Record(box)->header.engine, nullptr);
}
