/*
 * Collects what is learned during a run and turns it into a report, an exit status and a summary.
 * Install must be called before the pipeline starts reporting, because Files, the report and the
 * strict verdict draw on what the collector kept. The setters then fill facts_ as the command
 * learns more. Finish comes last: it settles the status through FinishReport and passes that
 * status to the summary.
 */
#include "upload_shared/outcome.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "command/command.hpp"
#include "logger/logger.hpp"
#include "sessions/sessions.hpp"

namespace vantle::upload_shared {

void AddOutcomeFlags(cli::Command& cmd) {
  command::AddString(cmd, "report", "", "",
                     "Write a JSON report of the run (files, statuses, reasons) to this file");
  command::AddBool(cmd, "strict", "", false,
                   "Exit with status 3 when a file could not be uploaded or the wait timed out");
  command::AddString(
      cmd, "summary", "", "",
      "Write a Markdown summary of the run to this file (\"off\": none on GitHub Actions)");
}

// The summary targets are worked out here, so a later change of the environment has no effect.
// They read opts_, which is declared before them and therefore already filled.
RunOutcome::RunOutcome(std::string command, OutcomeOptions opts, bool dry_run)
    : opts_(std::move(opts)), summary_targets_(SummaryTargets(opts_.Summary)) {
  facts_.Command = std::move(command);
  facts_.DryRun = dry_run;
  facts_.Start = std::chrono::system_clock::now();
}

// A summary target alone is enough to keep the reports, because the summary lists the files too.
bool RunOutcome::KeepsReports() const {
  return !opts_.Report.empty() || opts_.Strict || facts_.DryRun || !summary_targets_.empty();
}

void RunOutcome::Install(watcher::WatcherConfig& config) const {
  // The collector wraps the hooks already present, and the test reader wraps that result.
  // Assigning config.Reports anew after this would drop both.
  if (KeepsReports()) config.Reports = collector_.Hooks(std::move(config.Reports));
  if (!summary_targets_.empty())
    config.Reports = ReadingSentTests(std::move(config.Reports), sent_tests_);
}

void RunOutcome::SetSession(const sessions::ISession& session) {
  const sessions::SessionFacts facts = session.Facts();
  facts_.SessionID = facts.SessionID;
  facts_.LaunchID = facts.LaunchID;
  facts_.JobRunID = facts.JobRunID;
  facts_.ReportLink = facts.ReportLink;
}

// Only an error of kind Timeout sets the flag; a good stop or another error clears it.
void RunOutcome::SetStopped(const Status& stopped) {
  facts_.TimedOut = !stopped && stopped.error().kind == ErrorKind::Timeout;
}

void RunOutcome::SetTestsExitStatus(int status) {
  facts_.TestsExitStatus = status;
}

void RunOutcome::SetError(const Error& err) {
  // The first error met is the one that explains the rest.
  if (!facts_.Error) facts_.Error = err.message;
}

void RunOutcome::SetSilent(const Error& why) {
  facts_.Silent = true;
  facts_.SilentReason = "silent mode: no session could be opened: " + why.message;
}

void RunOutcome::AddUnseenFiles(std::vector<run_outcome::FileOutcome> files) {
  unseen_files_.insert(unseen_files_.end(), std::make_move_iterator(files.begin()),
                       std::make_move_iterator(files.end()));
}

std::vector<run_outcome::FileOutcome> RunOutcome::Files() const {
  auto files = collector_.Files();
  // The marking comes before the unseen files are appended, so those keep the status and reason
  // they were added with.
  if (facts_.Silent) run_outcome::MarkNotSent(files, facts_.SilentReason);
  files.insert(files.end(), unseen_files_.begin(), unseen_files_.end());
  return files;
}

Status RunOutcome::StrictVerdict() const {
  // A dry run sends nothing, so it has nothing to lose.
  if (!opts_.Strict || facts_.DryRun) return Ok();
  auto counts = run_outcome::CountStatuses(Files());
  // Paths that could not be read have no entry among the files, so their count is added
  // separately.
  counts.UnreadPaths = static_cast<std::int64_t>(collector_.UnreadPaths().size());
  if (!run_outcome::LostResults(counts, facts_.TimedOut, facts_.Silent)) return Ok();
  logger::Errorf("{} (--strict): exit status {}",
                 run_outcome::LostText(counts, facts_.TimedOut, facts_.Silent), kStrictExitStatus);
  return ExitWith(kStrictExitStatus);
}

Status RunOutcome::Finish(Status run) {
  Status end = FinishReport(std::move(run));
  if (!summary_targets_.empty())
    WriteJobSummary(summary_targets_, SummaryInputOf(facts_, Files(), *sent_tests_, end));
  return end;
}

Status RunOutcome::FinishReport(Status run) {
  Status written = Ok();
  if (!opts_.Report.empty()) {
    facts_.End = std::chrono::system_clock::now();
    // An ExitStatus error only carries a number, such as the tests' status, and is not noted as an
    // error. An error noted earlier by SetError is kept.
    if (!run && run.error().kind != ErrorKind::ExitStatus && !facts_.Error) {
      facts_.Error = run.error().message;
    }
    written = run_outcome::WriteReportFile(
        opts_.Report, run_outcome::ReportJson(facts_, Files(), collector_.UnreadPaths()));
  }
  // The strict check is made only for a good run, so a failed run keeps its own status and gets no
  // strict line. The run's error was read above, before this move.
  Status verdict = run ? StrictVerdict() : std::move(run);
  if (!verdict) {
    // With lost results in a strict run and an unwritable report, the report's error is logged and
    // status 3 is returned.
    if (!written) logger::Error(written.error().message);
    return verdict;
  }
  return written;
}

}  // namespace vantle::upload_shared
