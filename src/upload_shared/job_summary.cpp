/*
 * Decides where a run's summary goes, gathers what it says and writes it. SummaryTargets picks the
 * files, and ReadingSentTests wraps the pipeline's hooks so that a shared tally is filled when the
 * index report comes. After that, SummaryInputOf joins the run's facts, files, tally and final
 * status into one input, which WriteJobSummary renders and writes. The tally must be read only
 * after the index hook has run, since until then it holds no tests.
 */
#include "upload_shared/job_summary.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/text.hpp"
#include "config/config.hpp"
#include "logger/logger.hpp"
#include "upload_shared/outcome.hpp"

namespace vantle::upload_shared {
namespace {

using run_outcome::FileOutcome;
using run_outcome::FinalStatus;

// Compares device and inode, so two spellings of a path, or a link and its target, count as one
// file. If either path cannot be examined, for instance because it does not exist yet, only equal
// text matches.
bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The path as a reader of the job's log knows it: relative to the working folder when it lies
// inside it.
std::string ShownPath(const std::string& path, const std::filesystem::path& cwd) {
  // The folder is empty when it could not be determined; the path is then shown unchanged.
  if (cwd.empty()) return path;
  const std::filesystem::path relative = std::filesystem::path(path).lexically_relative(cwd);
  // With the working folder /w, /w/a/r.json is shown as a/r.json, while /x/r.json would become
  // ../x/r.json and so stays absolute. The result is empty when one path is absolute and the other
  // relative.
  if (relative.empty() || *relative.begin() == "..") return path;
  return relative.string();
}

// The files not sent, most serious first (failed, unfinished, skipped, orphan), at most the
// summary's list; all of them counted.
void CollectUnsent(const std::vector<FileOutcome>& files, summary::SummaryInput& in) {
  // The error_code form does not throw for a removed working folder; it leaves the path empty,
  // which ShownPath accepts.
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  constexpr std::array kOrder = {FinalStatus::Failed, FinalStatus::Unfinished, FinalStatus::Skipped,
                                 FinalStatus::Orphan};
  // One pass per status puts the serious ones first and keeps the given order within a status, so
  // the cap cuts the least serious entries.
  for (FinalStatus status : kOrder) {
    for (const FileOutcome& file : files) {
      if (file.Status != status) continue;
      // Counted before the cap is checked, so the total can exceed the length of the list.
      ++in.UnsentTotal;
      if (in.Unsent.size() < summary::kMaxListed) {
        in.Unsent.push_back(summary::UnsentFile{
            ShownPath(file.Path, cwd), std::string(run_outcome::StatusName(status)), file.Reason});
      }
    }
  }
}

// The exit status and why, from the status the run ends with.
void SetEnd(const run_outcome::RunFacts& facts, const Status& end, summary::SummaryInput& in) {
  if (facts.Error) in.OtherError = *facts.Error;
  // A good end leaves the exit status and reason at the defaults of SummaryInput.
  if (end) return;
  const Error& err = end.error();
  // An error that carries no exit status of its own is shown as status 1 with its message.
  if (err.kind != ErrorKind::ExitStatus) {
    in.ExitStatus = 1;
    in.Why = summary::EndReason::Error;
    in.Error = err.message;
    // The report keeps the run's error among its facts; the summary shows it once.
    if (in.OtherError == in.Error) in.OtherError.clear();
    return;
  }
  in.ExitStatus = err.status;
  // The tests may themselves exit with 3, the strict status. If they did, the end is put down to
  // the tests; a 3 without a matching tests' status is put down to the strict option.
  const bool tests = facts.TestsExitStatus && *facts.TestsExitStatus == err.status;
  in.Why = !tests && err.status == kStrictExitStatus ? summary::EndReason::Strict
                                                     : summary::EndReason::TestsStatus;
}

}  // namespace

std::vector<SummaryTarget> SummaryTargets(std::string_view option) {
  std::vector<SummaryTarget> targets;
  const bool off = ToLower(option) == kSummaryOff;
  const char* step = std::getenv(std::string(kStepSummaryVariable).c_str());
  // A variable that is set but empty counts as not set.
  if (!off && step != nullptr && *step != '\0') {
    targets.push_back({step, summary::WriteMode::Append});
  }
  // The step summary, if present, is the first target. When the option names that same file, the
  // append entry stays and no replace entry is added, so text already in the file is kept.
  if (!off && !option.empty() &&
      (targets.empty() || !SameFile(targets[0].Path, std::string(option)))) {
    targets.push_back({std::string(option), summary::WriteMode::Replace});
  }
  return targets;
}

watcher::RunReportHooks ReadingSentTests(watcher::RunReportHooks hooks,
                                         std::shared_ptr<summary::TestTally> tests) {
  // The earlier hook is moved into the closure before the closure takes its place, so both run,
  // the earlier one first.
  hooks.OnIndexStats = [shown = std::move(hooks.OnIndexStats),
                        tests = std::move(tests)](const watcher::IndexReport& report) {
    if (shown) shown(report);
    std::vector<std::string> sent;
    report.Entries.ForEach([&sent](const watcher::EntrySnapshot& entry) {
      if (entry.Status == watcher::FileStatus::Complete && entry.Type == watcher::ResultType) {
        // Only paths of completed result records are collected; attachments and unfinished entries
        // hold no tests to count here.
        sent.push_back(entry.Path);
      }
    });
    *tests = summary::ReadTests(sent);
  };
  return hooks;
}

summary::SummaryInput SummaryInputOf(const run_outcome::RunFacts& facts,
                                     const std::vector<FileOutcome>& files,
                                     summary::TestTally tests, const Status& end) {
  summary::SummaryInput in;
  in.Command = facts.Command;
  in.DryRun = facts.DryRun;
  in.SessionID = facts.SessionID;
  in.LaunchID = facts.LaunchID;
  in.JobRunID = facts.JobRunID;
  in.ReportLink = facts.ReportLink;
  in.TimedOut = facts.TimedOut;
  // Skipped and orphan files are not lost: one failed and two skipped files give LostFiles 1 but
  // UnsentTotal 3.
  for (const FileOutcome& file : files) {
    if (file.Status == FinalStatus::Failed || file.Status == FinalStatus::Unfinished) {
      ++in.LostFiles;
    }
  }
  in.Tests = std::move(tests);
  CollectUnsent(files, in);
  SetEnd(facts, end, in);
  if (const std::string& token = config::Globals().Token; !token.empty()) {
    in.Secrets.push_back(token);
  }
  return in;
}

void WriteJobSummary(const std::vector<SummaryTarget>& targets,
                     const summary::SummaryInput& input) {
  if (targets.empty()) return;
  const std::string text = summary::Render(input);
  for (const SummaryTarget& target : targets) {
    // A failed target is logged and the loop goes on, so one bad path does not cost the other
    // target its summary.
    if (auto written = summary::WriteSummaryFile(target.Path, text, target.Mode); !written) {
      logger::Warn(written.error().message);
    }
  }
}

}  // namespace vantle::upload_shared
