/*
 * Checks which of several possible endings decides the result of RunOutcome::Finish, and what goes
 * into the JSON report and the log along the way. A case follows a run's order: Install puts hooks
 * into the watcher config, the index-stats hook receives the files, SetStopped says how the
 * watcher closed, and Finish combines these with the run's own status. A second test covers the
 * runs that need no record of the files, and dry runs.
 */
#include "upload_shared/outcome.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logger/logger.hpp"
#include "support/temp_dir.hpp"

namespace vantle::upload_shared {
namespace {

using vantle::testing::TempDir;
using watcher::FileStatus;

// The pipeline's index report with one file in the given status.
watcher::IndexReport OneFile(FileStatus status) {
  // The path need not exist: these checks depend on the status of the entry, not on a record's
  // content.
  watcher::EntrySnapshot entry;
  entry.Path = "/r/a-result.json";
  entry.Type = watcher::ResultType;
  entry.Status = status;
  watcher::IndexReport report;
  report.Entries = {entry};
  return report;
}

// The run's own error or exit status comes first, then the strict verdict with status 3, then a
// report that cannot be written. So a strict run with a failed file and an unwritable report ends
// with 3, and the report problem is only logged.
TEST(RunOutcomeEnd, TheRunsStatusThenTheStrictVerdictThenTheReport) {
  struct Case {
    std::string name;
    Status run;
    bool strict;
    FileStatus file;
    bool timed_out;
    bool writable;
    std::optional<int> exit_status;  // ExitWith status wanted; none: Ok or a plain error
    bool fails;                      // a plain error wanted
    std::string message;             // of that error
  };
  // Under strict a failed file or a timeout gives status 3, while skipped files and orphans do
  // not.
  const std::vector<Case> cases = {
      {"all uploaded", Ok(), true, FileStatus::Complete, false, true, {}, false, ""},
      {"failed file, not strict", Ok(), false, FileStatus::Failed, false, true, {}, false, ""},
      {"failed file, strict", Ok(), true, FileStatus::Failed, false, true, 3, false, ""},
      {"skipped file, strict", Ok(), true, FileStatus::Skipped, false, true, {}, false, ""},
      {"orphan, strict", Ok(), true, FileStatus::Orphan, false, true, {}, false, ""},
      {"timeout, strict", Ok(), true, FileStatus::Uploading, true, true, 3, false, ""},
      {"timeout, not strict", Ok(), false, FileStatus::Uploading, true, true, {}, false, ""},
      {"an error wins over strict",
       Fail("session closed badly"),
       true,
       FileStatus::Failed,
       false,
       true,
       {},
       true,
       "session closed badly"},
      {"the tests' status wins over strict", ExitWith(4), true, FileStatus::Failed, false, true, 4,
       false, ""},
      {"an unwritable report fails a good run",
       Ok(),
       false,
       FileStatus::Complete,
       false,
       false,
       {},
       true,
       "cannot write the report"},
      {"strict wins over an unwritable report", Ok(), true, FileStatus::Failed, false, false, 3,
       false, ""},
      {"the tests' status wins over an unwritable report", ExitWith(5), false, FileStatus::Complete,
       false, false, 5, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The folder "missing" does not exist, which makes the report unwritable without touching
    // permissions.
    const std::string report = dir.path() + (c.writable ? "/report.json" : "/missing/report.json");
    OutcomeOptions opts;
    opts.Report = report;
    opts.Strict = c.strict;
    RunOutcome outcome("upload", opts);
    watcher::WatcherConfig config;
    outcome.Install(config);
    // Calling an empty std::function would throw, so a missing hook stops the test here with a
    // clear failure.
    ASSERT_TRUE(config.Reports.OnIndexStats);
    config.Reports.OnIndexStats(OneFile(c.file));
    // Comes before Finish, which needs the timeout for both the strict verdict and the report's
    // timedOut field.
    outcome.SetStopped(
        c.timed_out ? Status(Fail("watcher closed with timeout [2s]", ErrorKind::Timeout)) : Ok());
    std::ostringstream log;
    logger::SetOutput(&log);
    const Status end = outcome.Finish(c.run);
    logger::SetOutput(nullptr);

    if (c.exit_status) {
      ASSERT_FALSE(end);
      EXPECT_EQ(end.error().kind, ErrorKind::ExitStatus);
      EXPECT_EQ(end.error().status, *c.exit_status);
    } else if (c.fails) {
      ASSERT_FALSE(end);
      EXPECT_NE(end.error().kind, ErrorKind::ExitStatus);
      // Only the start is compared, as the unwritable report's message goes on with the path.
      EXPECT_EQ(end.error().message.rfind(c.message, 0), 0u) << end.error().message;
    } else {
      EXPECT_TRUE(end) << end.error().message;
    }
    // An unwritable report that did not decide the status is one error line.
    const bool report_line = !c.writable && (c.exit_status || c.fails) &&
                             end.error().message.rfind("cannot write", 0) != 0;
    // When the report problem itself is the result, the returned message starts with "cannot
    // write" and no log line is expected; when something else won, the log is the one place that
    // mentions it.
    EXPECT_EQ(log.str().find("[ERROR] cannot write the report " + report) != std::string::npos,
              report_line)
        << log.str();
    // The strict line is printed exactly when the strict verdict decided the status.
    EXPECT_EQ(log.str().find("(--strict): exit status 3") != std::string::npos, c.exit_status == 3)
        << log.str();

    if (!c.writable) {
      EXPECT_FALSE(std::filesystem::exists(report));
      continue;
    }
    std::ifstream in(report);
    const auto written = nlohmann::json::parse(in);
    EXPECT_EQ(written["timedOut"], c.timed_out);
    EXPECT_EQ(written["files"].size(), 1u);
    // Only a plain error is written as text. A run that ended well or with an exit status has null
    // here, even when strict turned its result into 3.
    if (!c.run && c.run.error().kind != ErrorKind::ExitStatus) {
      EXPECT_EQ(written["error"], c.run.error().message);
    } else {
      EXPECT_TRUE(written["error"].is_null()) << "the tests' status is no error of the run";
    }
  }
}

// With default options the existing hook still fires and no files are kept, so a failed file does
// not change the result.
TEST(RunOutcomeEnd, WithoutReportOrStrictThePipelinesHooksStayAsTheyWere) {
  bool shown = false;
  watcher::WatcherConfig config;
  config.Reports.OnIndexStats = [&](const watcher::IndexReport&) { shown = true; };
  RunOutcome outcome("upload", OutcomeOptions{});
  outcome.Install(config);
  config.Reports.OnIndexStats(OneFile(FileStatus::Failed));
  EXPECT_TRUE(shown);
  EXPECT_TRUE(outcome.Files().empty()) << "nothing kept when nothing needs it";
  EXPECT_TRUE(outcome.Finish(Ok()));

  // A dry run keeps the reports for its plan, and its strict verdict never fails.
  OutcomeOptions strict;
  strict.Strict = true;
  // The same options in a real run would end with status 3 for this failed file. Here the file is
  // kept, yet Finish succeeds.
  RunOutcome dry("upload", strict, /*dry_run=*/true);
  watcher::WatcherConfig dry_config;
  dry.Install(dry_config);
  dry_config.Reports.OnIndexStats(OneFile(FileStatus::Failed));
  EXPECT_EQ(dry.Files().size(), 1u);
  EXPECT_TRUE(dry.Finish(Ok()));
}

}  // namespace
}  // namespace vantle::upload_shared
