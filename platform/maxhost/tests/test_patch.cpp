// Cords, proxies, captured traffic with virtual times, clocks and the low-priority queue.
#include "test_classes.hpp"

#include <gtest/gtest.h>

using namespace maxhost;
using maxhost_test::calls;

namespace {

// Pairs gtest with the shared host fixture; every test below drives its host member.
class Patch : public ::testing::Test, public maxhost_test::HostFixture {};

TEST_F(Patch, MessageChainThroughProxiesWithOutletPlacement) {
  // Each t.relay logs the inlet a message arrives at along with proxy_getinlet's answer. It then
  // passes the message on with that inlet number appended.
  t_object *a = host.createBox("t.relay"), *b = host.createBox("t.relay"), *c = host.createBox("t.relay");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(host.numInlets(a), 3);
  EXPECT_EQ(host.numOutlets(a), 2);
  ASSERT_TRUE(host.connect(a, 0, b, 2));  // left outlet of a into the right inlet of b
  ASSERT_TRUE(host.connect(b, 1, c, 1));  // right outlet of b into the middle inlet of c
  std::string err;
  // c has inlets 0 to 2 only, so inlet 3 is refused with a message that names it.
  EXPECT_FALSE(host.connect(a, 0, c, 3, &err));
  EXPECT_NE(err.find("has no inlet 3"), std::string::npos);
  // Captured outlet messages carry the virtual time that is current when they are sent.
  host.setTime(250);
  host.send(a, 0, "go 1");
  EXPECT_EQ(calls, (std::vector<std::string>{"go at inlet 0 (proxy_getinlet 0)", "go at inlet 2 (proxy_getinlet 2)",
                                             "go at inlet 1 (proxy_getinlet 1)"}));
  // Messages are captured depth first in send order: a, then b, then c, whose outlet has no cord.
  auto out = host.outletMessages();
  ASSERT_EQ(out.size(), 3u);
  // Each hop appends the inlet it came through: 1 from the send, then 0 at a, 2 at b and 1 at c.
  struct Want { t_object *box; int outlet; const char *atoms; bool connected; } want[] = {
      {a, 0, "1 0", true}, {b, 1, "1 0 2", true}, {c, 0, "1 0 2 1", false}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i].box, want[i].box) << i;
    EXPECT_EQ(out[i].outlet, want[i].outlet) << i;
    EXPECT_EQ(out[i].selector, gensym("go"));
    EXPECT_EQ(Host::toText(out[i].atoms), want[i].atoms) << i;
    EXPECT_EQ(out[i].connected, want[i].connected) << i;
    EXPECT_EQ(out[i].time, 250.0);
  }
}

TEST_F(Patch, FanOutFollowsLineOrderAndUnknownAtomsTravelUnchanged) {
  t_object *src = host.createBox("t.relay"), *x = host.createBox("t.disp"), *y = host.createBox("t.relay");
  ASSERT_TRUE(host.connect(src, 0, y, 0));
  // y's cord is made first.
  ASSERT_TRUE(host.connect(src, 0, x, 0));
  t_atom odd;
  // 75 is a type the host does not know. The test checks that it passes through untouched, with
  // its pointer intact.
  odd.a_type = 75;
  odd.a_w.w_obj = reinterpret_cast<t_object *>(src);
  host.send(src, 0, gensym("list"), {odd});
  // y was connected first, so it hears the list first
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], "list at inlet 0 (proxy_getinlet 0)");
  EXPECT_EQ(calls[2], "list <atom type 75> 0");
  auto out = host.outletMessages();
  ASSERT_EQ(out.size(), 2u);
  // Both relays' outgoing lists start with the odd atom, followed by the inlet number.
  for (const auto &m : out) {
    ASSERT_GE(m.atoms.size(), 2u);
    EXPECT_EQ(m.atoms[0].a_type, 75);
    EXPECT_EQ(m.atoms[0].a_w.w_obj, reinterpret_cast<t_object *>(src));
  }
}

TEST_F(Patch, ClocksFireInDueOrderOnlyWhenPumped) {
  t_object *box = host.createBox("t.clock");
  // set takes a clock number and a delay.
  host.send(box, 0, "set 0 30.");
  host.send(box, 0, "set 1 10.");
  host.send(box, 0, "set 2 20.");
  // Clock 2 is cancelled before it is due.
  host.send(box, 0, "cancel 2");
  host.advance(5);
  // At time 5 no clock is due.
  EXPECT_EQ(host.pumpClocks(), 0);
  host.advance(40);
  // At time 45, clock 1 (due at 10) and clock 0 (due at 30) fire earliest first, and both report
  // the pump time.
  EXPECT_EQ(host.pumpClocks(), 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"clock 1 at 45", "clock 0 at 45"}));
  calls.clear();
  host.send(box, 0, "set 2 0.");  // delay 0: fires on the next pump
  EXPECT_TRUE(calls.empty());
  host.pumpClocks();
  EXPECT_EQ(calls, std::vector<std::string>{"clock 2 at 45"});
}

TEST_F(Patch, LowPriorityQueueIsFifoAndDiesWithItsObject) {
  t_object *box = host.createBox("t.clock");
  // Queued entries run only on pumpQueue, in the order they were queued.
  host.send(box, 0, "queue first 1");
  host.send(box, 0, "queue second x y");
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(host.pumpQueue(), 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"queued first 1", "queued second x y"}));
  host.send(box, 0, "queue third");
  // The pending "third" entry is dropped along with its object.
  host.freeBox(box);
  EXPECT_EQ(host.pumpQueue(), 0);  // nothing runs on a freed object
}

TEST_F(Patch, NotificationsAndBindingsDuringCreation) {
  t_object *box = host.createBox("t.disp");
  t_object *x = Host::object(box);
  // The box and its object map to each other in both directions.
  EXPECT_EQ(object_getbox(x), box);
  EXPECT_EQ(jbox_get_object(box), x);
  EXPECT_NE(jbox_get_patcher(box), nullptr);
  // Fills _common_symbols before its fields are read.
  common_symbols_init();
  // The notification is captured with the box as its sender.
  object_notify(box, _common_symbols->s_attr_modified, x);
  auto n = host.notifications();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].sender, box);
  EXPECT_EQ(n[0].message, gensym("attr_modified"));
  EXPECT_EQ(gensym("#B")->s_thing, nullptr);  // bound only while an object is made
  t_object *dump = nullptr;
  // t.disp has no dumpout registered, so the lookup fails and leaves dump null.
  EXPECT_NE(object_obex_lookup(x, gensym("dumpout"), &dump), MAX_ERR_NONE);
  EXPECT_EQ(dump, nullptr);
}

}  // namespace
