/*
 * Checks the periodic Ticker, the one-shot Timer and the cancellable SleepFor. The deadline tests
 * hand in their own time points, so they need no sleeping and give the same result on a slow
 * machine. The waiting tests use the real clock and a second thread that cancels the context.
 */
#include "concurrency/timer.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace vantle::concurrency {
namespace {

using namespace std::chrono_literals;

TEST(TickerTest, FirstTickAfterOnePeriodAndMissedTicksCollapse) {
  const auto t0 = Clock::time_point{} + 1h;
  Ticker ticker(100ms, t0);
  EXPECT_FALSE(ticker.TryTick(t0));
  EXPECT_FALSE(ticker.TryTick(t0 + 99ms));
  EXPECT_TRUE(ticker.TryTick(t0 + 100ms));
  EXPECT_FALSE(ticker.TryTick(t0 + 150ms));
  // Three periods late: one tick, and the next one is on the original grid.
  EXPECT_TRUE(ticker.TryTick(t0 + 450ms));
  EXPECT_FALSE(ticker.TryTick(t0 + 450ms));
  // The ticks due at 200, 300 and 400 ms were merged into one; the next is at 500 ms, not 450 +
  // 100 = 550 ms.
  EXPECT_EQ(ticker.Next(), t0 + 500ms);
  // Reset starts a new grid at the given time, so the first tick is due at 450 + 1000 = 1450 ms.
  ticker.Reset(1s, t0 + 450ms);
  EXPECT_FALSE(ticker.TryTick(t0 + 1400ms));
  EXPECT_TRUE(ticker.TryTick(t0 + 1450ms));
}

TEST(TickerTest, NonPositivePeriodIsRaisedSoItCannotSpin) {
  const auto t0 = Clock::time_point{} + 1h;
  for (Duration period : {Duration::zero(), Duration(-5s)}) {
    Ticker ticker(period, t0);
    EXPECT_GT(ticker.Period(), Duration::zero());
    EXPECT_FALSE(ticker.TryTick(t0));
  }
}

TEST(TickerTest, WaitEndsOnTickOrCancellation) {
  Ticker ticker(5ms);
  auto ctx = Context::Background().WithCancel();
  EXPECT_TRUE(ticker.Wait(ctx));
  Ticker slow(1h);
  std::thread canceller([&] { ctx.Cancel(); });
  // The period is an hour, so false can only come from the cancellation.
  EXPECT_FALSE(slow.Wait(ctx));
  canceller.join();
}

TEST(TimerTest, FiresExactlyOnceAtDeadline) {
  const auto t0 = Clock::time_point{} + 1h;
  Timer timer(200ms, t0);
  EXPECT_FALSE(timer.TryFire(t0 + 199ms));
  EXPECT_TRUE(timer.TryFire(t0 + 200ms));
  EXPECT_FALSE(timer.TryFire(t0 + 10s));
  EXPECT_TRUE(timer.Fired());
}

TEST(SleepForTest, CompletesOrStopsAtCancellation) {
  auto ctx = Context::Background().WithCancel();
  EXPECT_TRUE(SleepFor(ctx, 1ms));
  std::thread canceller([&] { ctx.Cancel(); });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SleepFor(ctx, 1h));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1min);
  canceller.join();
}

}  // namespace
}  // namespace vantle::concurrency
