/*
 * Drives a Selector over channels, a context, a ticker and a timer, and checks which handler each
 * wait runs. Handlers are registered first; then each Wait or successful WaitFor serves one ready
 * source and calls its handler. The loops end through a flag or counter that a handler changes, so
 * the waiting code tests it between waits.
 */
#include "concurrency/selector.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vantle::concurrency {
namespace {

using namespace std::chrono_literals;

TEST(SelectorTest, RunsTheHandlerOfTheSourceThatBecomesReady) {
  auto numbers = std::make_shared<Channel<int>>(0);
  auto words = std::make_shared<Channel<std::string>>(0);
  auto ctx = Context::Background().WithCancel();
  std::vector<std::string> log;
  bool running = true;
  Selector sel;
  sel.OnDone(ctx, [&] {
    log.push_back("done");
    running = false;
  });
  sel.OnReceive<int>(numbers, [&](int n) { log.push_back("n" + std::to_string(n)); });
  sel.OnReceive<std::string>(words, [&](std::string w) { log.push_back("w" + w); });

  // Each send waits for the selector to take it, so the order below is the order of arrival.
  std::thread feeder([&] {
    numbers->Send(1);
    words->Send("a");
    numbers->Send(2);
    // Send(2) has returned by now, so the selector already took the value and "done" can only come
    // last.
    ctx.Cancel();
  });
  while (running) sel.Wait();
  feeder.join();
  EXPECT_EQ(log, (std::vector<std::string>{"n1", "wa", "n2", "done"}));
}

TEST(SelectorTest, ServesSeveralReadySourcesInTurn) {
  auto a = std::make_shared<Channel<int>>(0);
  auto b = std::make_shared<Channel<int>>(0);
  // SendAsync queues without a receiver, so both channels hold ten values before the first Wait. A
  // plain Send would block here, as nobody is receiving yet.
  for (int i = 0; i < 10; ++i) {
    a->SendAsync(i);
    b->SendAsync(i);
  }
  std::string order;
  Selector sel;
  sel.OnReceive<int>(a, [&](int) { order += 'a'; });
  sel.OnReceive<int>(b, [&](int) { order += 'b'; });
  for (int i = 0; i < 20; ++i) sel.Wait();
  // Channel a still has values after its turn, yet b is served next: 20 waits give 10 "ab" pairs.
  EXPECT_EQ(order, "abababababababababab");
}

TEST(SelectorTest, TickerAndTimerWakeTheWait) {
  Ticker ticker(5ms);
  Timer timer(15ms);
  int ticks = 0;
  int fired = 0;
  Selector sel;
  sel.OnTick(ticker, [&] { ++ticks; });
  sel.OnTimer(timer, [&] { ++fired; });
  while (fired == 0) sel.Wait();
  // Ticks fall due at 5 and 10 ms, before the timer at 15 ms, but a slow machine may merge them,
  // so just one is required.
  EXPECT_GE(ticks, 1);
  // The timer is one-shot: more waits only ever deliver ticks.
  for (int i = 0; i < 3; ++i) sel.Wait();
  EXPECT_EQ(fired, 1);
}

TEST(SelectorTest, WaitForTimesOutWhenNothingIsReady) {
  auto quiet = std::make_shared<Channel<int>>(0);
  Selector sel;
  int got = 0;
  sel.OnReceive<int>(quiet, [&](int) { ++got; });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(sel.WaitFor(30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  quiet->SendAsync(1);
  EXPECT_TRUE(sel.WaitFor(10s));
  EXPECT_EQ(got, 1);
}

TEST(SelectorTest, ClosedDrainedChannelIsNotReady) {
  auto ch = std::make_shared<Channel<int>>(0);
  ch->SendAsync(4);
  ch->Close();
  int got = 0;
  Selector sel;
  sel.OnReceive<int>(ch, [&](int v) { got = v; });
  EXPECT_TRUE(sel.WaitFor(10s));
  EXPECT_EQ(got, 4);
  // Close lets the queued 4 through first; after that the channel counts as not ready, so the wait
  // times out instead of calling the handler again.
  EXPECT_FALSE(sel.WaitFor(20ms));
}

TEST(SelectorTest, ManyProducersWakeOneSelectingConsumer) {
  auto ch = std::make_shared<Channel<int>>(0);
  auto ctx = Context::Background().WithCancel();
  std::atomic<int> sum{0};
  std::thread consumer([&] {
    bool running = true;
    Selector sel;
    sel.OnDone(ctx, [&] { running = false; });
    sel.OnReceive<int>(ch, [&](int v) { sum += v; });
    while (running) sel.Wait();
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p) {
    producers.emplace_back([&] {
      for (int i = 1; i <= 300; ++i) ch->Send(i, ctx);
    });
  }
  for (auto& t : producers) t.join();
  // Cancelling after the join matters: each Send has returned, so no value is left behind when the
  // consumer stops.
  ctx.Cancel();
  consumer.join();
  // One producer sends 1 + ... + 300 = 45150, so three make 135450.
  EXPECT_EQ(sum.load(), 3 * 300 * 301 / 2);
}

}  // namespace
}  // namespace vantle::concurrency
