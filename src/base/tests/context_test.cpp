/*
 * Tests Context deadlines and cancellation. A timeout expires by itself and names its reason, a
 * cancel spreads down to every descendant but not up to the parent, and a child's deadline is
 * never later than its parent's.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace glent {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, DeadlinePassesAndNamesItsReason) {
  Context ctx = Context::WithTimeout(Context::Background(), 20ms);
  EXPECT_FALSE(ctx.IsDone());
  EXPECT_EQ(ctx.DoneReason(), std::nullopt);
  EXPECT_TRUE(ctx.WaitFor(5s));  // returns at the deadline, not after 5 s
  EXPECT_TRUE(ctx.IsDone());
  EXPECT_EQ(ctx.DoneReason(), "context deadline exceeded");
}

TEST(ContextTest, CancelReachesChildrenButNotTheParent) {
  Context parent = Context::WithCancel(Context::Background());
  // The child's 1 h timeout never fires during the test, so only the cancel of the child can end
  // the grandchild.
  Context child = Context::WithTimeout(parent, 1h);
  Context grandchild = Context::WithCancel(child);
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    child.Cancel();
  });
  grandchild.Wait();  // woken by the cancel of its parent
  canceller.join();
  EXPECT_EQ(grandchild.DoneReason(), "context canceled");
  EXPECT_TRUE(child.IsDone());
  EXPECT_FALSE(parent.IsDone());
  // A child of a done context starts done.
  EXPECT_TRUE(Context::WithCancel(child).IsDone());
}

TEST(ContextTest, ChildInheritsTheEarlierDeadline) {
  Context parent = Context::WithTimeout(Context::Background(), 1s);
  Context child = Context::WithTimeout(parent, 1h);
  ASSERT_TRUE(child.Deadline().has_value());
  // The child asked for 1 h but its parent ends after 1 s, so the child's deadline can only be at
  // or before the parent's.
  EXPECT_LE(*child.Deadline(), *parent.Deadline());
  EXPECT_FALSE(Context::Background().Deadline().has_value());
}

}  // namespace
}  // namespace glent
