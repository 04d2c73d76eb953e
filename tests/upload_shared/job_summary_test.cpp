/*
 * Checks where the job summary goes, what it says about the run's end, the unsent files and the
 * tests, and that writing it leaves the run's result alone. The first tests call SummaryTargets,
 * SummaryInputOf and ReadingSentTests directly; the last ones drive a RunOutcome in order:
 * Install, then the index-stats hook, then Finish. Environment variable, working directory, global
 * token and logger output are shared by the whole process, so a test that changes one restores it
 * before the next relies on it.
 */
#include "upload_shared/job_summary.hpp"

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "logger/logger.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "upload_shared/outcome.hpp"

namespace vantle::upload_shared {
namespace {

using run_outcome::FileOutcome;
using run_outcome::FinalStatus;
using vantle::testing::ReadFile;
using vantle::testing::ScopedEnv;
using vantle::testing::TempDir;

TEST(JobSummaryTargets, TheStepSummaryUnlessOffAndTheNamedFile) {
  TempDir dir;
  const std::string step = dir.Write("step.md", "");
  const std::string linked = (dir / "linked.md").string();
  // A second name for the same file: comparing path strings would miss that it is the step summary
  // and list it twice.
  std::filesystem::create_symlink(step, linked);
  struct Case {
    std::string what;
    const char* env;  // GITHUB_STEP_SUMMARY, or null for unset
    std::string option;
    std::vector<std::string> paths;  // "+" before a path that is appended to
  };
  // A step summary is appended to, a named file is not. When the option names the step summary
  // itself, one target remains and it keeps the append mode, so text already in the file survives.
  const std::vector<Case> cases = {
      {"nothing asked, not on GitHub", nullptr, "", {}},
      {"on GitHub", step.c_str(), "", {"+" + step}},
      {"an empty variable is no step summary", "", "", {}},
      {"off", step.c_str(), "off", {}},
      {"OFF", step.c_str(), "OFF", {}},
      {"a file, not on GitHub", nullptr, "out.md", {"out.md"}},
      {"a file and the step summary", step.c_str(), "out.md", {"+" + step, "out.md"}},
      {"the step summary by name: written once", step.c_str(), step, {"+" + step}},
      {"the step summary through a link: written once", step.c_str(), linked, {"+" + step}},
  };
  for (const auto& c : cases) {
    // Lives for one iteration, so the variable of one case does not reach the next.
    ScopedEnv env("GITHUB_STEP_SUMMARY", c.env);
    std::vector<std::string> got;
    for (const SummaryTarget& target : SummaryTargets(c.option)) {
      got.push_back((target.Mode == summary::WriteMode::Append ? "+" : "") + target.Path);
    }
    EXPECT_EQ(got, c.paths) << c.what;
  }
}

// An exit status alone does not tell its reason. ExitWith(3) counts as the tests' status when the
// tests themselves ended with 3, but as the strict verdict when they ended with 0 or never
// reported a status.
TEST(JobSummaryInput, TheExitStatusAndWhyFromHowTheRunEnds) {
  struct Case {
    std::string what;
    Status end;
    std::optional<int> tests;
    int status;
    summary::EndReason why;
  };
  const std::vector<Case> cases = {
      {"success", Ok(), std::nullopt, 0, summary::EndReason::Success},
      {"an error", Fail("session closed badly"), std::nullopt, 1, summary::EndReason::Error},
      {"strict", ExitWith(3), std::nullopt, 3, summary::EndReason::Strict},
      {"strict after passing tests", ExitWith(3), 0, 3, summary::EndReason::Strict},
      {"tests that exit 3", ExitWith(3), 3, 3, summary::EndReason::TestsStatus},
      {"tests that fail", ExitWith(4), 4, 4, summary::EndReason::TestsStatus},
  };
  for (const auto& c : cases) {
    run_outcome::RunFacts facts;
    facts.Command = "watch";
    facts.TestsExitStatus = c.tests;
    const summary::SummaryInput in = SummaryInputOf(facts, {}, {}, c.end);
    EXPECT_EQ(in.ExitStatus, c.status) << c.what;
    EXPECT_EQ(in.Why, c.why) << c.what;
    // Status 1 occurs here just for the plain error, the one case with a message to show.
    EXPECT_EQ(in.Error, c.status == 1 ? "session closed badly" : "") << c.what;
  }
}

// The same text can arrive twice, in the facts and as the run's end. It is then shown as Error and
// left out of OtherError; with ExitWith(2) as the end it appears as OtherError.
TEST(JobSummaryInput, AnErrorOfTheRunIsShownOnce) {
  run_outcome::RunFacts facts;
  facts.Command = "watch";
  facts.Error = "closing the session failed";
  EXPECT_EQ(SummaryInputOf(facts, {}, {}, ExitWith(2)).OtherError, "closing the session failed");
  // The run report notes the error that ended the run among the facts too.
  const summary::SummaryInput failed =
      SummaryInputOf(facts, {}, {}, Fail("closing the session failed"));
  EXPECT_EQ(failed.Error, "closing the session failed");
  EXPECT_EQ(failed.OtherError, "");
}

// The files are listed in another order than expected back: failed, unfinished, skipped, orphan.
// The complete one is left out.
TEST(JobSummaryInput, FilesNotSentMostSeriousFirst) {
  TempDir dir;
  auto file = [](std::string path, FinalStatus status, std::string why) {
    FileOutcome f;
    f.Path = std::move(path);
    f.Status = status;
    f.Reason = std::move(why);
    return f;
  };
  const std::vector<FileOutcome> files = {
      file("/elsewhere/x.log", FinalStatus::Skipped, "skipped by filter"),
      file(dir.path() + "/a-result.json", FinalStatus::Complete, ""),
      file("/r/o-attachment.txt", FinalStatus::Orphan, "no parent"),
      file(dir.path() + "/b-result.json", FinalStatus::Failed, "422"),
      file("/r/late-result.json", FinalStatus::Unfinished, ""),
  };
  summary::TestTally tests;
  tests.Counts.Passed = 7;
  std::error_code ec;
  const auto cwd = std::filesystem::current_path();
  // Files below the working directory are shown relative to it, so b-result.json loses its folder
  // while /r and /elsewhere paths stay whole.
  std::filesystem::current_path(dir.path());
  // Must be set before SummaryInputOf, which picks it up for Secrets, and cleared afterwards
  // because later tests share the same globals.
  config::Globals().Token = "TOKEN-42";
  const summary::SummaryInput in = SummaryInputOf({}, files, tests, Ok());
  config::Globals().Token.clear();
  // Goes back before `dir` is removed at the end of the test; the error code overload keeps a
  // failure from throwing.
  std::filesystem::current_path(cwd, ec);

  std::vector<std::string> unsent;
  for (const auto& f : in.Unsent) unsent.push_back(f.Status + " " + f.Path + " " + f.Reason);
  // The unfinished entry ends in a space because its reason is empty.
  EXPECT_EQ(unsent,
            (std::vector<std::string>{"failed b-result.json 422", "unfinished /r/late-result.json ",
                                      "skipped /elsewhere/x.log skipped by filter",
                                      "orphan /r/o-attachment.txt no parent"}));
  // Four of the five files were not sent, but only the failed and the unfinished one count as
  // lost; skipped files and orphans do not.
  EXPECT_EQ(in.UnsentTotal, 4);
  EXPECT_EQ(in.LostFiles, 2);
  EXPECT_EQ(in.Tests.Counts.Passed, 7);
  EXPECT_EQ(in.Secrets, std::vector<std::string>{"TOKEN-42"}) << "the token is never shown";
}

TEST(JobSummaryInput, TheTestsAreReadFromTheRecordsUploadedWhenTheIndexReportComes) {
  TempDir dir;
  auto entry = [](std::string path, watcher::FileStatus status, watcher::FileType type) {
    return watcher::EntrySnapshot{std::move(path), status, "", type};
  };
  watcher::IndexReport report;
  // All three records say "failed", so the tally shows which were read: the second was not
  // uploaded and the third is a container, which leaves test "t".
  report.Entries = {
      entry(dir.Write("a-result.json", R"({"name":"t","status":"failed"})"),
            watcher::FileStatus::Complete, watcher::ResultType),
      entry(dir.Write("b-result.json", R"({"name":"u","status":"failed"})"),
            watcher::FileStatus::Failed, watcher::ResultType),
      entry(dir.Write("c-container.json", R"({"status":"failed"})"), watcher::FileStatus::Complete,
            watcher::ContainerType),
  };
  bool shown = false;
  watcher::RunReportHooks hooks;
  hooks.OnIndexStats = [&shown](const watcher::IndexReport&) { shown = true; };
  auto tests = std::make_shared<summary::TestTally>();
  // Wraps the hook set just before, so one call to OnIndexStats both runs the earlier hook and
  // fills `tests`. The tally is shared because the hook writes to it after this function has
  // returned.
  hooks = ReadingSentTests(std::move(hooks), tests);
  hooks.OnIndexStats(report);
  // Gone by the end of the run (converted JUnit records): what was read stays.
  std::filesystem::remove_all(dir.path() + "/a-result.json");
  EXPECT_TRUE(shown) << "the report still reaches the hooks before";
  EXPECT_EQ(tests->Counts.Total(), 1) << "only the uploaded result record";
  ASSERT_EQ(tests->Failures.size(), 1u);
  EXPECT_EQ(tests->Failures[0].Name, "t");
}

// The pipeline's index report with one uploaded result record at `path`.
watcher::IndexReport OneSentRecord(const std::string& path) {
  watcher::IndexReport report;
  report.Entries = {
      watcher::EntrySnapshot{path, watcher::FileStatus::Complete, "", watcher::ResultType}};
  return report;
}

// Each kind of ending runs twice, with a summary that can be written and one that cannot. Kind,
// status and message must come back from Finish unchanged; a failed write shows only as a warning
// in the log.
TEST(JobSummaryEnd, ASummaryNeverChangesHowTheRunEnds) {
  struct Case {
    std::string what;
    Status run;
    bool strict;
  };
  const std::vector<Case> cases = {
      {"success", Ok(), false},
      {"an error", Fail("session closed badly"), false},
      {"the tests' status", ExitWith(4), false},
      {"strict with nothing lost", Ok(), true},
  };
  TempDir dir;
  const std::string record = dir.Write("a-result.json", R"({"name":"t","status":"passed"})");
  for (const auto& c : cases) {
    for (bool writable : {true, false}) {
      SCOPED_TRACE(c.what + (writable ? ", written" : ", unwritable"));
      // The folder "no" is never created, so opening a file in it fails.
      const std::string step = (dir / (writable ? "step.md" : "no/step.md")).string();
      // The summary is appended, so text from the case before would otherwise stay and could
      // satisfy the checks below.
      std::filesystem::remove(step);
      ScopedEnv env("GITHUB_STEP_SUMMARY", step.c_str());
      OutcomeOptions opts;
      opts.Strict = c.strict;
      RunOutcome outcome("upload", opts);
      watcher::WatcherConfig config;
      outcome.Install(config);
      ASSERT_TRUE(config.Reports.OnIndexStats) << "a summary keeps the pipeline's reports";
      config.Reports.OnIndexStats(OneSentRecord(record));
      std::ostringstream log;
      // Captures what Finish logs. The output is reset right after it, before `log` goes out of
      // scope and leaves the logger with a dangling pointer.
      logger::SetOutput(&log);
      const Status end = outcome.Finish(c.run);
      logger::SetOutput(nullptr);

      // Compares success first, since the error fields below exist only when the run failed.
      EXPECT_EQ(static_cast<bool>(end), static_cast<bool>(c.run));
      if (!c.run) {
        EXPECT_EQ(end.error().kind, c.run.error().kind);
        EXPECT_EQ(end.error().status, c.run.error().status);
        EXPECT_EQ(end.error().message, c.run.error().message);
      }
      const bool warned =
          log.str().find("cannot write the job summary " + step) != std::string::npos;
      EXPECT_EQ(warned, !writable) << log.str();
      // There is no file to read in this half of the cases.
      if (!writable) continue;
      const std::string text = ReadFile(step);
      EXPECT_EQ(text.rfind("### vantlectl upload\n", 0), 0u) << text;
      // The single passed record gives the 1 at both ends of the row, with zeros between.
      EXPECT_NE(text.find("| 1 | 0 | 0 | 0 | 0 | 1 |"), std::string::npos) << text;
      // Success shows 0, an ExitStatus error its own number, such as 4 for ExitWith(4), and
      // another error 1.
      const int status = c.run                                         ? 0
                         : c.run.error().kind == ErrorKind::ExitStatus ? c.run.error().status
                                                                       : 1;
      EXPECT_NE(text.find("**Exit status " + std::to_string(status) + "**"), std::string::npos)
          << text;
    }
  }
}

// "off" wins over a set GITHUB_STEP_SUMMARY: Install leaves the hook empty and Finish leaves the
// existing text alone.
TEST(JobSummaryEnd, OffWritesNothingAndKeepsNoReports) {
  TempDir dir;
  const std::string step = dir.Write("step.md", "before\n");
  ScopedEnv env("GITHUB_STEP_SUMMARY", step.c_str());
  OutcomeOptions opts;
  opts.Summary = "off";
  RunOutcome outcome("upload", opts);
  watcher::WatcherConfig config;
  outcome.Install(config);
  EXPECT_FALSE(config.Reports.OnIndexStats) << "nothing needs the reports";
  EXPECT_TRUE(outcome.Finish(Ok()));
  EXPECT_EQ(ReadFile(step), "before\n");
}

}  // namespace
}  // namespace vantle::upload_shared
