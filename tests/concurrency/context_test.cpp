/*
 * Checks how cancellation spreads through a tree of contexts, when cancel callbacks run, and how a
 * timed wait ends. Each test cancels just the contexts it derived with WithCancel, never the
 * Background root.
 */
#include "concurrency/context.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace vantle::concurrency {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancellingParentCancelsChildrenButNotTheOtherWay) {
  auto root = Context::Background();
  auto parent = root.WithCancel();
  auto child = parent.WithCancel();
  auto sibling = parent.WithCancel();
  child.Cancel();
  EXPECT_TRUE(child.Cancelled());
  EXPECT_FALSE(parent.Cancelled());
  EXPECT_FALSE(sibling.Cancelled());
  parent.Cancel();
  EXPECT_TRUE(sibling.Cancelled());
  EXPECT_FALSE(root.Cancelled());
}

TEST(ContextTest, RemovedCallbackIsNotCalledAndLateOneRunsAtOnce) {
  auto ctx = Context::Background().WithCancel();
  int kept = 0;
  int removed = 0;
  ctx.AddOnCancel([&] { ++kept; });
  auto id = ctx.AddOnCancel([&] { ++removed; });
  ctx.RemoveOnCancel(id);
  ctx.Cancel();
  // The second Cancel must not run the callback again, so kept stays at 1.
  ctx.Cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(removed, 0);
  int late = 0;
  // The context is already cancelled, so the callback runs inside this call and the id that comes
  // back is 0.
  EXPECT_EQ(ctx.AddOnCancel([&] { ++late; }), 0u);
  EXPECT_EQ(late, 1);
}

TEST(ContextTest, WaitForReturnsEarlyOnCancelAndFalseOnTimeout) {
  auto ctx = Context::Background().WithCancel();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ctx.WaitFor(20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  std::thread canceller([&] { ctx.Cancel(); });
  // The hour is just an upper bound; the result is true even if the cancel lands before the wait
  // begins.
  EXPECT_TRUE(ctx.WaitFor(1h));
  canceller.join();
}

}  // namespace
}  // namespace vantle::concurrency
