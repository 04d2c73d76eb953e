#include "commands/upload/upload.hpp"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "commands/job_runs/job_runs.hpp"
#include "common/scratch.hpp"
#include "junit/junit.hpp"
#include "logger/logger.hpp"
#include "progress/bar.hpp"
#include "watcher/batch.hpp"
#include "watcher/watcher.hpp"
#include "watcher_tables/stats.hpp"

namespace vantle::commands::upload {
namespace {

constexpr auto kDefaultInterval = std::chrono::milliseconds(100);
constexpr std::int64_t kDefaultSize = 100;
constexpr std::int64_t kMiB = 1024 * 1024;

// The pipeline's upload function over an open session.
watcher::Upload SessionUpload(std::shared_ptr<uploader::ISession> session) {
  return [session = std::move(session)](const std::vector<std::string>& paths,
                                        const concurrency::Context& cancel) {
    return session->UploadFiles(paths, cancel);
  };
}

// Converts the JUnit reports into a private folder that the run uploads beside the result folders.
// Reports that fail are named as they fail; their count comes back so the run can fail at its end.
Result<ScratchFolder> ConvertJunitReports(const std::vector<std::string>& reports,
                                          std::int64_t& failed_reports) {
  auto scratch = ScratchFolder::Create("vantlectl-junit-");
  if (!scratch) return Fail(std::move(scratch.error()));
  auto summary = junit::ConvertAll(reports, scratch->Path());
  if (!summary) return Fail(std::move(summary.error()));
  logger::Info(junit::SummaryLine(*summary));
  failed_reports = summary->failed_reports;
  scratch->RemoveOnSignal();
  return scratch;
}

}  // namespace

cli::CommandPtr Init() {
  cli::CommandPtr cmd =
      command::NewCommand(RunUploaderUpload, "upload <directory>", "Upload directory to server",
                          "Index directory and upload it to server.",
                          {command::AliasOpt({"up"}), command::PrintVersionOpt});
  command::AddString(*cmd, "timeout", "", "10h", "Timeout");
  command::AddInt(*cmd, "size", "", kDefaultSize, "Size of the upload batch");
  command::AddInt(*cmd, "limit", "l", 2, "HTTP/S connects Limit");
  command::AddBool(*cmd, "pb", "", false, "Progress Bar");
  command::AddDuration(*cmd, "interval", "", kDefaultInterval, "Upload batch interval");
  command::AddStringSlice(*cmd, "exclude-files", "", {}, "Exclude files by name regexp");
  command::AddBool(*cmd, "ignore-passed-test-attachments", "", false,
                   "Exclude attachments for passed tests");
  command::AddBool(*cmd, "skip-too-big", "", false,
                   "Skip uploading files that will be skipped by Quarnel");
  command::AddStringSlice(*cmd, "junit", "", {},
                          "JUnit XML reports (files, folders or patterns) to convert and upload "
                          "with the results");
  job_runs::AddJobRunFullFlags(*cmd);
  AddSessionVarsFlags(*cmd);
  return cmd;
}

void AddSessionVarsFlags(cli::Command& cmd) {
  command::AddStringSlice(cmd, "session-vars-exclude", "", {},
                          "Leave environment variables whose names match these regular "
                          "expressions out of the session variables (secret-named ones are "
                          "always sent as ***)");
}

Status CheckSessionVarsExclude(const command::CmdConfig& cfg) {
  uploader::Context ctx;
  VANTLE_TRY(cfg.PopulateOpts(ctx));
  VANTLE_TRY(uploader::SessionVarsFilter::New(ctx.SessionVarsExclude));
  return Ok();
}

void WarnIgnoredSize(std::int64_t size) {
  if (size == kDefaultSize) return;
  logger::Warnf(
      "--size {} is ignored: an upload request always carries at most {} files and {} MiB (a "
      "larger file goes alone)",
      size, watcher::kMaxBatchFiles, watcher::WatcherConfig{}.BatchSize / kMiB);
}

Result<watcher::WatcherConfig> ValidatedConfig(const watcher::WatcherOpts& opts) {
  // The real upload function is set once the session is open; a placeholder keeps the
  // configuration complete in the meantime.
  VANTLE_TRY_ASSIGN(auto config, watcher::NewConfigFromOpts(
                                     opts, [](const std::vector<std::string>&) { return Ok(); }));
  config.Reports = watcher_tables::PrintAsTables();
  return config;
}

Result<std::shared_ptr<uploader::ISession>> prepareUploaderSession(command::CmdConfig& cfg) {
  uploader::Context ctx;
  VANTLE_TRY(cfg.PopulateOpts(ctx));
  return uploader::NewUploader(std::move(ctx), cfg.Vantle())->GetSession();
}

Status RunUploaderUpload(command::CmdConfig& cfg) {
  api::UploadOptions opts;
  VANTLE_TRY(cfg.PopulateOpts(opts));
  WarnIgnoredSize(opts.Size);
  if (opts.Interval <= Duration::zero()) {
    return Fail("upload interval parameter must be greater than zero");
  }
  // Refuse unusable options before anything is created on the server.
  auto config = ValidatedConfig(opts);
  if (!config) return Fail(std::move(config.error()));
  VANTLE_TRY(CheckSessionVarsExclude(cfg));

  std::vector<std::string> paths = cfg.Args;
  std::optional<ScratchFolder> converted;
  std::int64_t failed_reports = 0;
  if (!opts.Junit.empty()) {
    auto scratch = ConvertJunitReports(opts.Junit, failed_reports);
    if (!scratch) return Fail(std::move(scratch.error()));
    converted.emplace(std::move(*scratch));
    paths.push_back(converted->Path().string());
  }

  auto session = prepareUploaderSession(cfg);
  if (!session) return Fail(std::move(session.error()));
  config->Uploader = SessionUpload(*session);

  auto watcher = watcher::NewWatcher(std::move(*config));
  // The statistics tables end the bar as they print; stopping it here covers the other ways out.
  auto bar = progress::StartIfTerminal(opts.ProgressBar, [files = watcher->GetIndexedFiles()] {
    return progress::CountEntries(*files);
  });
  watcher::Stop stop = watcher->Watch(concurrency::Context::Background(), paths);
  // Everything is already on disk: stop at once, which waits until every file found is done.
  auto stopped = stop();
  if (bar) bar->Stop();
  if (!stopped) logger::Errorf("watcher close error: {}", stopped.error().message);
  VANTLE_TRY((*session)->Close());
  if (failed_reports > 0) {
    return Fail(fmt::format("{} JUnit {} could not be converted", failed_reports,
                            failed_reports == 1 ? "report" : "reports"));
  }
  return Ok();
}

}  // namespace vantle::commands::upload
