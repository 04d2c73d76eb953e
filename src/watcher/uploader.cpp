#include "watcher/uploader.hpp"

#include "concurrency/selector.hpp"
#include "logger/logger.hpp"
#include "tables/stats.hpp"
#include "watcher/batch_stats.hpp"

namespace vantle::watcher {

namespace {
std::size_t PositiveCount(std::int8_t count) {
  return count > 0 ? std::size_t(count) : 1;
}

// The upload function for one batch: every attempt after the first waits for the backoff pause,
// so a server that is restarting gets time to come back. Once the run is cancelled the pause ends
// at once and the remaining attempts fail with the last error, without sending anything.
Upload PacedUpload(const Upload& upload, const RetryPause& pause) {
  auto last_error = std::make_shared<std::optional<vantle::Error>>();
  auto attempts = std::make_shared<int>(0);
  return [upload, pause, last_error, attempts](const std::vector<std::string>& paths) {
    if (*last_error && !pause(*attempts, **last_error))
      return vantle::Status(vantle::Fail(**last_error));
    ++*attempts;
    vantle::Status result = upload(paths);
    if (!result) *last_error = result.error();
    return result;
  };
}
}  // namespace

AsyncUploader::AsyncUploader(std::shared_ptr<const WatcherConfig> config, Timings timings,
                             std::shared_ptr<BatchQueue> batch_queue)
    : config_(std::move(config)),
      timings_(timings),
      batch_queue_(std::move(batch_queue)),
      uploader_(config_->Uploader),
      pool_(PositiveCount(config_->ThreadsCount)),
      in_flight_(std::make_shared<concurrency::WaitGroup>()),
      workers_(PositiveCount(config_->ThreadsCount)) {}

AsyncUploader::~AsyncUploader() {
  ctx_.Cancel();
  if (task_.joinable()) task_.join();
  workers_.Shutdown();
}

Stop AsyncUploader::Start(const concurrency::Context& ctx) {
  logger::Trace("starting async uploader module...");
  ctx_ = ctx.WithCancel();
  in_flight_ = std::make_shared<concurrency::WaitGroup>();
  task_ = std::thread([this, task_ctx = ctx_] { Run(task_ctx); });
  logger::Trace("async uploader module started");
  return [this, in_flight = in_flight_]() -> vantle::Status {
    logger::Trace("stopping async uploader module...");
    ctx_.Cancel();
    if (in_flight->WaitFor(timings_.UploadDrainLimit)) {
      logger::Trace("uploader completed normally");
    } else {
      // Uploads still running go on; the table shows them as they are now.
      logger::Tracef("uploader completed by timeout [{}]",
                     vantle::FormatDuration(timings_.UploadDrainLimit));
    }
    logger::Trace("printing uploading results...");
    PrintStats();
    return vantle::Ok();
  };
}

void AsyncUploader::Run(concurrency::Context ctx) {
  bool running = true;
  concurrency::Selector select;
  select.OnDone(ctx, [&] { running = false; });
  select.OnReceive<BatchPtr>(batch_queue_, [&](BatchPtr batch) {
    if (!batch) return;
    in_flight_->Add(1);
    {
      std::lock_guard lock(mu_);
      batches_.push_back(batch);
    }
    Launch(batch);
  });
  while (running) select.Wait();
  logger::Debug("async uploading module stopped");
}

void AsyncUploader::Launch(const BatchPtr& batch) {
  if (batch->Len() == 0) {
    in_flight_->Done();
    return;
  }
  // Waits for a free place; meanwhile later batches stay in the batch queue.
  pool_.Send('.');
  workers_.Submit(
      [this, batch, in_flight = in_flight_, pause = NewBackoffPause(timings_.Backoff, ctx_)] {
        if (auto uploaded = batch->Upload(PacedUpload(uploader_, pause)); !uploaded) {
          logger::Errorf("Failed to upload batch ({}). Reason: {}", batch->Size(),
                         uploaded.error().what());
        }
        pool_.TryReceive();
        in_flight->Done();
      });
}

std::vector<BatchPtr> AsyncUploader::Batches() const {
  std::lock_guard lock(mu_);
  return batches_;
}

void AsyncUploader::PrintStats() const {
  auto table = tables::NewBatchTable();
  const auto batches = Batches();
  if (logger::GlobalLogLevel() >= logger::DebugLevel) {
    for (std::size_t i = 0; i < batches.size(); ++i) {
      table.AppendRow(tables::NewBatchTableRow(static_cast<int>(i + 1), *batches[i]));
    }
  }
  const auto counted = CountEachSentFileOnce(batches);
  const auto views = tables::ViewsOf(counted);
  table.AppendRow(tables::NewBatchTableFilesFooter(views));
  table.AppendRow(tables::NewBatchTableTimingsFooter(views));
  table.Render();
}

}  // namespace vantle::watcher
