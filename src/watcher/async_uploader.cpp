/*
 * Uploads batches from a queue in parallel and reports how they went. Start runs one thread that
 * receives batches, records them and hands them to the workers, with pool_ limiting how many are
 * under way. Two cancellations are kept apart: ctx_ ends the intake and the pauses between
 * attempts, abort_ ends requests in flight. The function returned by Start stops the intake,
 * waits, reports and then aborts what is left; Drain may be called before it to do the waiting.
 */
#include "watcher/async_uploader.hpp"

#include "concurrency/selector.hpp"
#include "logger/logger.hpp"
#include "watcher/batch_stats.hpp"

namespace vantle::watcher {

namespace {
// Zero or a negative count gives 1, so there is at least one place and one worker.
std::size_t PositiveCount(std::int8_t count) {
  return count > 0 ? std::size_t(count) : 1;
}

}  // namespace

// The pool and the workers get the same size, so a batch that has a place also has a worker. Later
// initializers read config_, which therefore must be declared before them.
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
  abort_.Cancel();
  // The intake thread is joined before the workers shut down, so nothing can be submitted to them
  // afterwards.
  if (task_.joinable()) task_.join();
  workers_.Shutdown();
}

Stop AsyncUploader::Start(const concurrency::Context& ctx) {
  logger::Trace("starting async uploader module...");
  ctx_ = ctx.WithCancel();
  // Derived from the caller's context and not from ctx_, so cancelling ctx_ leaves running
  // requests alone.
  abort_ = ctx.WithCancel();
  in_flight_ = std::make_shared<concurrency::WaitGroup>();
  task_ = std::thread([this, task_ctx = ctx_] { Run(task_ctx); });
  logger::Trace("async uploader module started");
  return [this, in_flight = in_flight_]() -> vantle::Status {
    logger::Trace("stopping async uploader module...");
    ctx_.Cancel();
    // After Drain the waiting has already been done, so this only checks whether uploads remain.
    if (in_flight->WaitFor(drained_ ? vantle::Duration::zero() : timings_.UploadDrainLimit)) {
      logger::Trace("uploader completed normally");
    } else {
      logger::Tracef("uploader completed by timeout [{}]",
                     vantle::FormatDuration(timings_.UploadDrainLimit));
    }
    logger::Trace("printing uploading results...");
    // The table shows the uploads still running as they are now; then they are aborted, so the
    // run ends without waiting for a slow server.
    ReportStats();
    AbortInFlight(*in_flight);
    return vantle::Ok();
  };
}

// Returns whether the uploads ended within the limit. It aborts nothing; uploads still running are
// left to the stop function.
bool AsyncUploader::Drain(vantle::Duration limit) {
  drained_ = true;
  ctx_.Cancel();
  return in_flight_->WaitFor(limit);
}

void AsyncUploader::Run(concurrency::Context ctx) {
  bool running = true;
  concurrency::Selector select;
  select.OnDone(ctx, [&] { running = false; });
  select.OnReceive<BatchPtr>(batch_queue_, [&](BatchPtr batch) {
    if (!batch) return;
    // Counted before Launch, which must match this with exactly one Done on each path, or waiting
    // for the uploads would run into its limit.
    in_flight_->Add(1);
    {
      std::lock_guard lock(mu_);
      // Recorded before the launch, so a batch that is never started still appears in the report.
      batches_.push_back(batch);
    }
    Launch(ctx, batch);
  });
  while (running) select.Wait();
  logger::Debug("async uploading module stopped");
}

void AsyncUploader::AbortInFlight(concurrency::WaitGroup& in_flight) {
  const int running = in_flight.Count();
  // With nothing running, abort_ is left uncancelled and no time is spent waiting.
  if (running == 0) return;
  logger::Debugf("aborting {} uploads still running", running);
  abort_.Cancel();
  if (!in_flight.WaitFor(timings_.UploadAbortLimit)) {
    logger::Debugf("{} uploads did not end when aborted", in_flight.Count());
  }
}

// Each running upload holds one token in pool_. With a count of 2, the third batch blocks the
// intake thread here until a worker takes a token out.
void AsyncUploader::Launch(const concurrency::Context& ctx, const BatchPtr& batch) {
  // Waits for a free place; meanwhile later batches stay in the batch queue. Once stopping, a batch
  // that finds no place is not started.
  if (batch->Len() == 0 || !pool_.Send('.', ctx)) {
    // Balances the Add in Run for a batch that no worker will finish.
    in_flight_->Done();
    return;
  }
  // The pause between attempts ends when the uploader stops; requests in flight end only when
  // aborted.
  workers_.Submit([this, batch, in_flight = in_flight_,
                   pause = NewBackoffPause(timings_.Retry, ctx_), abort = abort_] {
    // A failure is only logged here; Report later reads it from the batch itself.
    if (auto uploaded = batch->Upload(uploader_, pause, abort); !uploaded) {
      logger::Errorf("Failed to upload batch ({}). Reason: {}", batch->Size(),
                     uploaded.error().what());
    }
    // The tokens are all alike, so taking any one out frees a place for the next batch.
    pool_.TryReceive();
    in_flight->Done();
  });
}

// Returns a copy of the list made under the lock, so callers can walk it while Run adds more; the
// batches themselves are shared.
std::vector<BatchPtr> AsyncUploader::Batches() const {
  std::lock_guard lock(mu_);
  return batches_;
}

UploadReport AsyncUploader::Report() const {
  UploadReport report;
  const auto batches = Batches();
  for (const auto& batch : batches) report.Batches.push_back(batch->Report());
  report.Counted = CountEachSentFileOnce(batches);
  for (const auto& batch : batches) {
    const auto err = batch->Err();
    if (!err) continue;
    // Batches in the order received: a later failure replaces an earlier one.
    for (const auto& entry : batch->Entries()) {
      // A failed batch can hold entries that were accepted; those get no error. If a path fails in
      // the first and third batch, the third batch's error is kept.
      if (!batch->Accepted(*entry))
        report.LastUploadErrors.insert_or_assign(std::string(entry->Path()), *err);
    }
  }
  return report;
}

void AsyncUploader::ReportStats() const {
  if (config_->Reports.OnUploadStats) config_->Reports.OnUploadStats(Report());
}

}  // namespace vantle::watcher
