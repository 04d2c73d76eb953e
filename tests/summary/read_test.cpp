/*
 * Checks how ReadTests turns a list of result files into counts per status and a list of failures.
 * Each test writes its records into a temporary folder, passes the paths in a chosen order and
 * compares the returned tally. Records that share a historyId are attempts at one test, and the
 * attempt with the latest start decides its status. The other rules covered are the cap on listed
 * failures and the skipping of files that cannot be read as a result.
 */
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "summary/summary.hpp"
#include "support/temp_dir.hpp"

namespace vantle::summary {
namespace {

using vantle::testing::TempDir;

// The expected values in the table are positional, in this order: {1, 1, 1, 1, 0, 2} means no
// flaky and two unknown.
struct Counted {
  std::int64_t passed, failed, broken, skipped, flaky, unknown;
};

// A failed check reports a line in this helper, so callers in a loop need SCOPED_TRACE to show
// which case it was.
void ExpectCounts(const TestCounts& got, const Counted& want) {
  EXPECT_EQ(got.Passed, want.passed);
  EXPECT_EQ(got.Failed, want.failed);
  EXPECT_EQ(got.Broken, want.broken);
  EXPECT_EQ(got.Skipped, want.skipped);
  EXPECT_EQ(got.Flaky, want.flaky);
  EXPECT_EQ(got.Unknown, want.unknown);
}

TEST(SummaryReadTests, CountsEachTestOnceByItsLastAttempt) {
  struct Case {
    std::string what;
    std::vector<std::string> records;  // written as 1-result.json, 2-result.json, ... in order
    Counted counts;
  };
  // Some counts worth tracing: starts 9 (failed) and 3 (passed) give one failure, because 9 is
  // later even though its file comes first. With both starts at 3 the second record wins and the
  // test passes. In the first case the two unknowns are the explicit "unknown" and the record with
  // no status. A flaky mark moves a test to the flaky count only if its last attempt passed.
  const std::vector<Case> cases = {
      {"one of each status",
       {R"({"name":"a","status":"passed"})", R"({"name":"b","status":"failed"})",
        R"({"name":"c","status":"broken"})", R"({"name":"d","status":"skipped"})",
        R"({"name":"e","status":"unknown"})", R"({"name":"f"})"},
       {1, 1, 1, 1, 0, 2}},
      {"flaky: passed after failed attempts, counted once",
       {R"({"historyId":"h","status":"failed","start":1})",
        R"({"historyId":"h","status":"broken","start":2})",
        R"({"historyId":"h","status":"passed","start":3,"statusDetails":{"flaky":true}})"},
       {0, 0, 0, 0, 1, 0}},
      {"the attempt that started last decides, whatever the file order",
       {R"({"historyId":"h","status":"failed","start":9})",
        R"({"historyId":"h","status":"passed","start":3})"},
       {0, 1, 0, 0, 0, 0}},
      {"a tie goes to the later record",
       {R"({"historyId":"h","status":"failed","start":3})",
        R"({"historyId":"h","status":"passed","start":3})"},
       {1, 0, 0, 0, 0, 0}},
      {"records without a historyId stand alone",
       {R"({"name":"x","status":"failed"})", R"({"name":"x","status":"passed"})"},
       {1, 1, 0, 0, 0, 0}},
      {"marked flaky but failed in the end: a failure",
       {R"({"status":"failed","statusDetails":{"flaky":true,"message":"m"}})"},
       {0, 1, 0, 0, 0, 0}},
      {"keys in another case; the exact key wins",
       {R"({"Status":"failed","STATUSDETAILS":{"Flaky":true}})",
        R"({"STATUS":"failed","status":"passed"})"},
       {1, 1, 0, 0, 0, 0}},
      {"values of another kind and nested lookalikes are not read",
       {R"({"status":1,"name":"n"})",
        R"({"steps":[{"status":"failed"}],"labels":{"status":"failed"},"status":"passed",)"
        R"("x":{"statusDetails":{"flaky":true}}})"},
       {1, 0, 0, 0, 0, 1}},
      {"unreadable records are left out",
       {"not json", R"(["status","failed"])", R"({"status":"failed")", "",
        R"({"status":"passed"})"},
       {1, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each case, since the file names start again at 1-result.json.
    TempDir dir;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      // The order of paths matters: it settles ties between attempts with equal start.
      paths.push_back(dir.Write(std::to_string(i + 1) + "-result.json", c.records[i]));
    }
    ExpectCounts(ReadTests(paths).Counts, c.counts);
  }
}

// The last path is never written, so a missing file must neither count nor stop the read.
TEST(SummaryReadTests, FailuresInFileOrderWithNameAndMessage) {
  TempDir dir;
  std::vector<std::string> paths = {
      dir.Write("1-result.json",
                R"({"name":"login","status":"failed","statusDetails":{"message":"expected 200"}})"),
      dir.Write("2-result.json", R"({"name":"ok","status":"passed"})"),
      dir.Write("3-result.json", R"({"fullName":"com.shop.CartTest.add","status":"broken"})"),
      // Retried and then passed: not a failure.
      dir.Write("4-result.json", R"({"name":"r","historyId":"r","status":"failed","start":1})"),
      dir.Write("5-result.json", R"({"name":"r","historyId":"r","status":"passed","start":2})"),
      (dir / "gone-result.json").string(),
  };
  const TestTally tally = ReadTests(paths);
  // Fatal, because the lines below index both entries.
  ASSERT_EQ(tally.Failures.size(), 2u);
  EXPECT_EQ(tally.FailuresTotal, 2);
  EXPECT_EQ(tally.Failures[0].Status, TestStatus::Failed);
  EXPECT_EQ(tally.Failures[0].Name, "login");
  EXPECT_EQ(tally.Failures[0].Message, "expected 200");
  EXPECT_EQ(tally.Failures[1].Status, TestStatus::Broken);
  EXPECT_EQ(tally.Failures[1].Name, "com.shop.CartTest.add") << "the full name stands in";
  EXPECT_EQ(tally.Failures[1].Message, "");
}

// The list stops at kMaxListed while the counts go on to 70. The last entry is t49, so the first
// fifty failures in path order are kept, t0 to t49.
TEST(SummaryReadTests, ListsFiftyFailuresAndCountsAll) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 70; ++i) {
    // Starting at 1000 keeps all names the same length, so sorting by name would give the same
    // order as the numbers.
    paths.push_back(dir.Write(std::to_string(1000 + i) + "-result.json",
                              R"({"name":"t)" + std::to_string(i) + R"(","status":"failed"})"));
  }
  const TestTally tally = ReadTests(paths);
  EXPECT_EQ(tally.Counts.Failed, 70);
  EXPECT_EQ(tally.FailuresTotal, 70);
  ASSERT_EQ(tally.Failures.size(), kMaxListed);
  EXPECT_EQ(tally.Failures.back().Name, "t49");
}

TEST(SummaryReadTests, HostileFilesNeitherCrashNorHang) {
  TempDir dir;
  // Nested far deeper than any stack would take recursively.
  const std::string deep =
      R"({"status":"failed","x":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  const std::string fifo = (dir / "pipe-result.json").string();
  // Nothing ever writes to this pipe, so a plain blocking open for reading would wait forever.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The third path is the folder itself, which exists but is no regular file.
  std::vector<std::string> paths = {dir.Write("deep-result.json", deep), fifo, dir.path()};
  const TestTally tally = ReadTests(paths);
  EXPECT_EQ(tally.Counts.Failed, 1);
  EXPECT_EQ(tally.Counts.Total(), 1) << "the pipe and the folder are left out";
}

}  // namespace
}  // namespace vantle::summary
