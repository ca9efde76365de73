// The DSP driver: connection counts, signal order, fan-in, buffers, cycles, allocations.
#include "test_classes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace maxhost;
using maxhost_test::calls;

namespace {

// Pairs gtest with the shared host fixture; every test below drives its host member.
class Dsp : public ::testing::Test, public maxhost_test::HostFixture {};

// Boxes are created sink first so that creation order and signal order differ. The assertions show
// perform still runs sources before sinks, because the probe sees this vector's values.
TEST_F(Dsp, ReverseCreatedChainRunsInSignalOrderWithSummedFanIn) {
  // created in reverse order: the probe first, its sources after it
  t_object *probe = host.createBox("t.probe~");
  // The expectations below require this setting to turn the fan-in sum of 3 into 1.5, a factor of
  // one half.
  t_object *gain = host.createBox("example.gain~ @gain -6.0205999132796");
  t_object *one = host.createBox("t.const~ @value 1.");
  t_object *two = host.createBox("t.const~ @value 2.");
  ASSERT_TRUE(probe && gain && one && two);
  ASSERT_TRUE(host.connect(one, 0, gain, 0));
  ASSERT_TRUE(host.connect(two, 0, gain, 0));   // fan-in: 1 + 2
  ASSERT_TRUE(host.connect(gain, 0, probe, 0));
  // A second identical cord is refused, so gain reaches the probe's inlet 0 only once.
  ASSERT_TRUE(host.connect(gain, 0, probe, 0) == false);
  ASSERT_TRUE(host.connect(one, 0, probe, 0));  // fan-in on the probe: 1.5 + 1
  host.record(probe, 0);
  host.record(probe, 1);
  host.record(gain, 0);
  ASSERT_TRUE(host.startDsp(48000, 16));
  // The four counts match the probe's two inlets and two outlets: two cords into inlet 0, none
  // into inlet 1, and one recording on each outlet, which counts like a cord.
  EXPECT_EQ(calls.front(), "dsp64 counts 2 0 1 1 sr 48000 vs 16");  // both outlets recorded
  host.runVectors(2);
  auto g = host.recorded(gain, 0), p0 = host.recorded(probe, 0), p1 = host.recorded(probe, 1);
  // Two vectors of 16 samples give 32 recorded samples.
  ASSERT_EQ(g.size(), 32u);
  // Each probe outlet reads as its inlet plus one, as both expected values show.
  for (size_t i = 0; i < g.size(); ++i) {
    EXPECT_NEAR(g[i], 1.5, 1e-12);
    EXPECT_NEAR(p0[i], 3.5, 1e-12);  // 1.5 + 1 + 1, no vector of delay
    EXPECT_NEAR(p1[i], 1.0, 1e-12);  // unconnected inlet reads zeros
  }
  EXPECT_EQ(sys_getdspstate(), 1);
  EXPECT_EQ(sys_getdspobjdspstate(Host::object(gain)), 1);
  // Disabling a box while DSP runs turns its per-object state to 0.
  host.setDisabled(gain, true);
  EXPECT_EQ(sys_getdspobjdspstate(Host::object(gain)), 0);
  host.stopDsp();
  EXPECT_EQ(sys_getdspstate(), 0);
}

TEST_F(Dsp, ARecordedOutletCountsAsConnected) {
  // as a cord into a recording object would: a cord and a recording count once each, and an
  // outlet neither recorded nor connected counts 0
  t_object *probe = host.createBox("t.probe~");
  t_object *gain = host.createBox("example.gain~");
  ASSERT_TRUE(probe && gain);
  // The probe's outlet 0 feeds gain and is also recorded, which gives the 2 in its counts. Outlet
  // 1 is only recorded, which gives the 1.
  ASSERT_TRUE(host.connect(probe, 0, gain, 0));
  host.record(probe, 0);
  host.record(probe, 1);
  ASSERT_TRUE(host.startDsp(48000, 16));
  EXPECT_EQ(calls.front(), "dsp64 counts 0 0 2 1 sr 48000 vs 16");
  host.stopDsp();
  calls.clear();
  // A probe added after the first run gets its own dsp64 call on restart, and calls.back() reads
  // it. With nothing connected or recorded, all four counts are 0.
  t_object *bare = host.createBox("t.probe~");
  ASSERT_TRUE(host.startDsp(48000, 16));
  EXPECT_EQ(calls.back(), "dsp64 counts 0 0 0 0 sr 48000 vs 16");
  (void)bare;
}

TEST_F(Dsp, InPlaceBuffersUnlessTheObjectAsksOtherwise) {
  t_object *shared = host.createBox("t.probe~");
  t_object *separate = host.createBox("t.probe~ @noinplace 1");
  ASSERT_TRUE(host.startDsp(44100, 8));
  // Clearing after start leaves only what the perform routines log.
  calls.clear();
  host.processVector();
  // Each probe logs, in creation order, whether its input and output buffers were shared or
  // separate. The two probes differ only in @noinplace 1.
  EXPECT_EQ(calls, (std::vector<std::string>{"shared", "separate"}));
  (void)shared;
  (void)separate;
}

TEST_F(Dsp, SignalCycleIsRefusedNamingTheBoxes) {
  // a and b feed each other, and c only feeds into the cycle.
  t_object *a = host.createBox("example.gain~"), *b = host.createBox("example.gain~ @gain -1.");
  t_object *c = host.createBox("t.const~");
  ASSERT_TRUE(host.connect(a, 0, b, 0));
  ASSERT_TRUE(host.connect(b, 0, a, 0));
  ASSERT_TRUE(host.connect(c, 0, a, 0));
  std::string err;
  EXPECT_FALSE(host.startDsp(48000, 64, &err));
  // The error names the boxes in the cycle by their box text. It leaves out c, which feeds the
  // cycle without being part of it.
  EXPECT_NE(err.find("signal cycle"), std::string::npos);
  EXPECT_NE(err.find("example.gain~ @gain -1."), std::string::npos) << err;
  EXPECT_EQ(err.find("t.const~"), std::string::npos) << err;
  // A refused start leaves DSP off.
  EXPECT_FALSE(host.dspRunning());
}

TEST_F(Dsp, SettingsBeforeAndAfterTheFirstStart) {
  t_dspsettings s;
  // Before any start the call fails, yet it still fills the struct with zeros and a sample rate of
  // 1.
  EXPECT_EQ(dsp_getsettings(&s), MAX_ERR_GENERIC);
  EXPECT_EQ(s.interrupt, 0);
  EXPECT_EQ(s.iobuffer, 0);
  EXPECT_EQ(s.vectorsize, 0);
  EXPECT_EQ(s.samplerate, 1.0);
  // Going by the checks, the arguments are sample rate, vector size, I/O buffer size and interrupt
  // flag. Sample rate and block size read back before DSP starts.
  host.configure(96000, 32, 512, 1);
  EXPECT_EQ(sys_getsr(), 96000.0);
  EXPECT_EQ(sys_getblksize(), 32);
  ASSERT_TRUE(host.startDsp(96000, 32));
  EXPECT_EQ(dsp_getsettings(&s), MAX_ERR_NONE);
  EXPECT_EQ(s.iobuffer, 512);
  EXPECT_EQ(s.interrupt, 1);
  EXPECT_EQ(s.vectorsize, 32);
}

// t.alloc~ allocates inside its perform routine, so one vector with it present counts at least one
// allocation.
TEST_F(Dsp, AllocationCountSeesAllocatingPerformRoutines) {
  t_object *gain = host.createBox("example.gain~");
  t_object *alloc = host.createBox("t.alloc~");
  (void)alloc;
  // 256 samples of input cover the four 64-sample vectors run below.
  host.setInput(gain, 0, std::vector<double>(256, 0.5));
  ASSERT_TRUE(host.startDsp(48000, 64));
  // The counter is reset after startDsp, so only allocations made while vectors run are counted.
  host.resetPerformAllocations();
  host.processVector();
  EXPECT_GE(host.performAllocations(), 1);
  // Once the allocating box is freed and DSP restarted, four vectors with only gain must count
  // zero.
  host.freeBox(alloc);
  host.stopDsp();
  ASSERT_TRUE(host.startDsp(48000, 64));
  host.resetPerformAllocations();
  host.runVectors(4);
  EXPECT_EQ(host.performAllocations(), 0);
}

TEST_F(Dsp, FreeingABoxDropsItsRecordingsAndInputs) {
  t_object *gain = host.createBox("example.gain~");
  t_object *one = host.createBox("t.const~ @value 1.");
  host.record(gain, 0);
  host.record(one, 0);
  host.setInput(gain, 0, std::vector<double>(64, 0.5));
  ASSERT_TRUE(host.startDsp(48000, 16));
  host.processVector();
  // Freeing gain while DSP runs drops its recording and input, and the next vector must not touch
  // it.
  host.freeBox(gain);
  host.processVector();  // the freed box is not looked at any more
  EXPECT_TRUE(host.recorded(gain, 0).empty());
  // one was recorded across both vectors: 2 × 16 = 32 samples of its constant 1.
  EXPECT_EQ(host.recorded(one, 0), std::vector<double>(32, 1.0));
  // freeAll drops the remaining recording as well.
  host.freeAll();
  host.processVector();
  EXPECT_TRUE(host.recorded(one, 0).empty());
  // a new box (perhaps at a freed box's address) starts without recordings or inputs
  t_object *again = host.createBox("example.gain~");
  // Restarting takes the new box into the chain. It was never recorded, so it reads empty.
  ASSERT_TRUE(host.startDsp(48000, 16));
  host.processVector();
  EXPECT_TRUE(host.recorded(again, 0).empty());
}

TEST_F(Dsp, PerformOnASecondThreadWhileMessagesArrive) {
  t_object *gain = host.createBox("example.gain~");
  // The input covers all 200 vectors of 64 samples.
  host.setInput(gain, 0, std::vector<double>(64 * 200, 0.25));
  ASSERT_TRUE(host.startDsp(48000, 64));
  // The audio thread runs perform while the main thread sends messages to the same box.
  std::thread audio([&] {
    for (int i = 0; i < 200; ++i) host.processVector();
  });
  // Odd i sends "gain -6" and even i sends "bang", 25 of each, which matches the two counts of 25
  // below.
  for (int i = 0; i < 50; ++i) host.send(gain, 0, i % 2 ? "gain -6" : "bang");
  audio.join();
  EXPECT_EQ(host.outletMessages().size(), 25u);
  EXPECT_EQ(host.posts().size(), 25u);
}

}  // namespace
