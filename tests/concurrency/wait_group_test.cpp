#include "concurrency/wait_group.hpp"

#include <chrono>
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

}  // namespace
}  // namespace vantle::concurrency
