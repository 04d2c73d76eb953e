/*
 * Checks the loop that polls a launch until its results are processed and then closes it. The fake
 * service answers by poll number, so a test decides at which poll progress turns ready or fails.
 * Each test passes a 1 ms tick and a time limit, then compares the printed text with the number of
 * polls and the recorded closes.
 */
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/launches/launches.hpp"

namespace vantle::commands::launches {
namespace {

using namespace std::chrono_literals;

// A launches service whose progress turns ready after `not_ready` polls; `fail_at` makes that
// poll (counting from 1) fail.
class FakeLaunches : public api::launches::Service {
 public:
  int not_ready = 0;
  // Polls count from 1, so the default 0 never matches and no poll fails.
  int fail_at = 0;
  int polls = 0;
  std::vector<std::int64_t> closed;

  Result<api::Progress> Progress(std::int64_t) override {
    ++polls;
    if (polls == fail_at)
      return Fail("GET /api/rs/launch/5/progress: 500 down", ErrorKind::Http, 500);
    // With not_ready = 1, poll 1 gives 1 > 1, not ready, and poll 2 gives 2 > 1, ready.
    return api::Progress{polls > not_ready};
  }
  Status Close(std::int64_t id) override {
    closed.push_back(id);
    return Ok();
  }
  Status AddIssue(std::int64_t, const std::vector<api::Issue>&) override { return Unused(); }
  Result<api::Launch> Create(const api::LaunchCreateRequest&) override { return Unused(); }
  Status Delete(std::int64_t) override { return Unused(); }
  Result<api::Launch> Get(std::int64_t) override { return Unused(); }
  Result<api::Launches> List(std::int64_t, std::string_view, std::int64_t) override {
    return Unused();
  }
  Result<api::Launch> Merge(const api::LaunchMergeRequest&) override { return Unused(); }
  Status Reopen(std::int64_t) override { return Unused(); }
  Result<api::List<api::StatusCount>> Statistic(std::int64_t) override { return Unused(); }

 private:
  // The unexpected type converts to a Status as well as to a Result of any value type, so one
  // helper serves all the unused overrides. The recorded failure makes a stray call visible even
  // if the caller drops the error.
  static tl::unexpected<Error> Unused() {
    ADD_FAILURE() << "close must call only Progress and Close";
    return Fail("unused");
  }
};

constexpr const char* kWaiting = "Waiting the launch is ready to be closed...\n";
constexpr const char* kProcessed = "Tests results have been processed. Launch can be closed.\n";

std::string Repeat(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line;
  return out;
}

TEST(WaitAndCloseTest, PollsOncePerTickUntilReady) {
  for (int not_ready : {0, 1, 4}) {
    SCOPED_TRACE(not_ready);
    FakeLaunches launches;
    launches.not_ready = not_ready;
    std::ostringstream out;
    // The limit is far away: only readiness ends the wait.
    auto st = WaitAndClose(launches, 5, out, {1ms, 1h});
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(launches.polls, not_ready + 1);
    // The waiting line comes before each poll, also the one that finds the launch ready: not_ready
    // = 1 gives two waiting lines and then the processed line.
    EXPECT_EQ(out.str(), Repeat(kWaiting, not_ready + 1) + kProcessed);
    EXPECT_EQ(launches.closed, std::vector<std::int64_t>{5});
  }
}

TEST(WaitAndCloseTest, ProgressFailureEndsTheWaitWithoutClosing) {
  FakeLaunches launches;
  launches.not_ready = 10;
  launches.fail_at = 2;
  std::ostringstream out;
  auto st = WaitAndClose(launches, 5, out, {1ms, 1h});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "GET /api/rs/launch/5/progress: 500 down");
  // The failing second poll has already printed its waiting line, hence two of them.
  EXPECT_EQ(out.str(), Repeat(kWaiting, 2) + "Cannot fetch launch [5] progress information\n");
  EXPECT_TRUE(launches.closed.empty());
}

TEST(WaitAndCloseTest, GivesUpAtTheLimit) {
  FakeLaunches launches;
  // At one poll per millisecond this would take about 12 days, so only the limit can end the wait.
  launches.not_ready = 1 << 30;
  std::ostringstream out;
  auto st = WaitAndClose(launches, 5, out, {1ms, 30ms});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "launch is not closed");
  // The number of polls in 30 ms varies with scheduling. The text is therefore split into its
  // fixed last line and the rest, which must hold one waiting line for each poll counted.
  const std::string text = out.str();
  const std::string last = "Launch cannot be closed due to the test results processing.\n";
  // Stops here if the text is too short, as the unsigned subtraction below would wrap around.
  ASSERT_GE(text.size(), last.size());
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
  EXPECT_EQ(text.substr(0, text.size() - last.size()), Repeat(kWaiting, launches.polls));
  EXPECT_TRUE(launches.closed.empty());
}

}  // namespace
}  // namespace vantle::commands::launches
