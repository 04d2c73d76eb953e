#include "concurrency/compact_shared_mutex.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vantle::concurrency {
namespace {

using namespace std::chrono_literals;

// Writers keep two plain fields equal; readers must never see them apart, and no increment may
// be lost. ThreadSanitizer also reports any access the lock fails to order.
TEST(CompactSharedMutexTest, WritersExcludeEveryoneAndReadersSeeWholeUpdates) {
  CompactSharedMutex mu;
  long first = 0;
  long second = 0;
  std::atomic<int> torn_reads{0};
  constexpr int kWriters = 3;
  constexpr int kReaders = 3;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::unique_lock lock(mu);
        ++first;
        ++second;
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::shared_lock lock(mu);
        if (first != second) torn_reads.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(first, long{kWriters} * kRounds);
  EXPECT_EQ(second, first);
  EXPECT_EQ(torn_reads.load(), 0);
}

TEST(CompactSharedMutexTest, TryLockAnswersByWhoHoldsIt) {
  CompactSharedMutex mu;
  ASSERT_TRUE(mu.try_lock_shared());
  EXPECT_TRUE(mu.try_lock_shared()) << "readers share the lock";
  EXPECT_FALSE(mu.try_lock()) << "a writer waits for the readers";
  mu.unlock_shared();
  EXPECT_FALSE(mu.try_lock()) << "one reader still holds it";
  mu.unlock_shared();
  ASSERT_TRUE(mu.try_lock());
  EXPECT_FALSE(mu.try_lock());
  EXPECT_FALSE(mu.try_lock_shared());
  mu.unlock();
  EXPECT_TRUE(mu.try_lock_shared());
  mu.unlock_shared();
}

// A thread that has gone to sleep on the lock must be woken by the release it waits for: the
// last reader out for a writer, a writer's unlock for readers and writers alike.
TEST(CompactSharedMutexTest, SleepersWakeWhenTheHolderLetsGo) {
  struct Case {
    const char* name;
    bool holder_writes;
    bool waiter_writes;
  };
  const Case cases[] = {
      {"writer waits for a reader", false, true},
      {"reader waits for a writer", true, false},
      {"writer waits for a writer", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompactSharedMutex mu;
    if (c.holder_writes) {
      mu.lock();
    } else {
      mu.lock_shared();
    }
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
      if (c.waiter_writes) {
        std::unique_lock lock(mu);
        acquired = true;
      } else {
        std::shared_lock lock(mu);
        acquired = true;
      }
    });
    std::this_thread::sleep_for(50ms);  // long enough for the waiter to sleep in the kernel
    EXPECT_FALSE(acquired.load());
    if (c.holder_writes) {
      mu.unlock();
    } else {
      mu.unlock_shared();
    }
    waiter.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_TRUE(mu.try_lock()) << "the waiter released the lock again";
    mu.unlock();
  }
}

// Several readers asleep behind one writer all get in once it lets go, while a second writer
// competes with them.
TEST(CompactSharedMutexTest, EveryWaiterGetsInAfterAWriter) {
  CompactSharedMutex mu;
  mu.lock();
  std::atomic<int> done{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      std::shared_lock lock(mu);
      ++done;
    });
  }
  waiters.emplace_back([&] {
    std::unique_lock lock(mu);
    ++done;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(done.load(), 0);
  mu.unlock();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(done.load(), 5);
}

}  // namespace
}  // namespace vantle::concurrency
