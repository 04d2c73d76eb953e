/*
 * Checks the channel's blocking, ordering, cancelling and closing with real threads. Send waits
 * while there is no room, SendAsync queues its item and returns, and both share one line that
 * receivers empty from the front. Pending counts buffered and waiting items together, so the tests
 * poll it through Eventually to learn that a sender has joined the line before they take the next
 * step. Without that wait, the order of arrival would depend on thread scheduling.
 */
#include "concurrency/channel.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vantle::concurrency {
namespace {

using namespace std::chrono_literals;

// Polls `cond` until it holds or a generous bound passes.
template <class Cond>
bool Eventually(Cond cond, std::chrono::milliseconds bound = 10s) {
  // The steady clock keeps the bound unaffected by changes to the system time.
  auto until = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(ChannelTest, SendsCompleteWithoutReceiverOnlyUpToCapacity) {
  for (std::size_t capacity : {0u, 1u, 3u}) {
    SCOPED_TRACE(capacity);
    Channel<int> ch(capacity);
    auto done = Context::Background().WithCancel();
    for (std::size_t i = 0; i < capacity; ++i) ASSERT_TRUE(ch.Send(static_cast<int>(i), done));
    // The next send finds no room: it must wait, and gives up when its context is cancelled.
    std::atomic<bool> returned{false};
    // Starts as true so that the false expected below must come from Send.
    std::atomic<bool> result{true};
    std::thread sender([&] {
      result = ch.Send(99, done);
      returned = true;
    });
    // With capacity 3, three items are stored and the fourth waits, which gives 4 pending; after
    // the cancel it is 3 again.
    ASSERT_TRUE(Eventually([&] { return ch.Pending() == capacity + 1; }));
    EXPECT_FALSE(returned.load());
    done.Cancel();
    sender.join();
    EXPECT_FALSE(result.load());
    EXPECT_EQ(ch.Pending(), capacity) << "a cancelled send must withdraw its item";
    for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(ch.TryReceive(), static_cast<int>(i));
    EXPECT_EQ(ch.TryReceive(), std::nullopt);
  }
}

// With capacity 0 there is no buffer: the item counts as pending while its sender waits, and Send
// returns only once a receiver has taken it.
TEST(ChannelTest, RendezvousSenderReturnsOnlyAfterReceiverTookItem) {
  Channel<std::string> ch(0);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch.Send("entry"));
    sent = true;
  });
  ASSERT_TRUE(Eventually([&] { return ch.Pending() == 1; }));
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(ch.Receive(), "entry");
  sender.join();
  EXPECT_TRUE(sent.load());
}

TEST(ChannelTest, WaitingSendersAndAsyncSendsAreServedInArrivalOrder) {
  Channel<int> ch(1);
  ASSERT_TRUE(ch.Send(1));
  ASSERT_TRUE(ch.SendAsync(2));
  ASSERT_TRUE(ch.SendAsync(3));
  std::thread blocked([&] { EXPECT_TRUE(ch.Send(4)); });
  // Item 4 must be in line before 5 is sent, otherwise 5 could overtake it.
  ASSERT_TRUE(Eventually([&] { return ch.Pending() == 4; }));
  ASSERT_TRUE(ch.SendAsync(5));
  std::vector<int> got;
  while (got.size() < 5) {
    if (auto v = ch.Receive()) got.push_back(*v);
  }
  blocked.join();
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5}));
}

