#include "commands/upload/upload.hpp"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "api/service.hpp"
#include "commands/upload/options.hpp"
#include "common/scratch.hpp"
#include "common/signals.hpp"
#include "common/stdlog.hpp"
#include "config/store.hpp"
#include "junit/junit.hpp"
#include "logger/logger.hpp"
#include "progress/bar.hpp"
#include "run_outcome/dry_run.hpp"
#include "sessions/sessions.hpp"
#include "upload_shared/job_run_flags.hpp"
#include "upload_shared/outcome.hpp"
#include "upload_shared/pipeline_options.hpp"
#include "watcher/watcher.hpp"

namespace vantle::commands::upload {
namespace {

constexpr auto kDefaultInterval = std::chrono::milliseconds(100);

// The pipeline's upload function over an open session.
watcher::Upload SessionUpload(std::shared_ptr<sessions::ISession> session) {
  return [session = std::move(session)](const std::vector<std::string>& paths,
                                        const concurrency::Context& cancel) {
    return session->UploadFiles(paths, cancel);
  };
}

// Converts the JUnit reports into a private folder that the run uploads beside the result folders.
// Reports that fail are named as they fail; their count comes back so the run can fail at its end.
Result<ScratchFolder> ConvertJunitReports(const std::vector<std::string>& reports,
                                          std::int64_t& failed_reports) {
  VANTLE_TRY_ASSIGN(auto scratch, ScratchFolder::Create("vantlectl-junit-"));
  VANTLE_TRY_ASSIGN(auto summary, junit::ConvertAll(reports, scratch.Path()));
  logger::Info(junit::SummaryLine(summary));
  failed_reports = summary.failed_reports;
  scratch.RemoveOnSignal();
  return scratch;
}

// Runs the watcher over the paths until every file found is done (or the timeout, or a signal),
// with the progress line when asked; the stop's result goes to the outcome.
void RunPipeline(watcher::WatcherConfig config, const std::vector<std::string>& paths,
                 bool progress_bar, upload_shared::RunOutcome& outcome, SignalLatch& interrupt) {
  auto watcher = watcher::NewWatcher(std::move(config));
  interrupt.SetStop([w = watcher.get()] { w->Interrupt(); });
  // The statistics tables end the bar as they print; stopping it here covers the other ways out.
  auto bar = progress::StartIfTerminal(progress_bar, [files = watcher->GetIndexedFiles()] {
    return progress::CountEntries(*files);
  });
  watcher::Stop stop = watcher->Watch(concurrency::Context::Background(), paths);
  // Everything is already on disk: stop at once, which waits until every file found is done.
  auto stopped = stop();
  interrupt.SetStop(nullptr);
  if (bar) bar->Stop();
  // An interrupted stop was announced when the signal came.
  if (!stopped && interrupt.Signal() == 0) {
    logger::Errorf("watcher close error: {}", stopped.error().message);
  }
  outcome.SetStopped(stopped);
}

// The upload itself, from reading the options to closing the session. `vantle` is null for a dry
// run, which sends nothing: its upload function only records the batches, which are printed at
// the end instead of the statistics tables.
Status UploadResults(command::CmdConfig& cfg, std::shared_ptr<api::ServiceV1> vantle,
                     upload_shared::RunOutcome& outcome, SignalLatch& interrupt) {
  UploadOptions opts;
  VANTLE_TRY(cfg.PopulateOpts(opts));
  upload_shared::WarnIgnoredSize(opts.Size);
  if (opts.Interval <= Duration::zero()) {
    return Fail("upload interval parameter must be greater than zero");
  }
  // Refuse unusable options before anything is created on the server.
  VANTLE_TRY_ASSIGN(auto pipeline_config, upload_shared::ValidatedConfig(opts));
  VANTLE_TRY(sessions::CheckSessionVarsExclude(config::GetStore()));

  std::vector<std::string> paths = cfg.Args;
  std::optional<ScratchFolder> converted;
  std::int64_t failed_reports = 0;
  if (!opts.Junit.empty()) {
    VANTLE_TRY_ASSIGN(auto scratch, ConvertJunitReports(opts.Junit, failed_reports));
    converted.emplace(std::move(scratch));
    paths.push_back(converted->Path().string());
  }

  if (vantle) {
    VANTLE_TRY_ASSIGN(auto session, sessions::PrepareUploaderSession(config::GetStore(), vantle));
    outcome.SetSession(*session);
    pipeline_config.Uploader = SessionUpload(session);
    outcome.Install(pipeline_config);
    RunPipeline(std::move(pipeline_config), paths, opts.ProgressBar, outcome, interrupt);
    VANTLE_TRY(session->Close());
  } else {
    run_outcome::BatchRecorder recorder;
    pipeline_config.Uploader = recorder.Upload();
    pipeline_config.Reports = {};
    outcome.Install(pipeline_config);
    RunPipeline(std::move(pipeline_config), paths, opts.ProgressBar, outcome, interrupt);
    run_outcome::PrintPlan(cfg.Out, recorder.Batches(), outcome.Files());
  }
  if (failed_reports > 0) {
    return Fail(fmt::format("{} JUnit {} could not be converted", failed_reports,
                            failed_reports == 1 ? "report" : "reports"));
  }
  return Ok();
}

// A run a signal stopped ends with 128 plus the signal's number, its error noted in the report.
Status InterruptedOr(const SignalLatch& interrupt, Status run, upload_shared::RunOutcome& outcome) {
  const int sig = interrupt.Signal();
  if (sig == 0) return run;
  outcome.SetError(Error{InterruptedText(sig)});
  return ExitWith(kSignalExitBase + sig);
}

}  // namespace

cli::CommandPtr Init() {
  cli::CommandPtr cmd =
      command::NewCommand(RunUploaderUpload, "upload <directory>", "Upload directory to server",
                          "Index directory and upload it to server.",
                          {command::AliasOpt({"up"}), command::PrintVersionBanner});
  // The server is needed only by a real upload: a dry run works without endpoint or token.
  command::LocalCommand(*cmd);
  command::AddString(*cmd, "timeout", "", "10h", "Timeout");
  command::AddInt(*cmd, "size", "", upload_shared::kDefaultSize, "Size of the upload batch");
  command::AddInt(*cmd, "limit", "l", 2, "HTTP/S connects Limit");
  command::AddBool(*cmd, "pb", "", false, "Progress Bar");
  command::AddDuration(*cmd, "interval", "", kDefaultInterval, "Upload batch interval");
  command::AddStringSlice(*cmd, "exclude-files", "", {}, "Exclude files by name regexp");
  command::AddBool(*cmd, "ignore-passed-test-attachments", "", false,
                   "Exclude attachments for passed tests");
  command::AddBool(*cmd, "skip-too-big", "", false,
                   "Skip uploading files that will be skipped by Quarnel");
  command::AddBool(*cmd, "follow-outside-links", "", false,
                   "Send files behind links whose target is outside their results folder");
  command::AddStringSlice(*cmd, "junit", "", {},
                          "JUnit XML reports (files, folders or patterns) to convert and upload "
                          "with the results");
  command::AddBool(*cmd, "dry-run", "", false,
                   "Index, check and batch the files as an upload would, print the batches and "
                   "send nothing");
  upload_shared::AddOutcomeFlags(*cmd);
  upload_shared::AddJobRunFullFlags(*cmd);
  upload_shared::AddSessionVarsFlags(*cmd);
  return cmd;
}

Status RunUploaderUpload(command::CmdConfig& cfg) {
  // The upload goes on when standard output is closed: the files matter, not the lines.
  MarkStandardOutputOptional();
  UploadEndOptions end_opts;
  VANTLE_TRY(cfg.PopulateOpts(end_opts));
  // A real upload needs the server before anything else is done; a dry run never asks for it.
  std::shared_ptr<api::ServiceV1> vantle;
  if (!end_opts.DryRun) {
    VANTLE_TRY_ASSIGN(vantle, cfg.Facade());
  }
  upload_shared::RunOutcome outcome("upload", end_opts, end_opts.DryRun);
  // From here on SIGINT, SIGTERM, SIGHUP and SIGQUIT stop the run in good order.
  SignalLatch interrupt([](int sig) { logger::Warn(InterruptNotice(sig)); });
  Status run = UploadResults(cfg, std::move(vantle), outcome, interrupt);
  return outcome.Finish(InterruptedOr(interrupt, std::move(run), outcome));
}

}  // namespace vantle::commands::upload
