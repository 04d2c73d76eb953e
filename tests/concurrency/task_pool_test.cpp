#include "concurrency/task_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vantle::concurrency {
namespace {

using namespace std::chrono_literals;

TEST(TaskPoolTest, NeverRunsMoreThanItsWorkersAndFinishesEveryTask) {
  TaskPool pool(2);
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  int peak = 0;
  int finished = 0;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(pool.Submit([&] {
      std::unique_lock lock(mu);
      peak = std::max(peak, ++running);
      cv.notify_all();
      // Hold the worker until a second task runs beside it (or a bound passes), so the peak is
      // reached whenever the pool allows two at once.
      cv.wait_for(lock, 200ms, [&] { return running >= 2; });
      --running;
      ++finished;
      cv.notify_all();
    }));
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return finished == 10; }));
  }
  EXPECT_EQ(peak, 2);
  EXPECT_LE(pool.Workers(), 2u);
}

TEST(TaskPoolTest, StartsThreadsOnlyWhenNeeded) {
  TaskPool pool(8);
  EXPECT_EQ(pool.Workers(), 0u);
  std::atomic<int> done{0};
  // One task at a time: the first worker is idle again before the next submit.
  for (int i = 0; i < 5; ++i) {
    pool.Submit([&] { ++done; });
    auto until = std::chrono::steady_clock::now() + 10s;
    while (done.load() <= i && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(done.load(), 5);
  EXPECT_LT(pool.Workers(), 5u);
}

TEST(TaskPoolTest, ShutdownRunsQueuedTasksAndRefusesNewOnes) {
  std::atomic<int> ran{0};
  TaskPool pool(1);
  for (int i = 0; i < 20; ++i) pool.Submit([&] { ++ran; });
  pool.Shutdown();
  EXPECT_EQ(ran.load(), 20);
  EXPECT_FALSE(pool.Submit([&] { ++ran; }));
  EXPECT_EQ(ran.load(), 20);
}

TEST(TimerQueueTest, RunsCallbacksInDueOrderAndDropsUndueOnesAtDestruction) {
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> count{0};
  {
    TimerQueue timers;
    auto record = [&](int v) {
      return [&, v] {
        std::lock_guard lock(mu);
        order.push_back(v);
        ++count;
      };
    };
    // Due times count from one instant well ahead, so a slow machine arming the timers late
    // cannot change their order.
    const auto base = std::chrono::steady_clock::now() + 500ms;
    const auto due = [&](std::chrono::milliseconds offset) {
      return std::chrono::duration_cast<Duration>(base + offset - std::chrono::steady_clock::now());
    };
    timers.After(due(30ms), record(30));
    timers.After(due(10ms), record(10));
    timers.After(due(20ms), record(20));
    timers.After(1h, record(3600));
    auto until = std::chrono::steady_clock::now() + 30s;
    while (count.load() < 3 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(timers.Scheduled(), 1u);
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(order, (std::vector<int>{10, 20, 30}));
}

}  // namespace
}  // namespace vantle::concurrency