// A sender in the middle of the line that gives up takes only its own item back; the others keep
// their places.
TEST(ChannelTest, ACancelledSenderLeavesTheRestOfTheLineInOrder) {
  // The line grows to 1, 2, 3, 4, 5, with 2 and 4 held by blocked senders. Cancelling the first
  // context removes 2 and leaves 1, 3, 4, 5.
  Channel<int> ch(0);
  ASSERT_TRUE(ch.SendAsync(1));
  auto first = Context::Background().WithCancel();
  auto second = Context::Background().WithCancel();
  std::atomic<int> first_result{-1};
  std::thread first_sender([&] { first_result = ch.Send(2, first) ? 1 : 0; });
  ASSERT_TRUE(Eventually([&] { return ch.Pending() == 2; }));
  ASSERT_TRUE(ch.SendAsync(3));
  std::thread second_sender([&] { EXPECT_TRUE(ch.Send(4, second)); });
  ASSERT_TRUE(Eventually([&] { return ch.Pending() == 4; }));
  ASSERT_TRUE(ch.SendAsync(5));

  first.Cancel();
  first_sender.join();
  EXPECT_EQ(first_result.load(), 0);
  EXPECT_EQ(ch.Pending(), 4u);
  std::vector<int> got;
  while (got.size() < 4) {
    if (auto v = ch.Receive()) got.push_back(*v);
  }
  second_sender.join();
  EXPECT_EQ(got, (std::vector<int>{1, 3, 4, 5}));
}

// Item 7 came through SendAsync and survives the close, while 8 belongs to a sender still waiting,
// which gets false and takes its item back. Later sends of both kinds are refused.
TEST(ChannelTest, CloseWakesSendersAndLetsReceiversDrain) {
  Channel<int> ch(0);
  ASSERT_TRUE(ch.SendAsync(7));
  std::atomic<int> blocked_result{-1};
  std::thread sender([&] { blocked_result = ch.Send(8) ? 1 : 0; });
  ASSERT_TRUE(Eventually([&] { return ch.Pending() == 2; }));
  ch.Close();
  sender.join();
  EXPECT_EQ(blocked_result.load(), 0);
  EXPECT_FALSE(ch.Send(9));
  EXPECT_FALSE(ch.SendAsync(10));
  EXPECT_EQ(ch.Receive(), 7) << "an item delivered before the close is still received";
  EXPECT_EQ(ch.Receive(), std::nullopt) << "a closed, drained channel ends a receive at once";
}

TEST(ChannelTest, ReceiveGivesUpWhenContextIsCancelled) {
  Channel<int> ch(0);
  auto ctx = Context::Background().WithCancel();
  std::thread canceller([&] {
    // The pause gives Receive time to block first; if the cancel came earlier, the result would be
    // the same.
    std::this_thread::sleep_for(20ms);
    ctx.Cancel();
  });
  EXPECT_EQ(ch.Receive(ctx), std::nullopt);
  canceller.join();
}

TEST(ChannelTest, ManyProducersDeliverEveryItemOnceInPerProducerOrder) {
  constexpr int kProducers = 4;
  constexpr int kItems = 500;
  for (std::size_t capacity : {0u, 3u}) {
    SCOPED_TRACE(capacity);
    auto ch = std::make_shared<Channel<int>>(capacity);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        for (int i = 0; i < kItems; ++i) {
          // The value carries its origin: 1234 is item 234 of producer 2, which the receiving loop
          // recovers by division and remainder.
          int v = p * kItems + i;
          // Mix blocking and detached sends: both must keep per-producer order.
          bool ok = (i % 2 == 0) ? ch->Send(v) : ch->SendAsync(v);
          ASSERT_TRUE(ok);
        }
      });
    }
    std::vector<int> last(kProducers, -1);
    int received = 0;
    while (received < kProducers * kItems) {
      auto v = ch->Receive();
      ASSERT_TRUE(v);
      int p = *v / kItems;
      int i = *v % kItems;
      // Strictly rising items allow at most 500 from each producer, so 2000 received in total
      // means that each arrived exactly once.
      ASSERT_GT(i, last[p]) << "producer " << p << " out of order";
      last[p] = i;
      ++received;
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(ch->TryReceive(), std::nullopt);
    for (int p = 0; p < kProducers; ++p) EXPECT_EQ(last[p], kItems - 1);
  }
}

}  // namespace
}  // namespace vantle::concurrency
