#include "commands/upload/upload.hpp"

#include <chrono>

#include "commands/job_runs/job_runs.hpp"
#include "logger/logger.hpp"
#include "progress/bar.hpp"
#include "watcher/watcher.hpp"

namespace vantle::commands::upload {
namespace {

constexpr auto kDefaultInterval = std::chrono::milliseconds(100);

// The pipeline's upload function over an open session.
watcher::Upload SessionUpload(std::shared_ptr<uploader::ISession> session) {
  return [session = std::move(session)](const std::vector<std::string>& paths,
                                        const concurrency::Context& cancel) {
    return session->UploadFiles(paths, cancel);
  };
}

}  // namespace

cli::CommandPtr Init() {
  cli::CommandPtr cmd =
      command::NewCommand(RunUploaderUpload, "upload <directory>", "Upload directory to server",
                          "Index directory and upload it to server.",
                          {command::AliasOpt({"up"}), command::PrintVersionOpt});
  command::AddString(*cmd, "timeout", "", "10h", "Timeout");
  command::AddInt(*cmd, "size", "", 100, "Size of the upload batch");
  command::AddInt(*cmd, "limit", "l", 2, "HTTP/S connects Limit");
  command::AddBool(*cmd, "pb", "", false, "Progress Bar");
  command::AddDuration(*cmd, "interval", "", kDefaultInterval, "Upload batch interval");
  command::AddStringSlice(*cmd, "exclude-files", "", {}, "Exclude files by name regexp");
  command::AddBool(*cmd, "ignore-passed-test-attachments", "", false,
                   "Exclude attachments for passed tests");
  command::AddBool(*cmd, "skip-too-big", "", false,
                   "Skip uploading files that will be skipped by Quarnel");
  job_runs::AddJobRunFullFlags(*cmd);
  return cmd;
}

Result<watcher::WatcherConfig> ValidatedConfig(const api::WatcherOpts& opts) {
  // The real upload function is set once the session is open; a placeholder keeps the
  // configuration complete in the meantime.
  return watcher::NewConfigFromOpts(opts, [](const std::vector<std::string>&) { return Ok(); });
}

Result<std::shared_ptr<uploader::ISession>> prepareUploaderSession(command::CmdConfig& cfg) {
  uploader::Context ctx;
  VANTLE_TRY(cfg.PopulateOpts(ctx));
  return uploader::NewUploader(std::move(ctx), cfg.Vantle())->GetSession();
}

Status RunUploaderUpload(command::CmdConfig& cfg) {
  api::UploadOptions opts;
  VANTLE_TRY(cfg.PopulateOpts(opts));
  if (opts.Interval <= Duration::zero()) {
    return Fail("upload interval parameter must be greater than zero");
  }
  // Refuse unusable options before anything is created on the server.
  auto config = ValidatedConfig(opts);
  if (!config) return Fail(std::move(config.error()));

  auto session = prepareUploaderSession(cfg);
  if (!session) return Fail(std::move(session.error()));
  config->Uploader = SessionUpload(*session);

  auto watcher = watcher::NewWatcher(std::move(*config));
  // The statistics tables end the bar as they print; stopping it here covers the other ways out.
  auto bar = progress::StartIfTerminal(opts.ProgressBar, [files = watcher->GetIndexedFiles()] {
    return progress::CountEntries(*files);
  });
  watcher::Stop stop = watcher->Watch(concurrency::Context::Background(), cfg.Args);
  // Everything is already on disk: stop at once, which waits until every file found is done.
  auto stopped = stop();
  if (bar) bar->Stop();
  if (!stopped) logger::Errorf("watcher close error: {}", stopped.error().message);
  return (*session)->Close();
}

}  // namespace vantle::commands::upload
