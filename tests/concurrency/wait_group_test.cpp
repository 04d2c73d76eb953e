#include "concurrency/wait_group.hpp"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vantle::concurrency {
namespace {

using namespace std::chrono_literals;

TEST(WaitGroupTest, WaitsUntilEveryTaskIsDone) {
  WaitGroup wg;
  EXPECT_TRUE(wg.WaitFor(0ms)) << "an empty group is done at once";
  wg.Add(3);
  EXPECT_FALSE(wg.WaitFor(10ms));
  std::vector<std::thread> tasks;
  for (int i = 0; i < 3; ++i) tasks.emplace_back([&] { wg.Done(); });
  EXPECT_TRUE(wg.WaitFor(10s));
  wg.Wait();
  for (auto& t : tasks) t.join();
  EXPECT_EQ(wg.Count(), 0);
}

TEST(WaitGroupTest, ExtraDoneDoesNotDriveCountNegative) {
  WaitGroup wg;
  wg.Done();
  wg.Add(1);
  EXPECT_EQ(wg.Count(), 1);
  EXPECT_FALSE(wg.WaitFor(1ms));
}

// A waiter may destroy the group as soon as it sees zero, while the last Done is still returning.
// Under AddressSanitizer or ThreadSanitizer a Done that touched the group after releasing its
// lock shows up here as a use after free.
TEST(WaitGroupTest, WaiterMayDestroyTheGroupOnceItSeesZero) {
  for (int round = 0; round < 2000; ++round) {
    auto wg = std::make_unique<WaitGroup>();
    wg->Add(1);
    WaitGroup* group = wg.get();
    std::thread task([group] { group->Done(); });
    while (!wg->WaitFor(0ms)) {
    }
    wg.reset();
    task.join();
  }
}

}  // namespace
}  // namespace vantle::concurrency
