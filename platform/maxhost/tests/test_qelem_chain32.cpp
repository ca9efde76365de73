// Queue elements (withdrawable low-priority calls) and the 32-bit signal chain.
#include "maxhost/harness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace maxhost;

namespace {

// Shared by the objects and the tests. The fixture clears it, so each test compares the exact
// order and number of calls.
std::vector<std::string> g_log;

// ---------------------------------------------------------------- q.user: a queue element
struct t_quser {
  // Kept first, so the pointer object_alloc returns can be cast to t_quser.
  t_object ob;
  t_qelem q;
  long runs;
};
t_class *s_quser = nullptr;

// Pre-increments, so the first run logs "run 1" and the second "run 2".
void quser_run(t_quser *x) { g_log.push_back("run " + std::to_string(++x->runs)); }
void *quser_new(t_symbol *, long, t_atom *) {
  auto *x = static_cast<t_quser *>(object_alloc(s_quser));
  // Binds x as the argument quser_run receives when the host pumps its queue.
  x->q = qelem_new(x, reinterpret_cast<method>(quser_run));
  return x;
}
// Freeing the element also withdraws a pending call, which is why pumpQueue returns 0 after
// freeBox in the first test.
void quser_free(t_quser *x) { qelem_free(x->q); }
// Setting an element that is already queued leaves one pending call, not two.
void quser_set(t_quser *x) { qelem_set(x->q); }
void quser_unset(t_quser *x) { qelem_unset(x->q); }

// ---------------------------------------------------------------- q.half~: both chains
struct t_half {
  t_pxobject ob;
};
t_class *s_half = nullptr;

void *half_new(t_symbol *, long, t_atom *) {
  auto *x = static_cast<t_half *>(object_alloc(s_half));
  // Two signal inlets plus the two outlets give four signals, with sp[0] and sp[1] as inputs and
  // sp[2] and sp[3] as outputs.
  z_dsp_setup(&x->ob, 2);
  outlet_new(x, "signal");
  outlet_new(x, "signal");
  return x;
}
void half_free(t_half *x) { z_dsp_free(&x->ob); }

// out0 = (in0 + in1) / 2 in single precision, out1 = the vector size
t_int *half_perform(t_int *w) {
  // w[1] is x and w[2] to w[6] follow dsp_add's six arguments in order, so returning w + 7 steps
  // past this entry.
  long n = static_cast<long>(w[2]);
  auto *a = reinterpret_cast<float *>(w[3]), *b = reinterpret_cast<float *>(w[4]);
  auto *o = reinterpret_cast<float *>(w[5]), *m = reinterpret_cast<float *>(w[6]);
  for (long i = 0; i < n; ++i) {
    o[i] = (a[i] + b[i]) * 0.5f;
    m[i] = static_cast<float>(n);
  }
  return w + 7;
}
void half_dsp(t_half *x, t_signal **sp, short *count) {
  // A signal counts as 1 when something uses it, and here the recorded outlets count as users.
  g_log.push_back("dsp counts " + std::to_string(count[0]) + " " + std::to_string(count[1]) + " " +
                  std::to_string(count[2]) + " " + std::to_string(count[3]) + " sr " +
                  std::to_string(static_cast<long>(sp[0]->s_sr)));
  dsp_add(half_perform, 6, x, sp[0]->s_n, sp[0]->s_vec, sp[1]->s_vec, sp[2]->s_vec, sp[3]->s_vec);
}
void half_perform64(t_object *, t_object *, double **ins, long, double **outs, long, long n, long, void *) {
  for (long i = 0; i < n; ++i) {
    // Negating the sum and writing -1 marks the 64-bit chain apart from the 32-bit one. For
    // example, 0.3 and 1/3 give -0.6333.
    outs[0][i] = -(ins[0][i] + ins[1][i]);
    outs[1][i] = -1;
  }
}
void half_dsp64(t_half *x, t_object *dsp64, short *, double, long, long) {
  g_log.push_back("dsp64");
  dsp_add64(dsp64, &x->ob.z_ob, half_perform64, 0, nullptr);
}

void setup() {
  // Classes persist for the whole process, so later fixtures reuse them.
  if (s_quser) return;
  s_quser = class_new("q.user", reinterpret_cast<method>(quser_new), reinterpret_cast<method>(quser_free),
                      sizeof(t_quser), nullptr, A_GIMME, 0);
  class_addmethod(s_quser, reinterpret_cast<method>(quser_set), "set", 0);
  class_addmethod(s_quser, reinterpret_cast<method>(quser_unset), "unset", 0);
  class_register(gensym("box"), s_quser);
  s_half = class_new("q.half~", reinterpret_cast<method>(half_new), reinterpret_cast<method>(half_free),
                     sizeof(t_half), nullptr, A_GIMME, 0);
  class_addmethod(s_half, reinterpret_cast<method>(half_dsp), "dsp", A_CANT, 0);
  class_addmethod(s_half, reinterpret_cast<method>(half_dsp64), "dsp64", A_CANT, 0);
  class_dspinit(s_half);
  class_register(gensym("box"), s_half);
}

class QelemChain32 : public ::testing::Test {
 protected:
  Host host;
  QelemChain32() {
    setup();
    // Cleared after setup, so nothing logged during class creation reaches a test.
    g_log.clear();
  }
};

TEST_F(QelemChain32, QueueElementRunsOncePerSettingAndCanBeWithdrawn) {
  t_object *box = host.createBox("q.user");
  host.send(box, 0, "set");
  host.send(box, 0, "set");  // already queued: still one call
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(host.pumpQueue(), 1);
  EXPECT_EQ(g_log, std::vector<std::string>{"run 1"});
  host.send(box, 0, "set");
  host.send(box, 0, "unset");
  // unset withdrew the queued call, so nothing runs; the next set queues afresh and logs "run 2".
  EXPECT_EQ(host.pumpQueue(), 0);
  host.send(box, 0, "set");
  host.pumpQueue();
  EXPECT_EQ(g_log, (std::vector<std::string>{"run 1", "run 2"}));
  host.send(box, 0, "set");
  host.freeBox(box);  // the free routine withdraws the pending call
  EXPECT_EQ(host.pumpQueue(), 0);
  EXPECT_EQ(g_log.size(), 2u);
}

TEST_F(QelemChain32, ThirtyTwoBitChainRunsDspWithSingleVectorsAndDefaultStays64) {
  t_object *half = host.createBox("q.half~");
  std::vector<double> a(32), b(32);
  for (size_t i = 0; i < a.size(); ++i) a[i] = 0.1 * double(i), b[i] = 1.0 / 3.0;
  host.setInput(half, 0, a);
  host.setInput(half, 1, b);
  host.record(half, 0);
  host.record(half, 1);
  ASSERT_TRUE(host.startDsp(48000, 16));
  // With both methods registered, the default chain calls only dsp64.
  EXPECT_EQ(g_log, std::vector<std::string>{"dsp64"});
  host.runVectors(1);
  // Index 3 of the first 16-frame vector: a is 0.3 and b is 1/3.
  EXPECT_DOUBLE_EQ(host.recorded(half, 0)[3], -(0.3 + 1.0 / 3.0));

  host.stopDsp();
  host.useChain32(true);
  g_log.clear();
  ASSERT_TRUE(host.startDsp(48000, 16));
  EXPECT_EQ(g_log, std::vector<std::string>{"dsp counts 1 1 1 1 sr 48000"});  // recorded outlets count
  host.runVectors(1);
  auto o = host.recorded(half, 0), m = host.recorded(half, 1);
  ASSERT_EQ(o.size(), 32u);
  // The recording keeps the 16 frames of the 64-bit run, so frames 16 to 31 hold the 32-bit
  // vector.
  for (size_t i = 16; i < 32; ++i) {
    float want = (float(a[i]) + float(b[i])) * 0.5f;  // single precision throughout
    // Exact equality holds because each float result is widened to double without loss.
    EXPECT_EQ(o[i], double(want)) << i;
    EXPECT_EQ(m[i], 16.0);
  }
  EXPECT_EQ(host.performAllocations(), 0);
}

}  // namespace
