#pragma once
// What `upload` and `watch` share about the end of a run: the `report`, `strict` and `summary`
// options, the run report written whatever happened, the strict exit status and the job summary.

#include <memory>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "common/error.hpp"
#include "run_outcome/outcome.hpp"
#include "upload_shared/job_summary.hpp"
#include "watcher/watcher_config.hpp"

namespace vantle::sessions {
class ISession;
}  // namespace vantle::sessions

namespace vantle::upload_shared {

// The exit status of a strict run that lost results.
inline constexpr int kStrictExitStatus = 3;

// The options about the end of a run, read before the others.
struct OutcomeOptions {
  std::string Report;   // report: file to write the run report to
  bool Strict = false;  // strict: fail the run when a file failed or the wait timed out
  std::string Summary;  // summary: file for the job summary, or "off" for none on GitHub Actions

  template <class V>
  void Visit(V& v) {
    v("report", Report);
    v("strict", Strict);
    v("summary", Summary);
  }
};

// Declares `report`, `strict` and `summary` on the command.
void AddOutcomeFlags(cli::Command& cmd);

// The end of one upload or watch run: keeps what the pipeline reports as it stops and the facts
// the command learns, writes the run report and decides the strict exit.
class RunOutcome {
 public:
  // Stamps the start of the run now.
  RunOutcome(std::string command, OutcomeOptions opts, bool dry_run = false);

  // Makes the pipeline's report hooks also keep the reports (after `config.Reports`, the tables),
  // when the report, the strict exit or a dry run needs them; otherwise leaves them alone.
  void Install(watcher::WatcherConfig& config) const;
  // The session's identities and report link.
  void SetSession(const sessions::ISession& session);
  // Notes the result of the watcher's stop: a timeout error means the wait ran out.
  void SetStopped(const Status& stopped);
  // The tests' exit status (watch).
  void SetTestsExitStatus(int status);
  // An error the run met that does not decide its exit status (watch: closing the session).
  void SetError(const Error& err);
  // watch --silent went on without a session (`why` it could not be opened): nothing is sent.
  void SetSilent(const Error& why);
  // Files of the run the pipeline never saw (a resumed run's files that went away), listed after
  // the pipeline's.
  void AddUnseenFiles(std::vector<run_outcome::FileOutcome> files);
  // The files as the pipeline left them; none when the reports were not kept.
  std::vector<run_outcome::FileOutcome> Files() const;

  // Ends the run with `run`, the status it would end with so far (for watch, ExitWith the tests'
  // status when that is not 0): writes the report when one was asked for, noting the error of a
  // failed `run`; then a failed `run` stands, else a strict run that lost results ends with
  // ExitWith(3), else a report that could not be written fails the run. A report failure that
  // does not decide the status is logged as one error line. Then the job summary is written where
  // one is wanted; it never changes the status.
  Status Finish(Status run);

 private:
  bool KeepsReports() const;
  Status FinishReport(Status run);
  // The strict verdict: one error line and ExitWith(3) when results were lost, else Ok.
  Status StrictVerdict() const;

  OutcomeOptions opts_;
  run_outcome::Collector collector_;
  run_outcome::RunFacts facts_;
  std::vector<run_outcome::FileOutcome> unseen_files_;
  std::vector<SummaryTarget> summary_targets_;
  // The tests of the records sent, read as the pipeline stops when a summary is wanted.
  std::shared_ptr<summary::TestTally> sent_tests_ = std::make_shared<summary::TestTally>();
};

}  // namespace vantle::upload_shared
