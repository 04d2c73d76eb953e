// JUnit reports converted while the tests run: when a report counts as complete, and how a
// rewrite replaces its earlier records.

#include "commands/watch/live_junit.hpp"

#include <chrono>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace vantle::commands::watch {
namespace {

namespace fs = std::filesystem;

TEST(SettleTracker, AFileIsSettledWhenTwoScansInARowSeeTheSameLook) {
  struct Step {
    FileLook look;
    bool settled;
  };
  // Each look is compared with the one before it. {20, 1} differs from {10, 1} in size and {20, 2}
  // differs from {20, 1} only in time, and both start the wait again. The last step shrinks the
  // file to 5, so a change in either direction counts.
  const std::vector<Step> steps = {
      {{10, 1}, false},                                    // first seen
      {{10, 1}, true},                                     // unchanged over a scan
      {{20, 1}, false},                                    // grew
      {{20, 2}, false},                                    // same size, touched
      {{20, 2}, true},  {{20, 2}, true}, {{5, 2}, false},  // truncated
  };
  SettleTracker tracker;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(tracker.Settled("a.xml", steps[i].look), steps[i].settled) << "step " << i;
  }
  EXPECT_FALSE(tracker.Settled("b.xml", {10, 1})) << "each file has its own history";
}

// Drives a LiveJunit by hand: Report writes or rewrites the single report, the test calls Scan or
// Finish, and Results reads back what the live folder then holds.
class LiveJunitTest : public ::testing::Test {
 protected:
  // The stream is a temporary that closes at the end of its statement, so the text is written out
  // before the time is set; a later flush would overwrite that time.
  void Report(std::string_view xml) {
    std::ofstream(reports_ / "TEST-a.xml") << xml;
    // Another modification time, even when the clock's step is coarse.
    fs::last_write_time(reports_ / "TEST-a.xml",
                        fs::file_time_type::clock::now() + std::chrono::seconds(++touches_));
  }

  // The result records now in the live folder: file name → "name status".
  std::map<std::string, std::string> Results() const {
    // Keyed by file name, so a test can tell a record replaced in place from one added beside it.
    std::map<std::string, std::string> results;
    for (const auto& entry : fs::directory_iterator(live_->Folder())) {
      const std::string file = entry.path().filename().string();
      if (!file.ends_with("-result.json")) continue;
      const auto record = nlohmann::json::parse(std::ifstream(entry.path()));
      results[file] = record["name"].get<std::string>() + " " + record["status"].get<std::string>();
    }
    return results;
  }

  void SetUp() override {
    // A period that never comes: the test runs the scans itself.
    auto live = LiveJunit::Start(std::vector<std::string>{(reports_ / "*.xml").string()},
                                 std::chrono::hours(1));
    // A fatal failure in SetUp keeps the test body from running, so the tests can use live_
    // without a null check.
    ASSERT_TRUE(live) << live.error().message;
    live_ = std::move(*live);
  }

  vantle::testing::TempDir reports_{"live-junit-reports-"};
  // Declared after reports_ and so destroyed before it, while the watched folder still exists.
  std::unique_ptr<LiveJunit> live_;
  int touches_ = 0;
};

constexpr std::string_view kTwoTests = R"(<testsuite name="S">
  <testcase classname="C" name="one"><failure message="no"/></testcase>
  <testcase classname="C" name="two"/></testsuite>)";
// Test "one" now passes and "two" is gone, which covers a changed and a dropped test in one
// rewrite.
constexpr std::string_view kRewritten = R"(<testsuite name="S">
  <testcase classname="C" name="one"/></testsuite>)";

TEST_F(LiveJunitTest, AReportConvertsOnceSettledAndARewriteReplacesItsRecords) {
  Report(kTwoTests);
  live_->Scan(false);
  EXPECT_TRUE(Results().empty()) << "a report seen once may still be growing";
  live_->Scan(false);
  const auto first = Results();
  ASSERT_EQ(first.size(), 2u);

  Report(kRewritten);
  live_->Scan(false);
  EXPECT_EQ(Results(), first) << "the rewrite is not settled yet";
  live_->Scan(false);
  const auto rewritten = Results();
  ASSERT_EQ(rewritten.size(), 2u) << "the rewrite adds no record";
  // "one failed" must turn into "one passed" under the same file name, while "two passed" stays
  // although the rewrite lacks it. at() throws if a file name has disappeared.
  for (const auto& [file, test] : first) {
    const std::string expected = test == "one failed" ? "one passed" : test;
    EXPECT_EQ(rewritten.at(file), expected) << "dropped tests keep their earlier record";
  }
}

TEST_F(LiveJunitTest, AnIncompleteReportWaitsAndTheLastScanTakesWhatIsLeft) {
  // Half the text lacks the closing testsuite tag. Two scans see the same look, so only the failed
  // parse holds the report back.
  Report(kTwoTests.substr(0, kTwoTests.size() / 2));
  live_->Scan(false);
  live_->Scan(false);
  EXPECT_TRUE(Results().empty()) << "a report that does not parse is not complete";

  Report(kTwoTests);
  // No scan has seen the file with its present size and time, so the settle rule alone would still
  // make it wait.
  live_->Finish();
  EXPECT_EQ(Results().size(), 2u) << "the end converts a report that had no time to settle";
}

TEST(LiveJunit, ScansOnItsOwnUntilFinished) {
  vantle::testing::TempDir reports{"live-junit-ticking-"};
  auto live =
      LiveJunit::Start(std::vector<std::string>{reports.path()}, std::chrono::milliseconds(20));
  ASSERT_TRUE(live) << live.error().message;
  // Written after Start, so only a later scan can find it. Here the watched path is a folder, not
  // a pattern.
  std::ofstream(reports / "TEST-a.xml") << kTwoTests;
  // Counts file names without opening the records, since the scans run on their own while this is
  // polled.
  const auto converted = [&] {
    std::size_t results = 0;
    for (const auto& entry : fs::directory_iterator((*live)->Folder())) {
      results += entry.path().string().ends_with("-result.json");
    }
    return results == 2;
  };
  EXPECT_TRUE(vantle::testing::Eventually(converted)) << "no scan converted the report";
  (*live)->Finish();
  // The count must still be exactly 2: the last scan may not add records for a report that was
  // already converted.
  EXPECT_TRUE(converted());
}

}  // namespace
}  // namespace vantle::commands::watch
