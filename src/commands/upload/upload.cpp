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
#include "run_outcome/resume.hpp"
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

// A resumed run: the earlier run's report read and its files chosen before anything is sent.
struct Resumed {
  std::int64_t LaunchID = 0;
  run_outcome::ResumePlan Plan;
};

// Reads the report named by --resume and plans what to send again; names each file left out
// because it changed or went away. Nothing when no report is named.
Result<std::optional<Resumed>> PlanResumedRun(const UploadOptions& opts,
                                              const std::vector<std::string>& args) {
  if (opts.Resume.empty()) return std::optional<Resumed>();
  if (!opts.Junit.empty()) return Fail("--resume cannot be combined with --junit");
  // The report names every file and where it lies: other folders would make other files.
  if (!args.empty()) return Fail("--resume takes no results paths: the report names the files");
  VANTLE_TRY_ASSIGN(auto earlier, run_outcome::ReadRunReport(opts.Resume));
  Resumed resumed{earlier.LaunchID, run_outcome::PlanResume(earlier)};
  for (const auto& [path, why] : resumed.Plan.LeftOut) {
    logger::Warnf("{} is not sent again: {}", path, why);
  }
  logger::Infof("resuming launch {}: {} {} to send again", resumed.LaunchID,
                resumed.Plan.Resend.size(), resumed.Plan.Resend.size() == 1 ? "file" : "files");
  return std::optional<Resumed>(std::move(resumed));
}

// The session of the run: in the earlier run's launch when resuming, else as the options say.
Result<std::shared_ptr<sessions::ISession>> OpenSession(std::shared_ptr<api::ServiceV1> vantle,
                                                        const std::optional<Resumed>& resumed) {
  if (!resumed) return sessions::PrepareUploaderSession(config::GetStore(), std::move(vantle));
  // A new session directly in the launch, also on a CI: the earlier job run owns that launch and
  // was already stopped, so no job run is started for the files sent again.
  VANTLE_TRY_ASSIGN(auto ctx, sessions::ContextFromStore(config::GetStore()));
  ctx.LaunchID = resumed->LaunchID;
  return sessions::NewManualUploader(std::move(ctx), std::move(vantle))->GetSession();
}

// A resumed run does not send again the records its earlier run sent.
watcher::Upload ResumedUpload(const std::optional<Resumed>& resumed, watcher::Upload upload) {
  if (!resumed) return upload;
  return run_outcome::OnlyFilesToResend(resumed->Plan, std::move(upload));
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

  VANTLE_TRY_ASSIGN(auto resumed, PlanResumedRun(opts, cfg.Args));
  std::vector<std::string> paths = cfg.Args;
  if (resumed) {
    paths = resumed->Plan.Folders;
    outcome.AddUnseenFiles(resumed->Plan.Gone);
    pipeline_config.WithFilters({run_outcome::ResumeFilter(resumed->Plan)});
  }
  std::optional<ScratchFolder> converted;
  std::int64_t failed_reports = 0;
  if (!opts.Junit.empty()) {
    VANTLE_TRY_ASSIGN(auto scratch, ConvertJunitReports(opts.Junit, failed_reports));
    converted.emplace(std::move(scratch));
    paths.push_back(converted->Path().string());
  }

  if (vantle) {
    VANTLE_TRY_ASSIGN(auto session, OpenSession(vantle, resumed));
    outcome.SetSession(*session);
    pipeline_config.Uploader = ResumedUpload(resumed, SessionUpload(session));
    outcome.Install(pipeline_config);
    RunPipeline(std::move(pipeline_config), paths, opts.ProgressBar, outcome, interrupt);
    VANTLE_TRY(session->Close());
  } else {
    run_outcome::BatchRecorder recorder;
    pipeline_config.Uploader = ResumedUpload(resumed, recorder.Upload());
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
  command::AddString(*cmd, "resume", "", "",
                     "Run report of an earlier upload or watch: send into its launch only the "
                     "files it did not send");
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
