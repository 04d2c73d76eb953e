#pragma once
// The batch uploader: takes the processor's batches and uploads each on a task of its own, never
// more than ThreadsCount at once, repeating failed attempts as the retry policy allows. It keeps
// every batch it received and hands their report on when it stops ("Uploading Stats").

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "concurrency/channel.hpp"
#include "concurrency/context.hpp"
#include "concurrency/task_pool.hpp"
#include "concurrency/wait_group.hpp"
#include "watcher/batch.hpp"
#include "watcher/callbacks.hpp"
#include "watcher/processor.hpp"
#include "watcher/timings.hpp"
#include "watcher/watcher_config.hpp"

namespace vantle::watcher {

class AsyncUploader {
 public:
  // Uploads the batches of `batch_queue` with the configuration's upload function.
  AsyncUploader(std::shared_ptr<const WatcherConfig> config, Timings timings,
                std::shared_ptr<BatchQueue> batch_queue);
  // Cancels the loop, aborts the uploads still running and waits for them.
  ~AsyncUploader();
  AsyncUploader(const AsyncUploader&) = delete;
  AsyncUploader& operator=(const AsyncUploader&) = delete;

  // Starts the loop task; the returned function stops taking batches, waits a bounded time for
  // the uploads in flight, hands the statistics on (ReportStats) and aborts the uploads still
  // running (waiting a bounded time for them to end). It never fails.
  Stop Start(const concurrency::Context& ctx);
  // Takes no more batches and waits at most `limit` for the uploads in flight (a run stopped by a
  // signal, before the modules stop, so their reports see how those uploads ended); true when
  // none is left. The stop still runs as usual afterwards.
  bool Drain(vantle::Duration limit);
  // Every batch received so far, as it is now.
  UploadReport Report() const;
  // Hands the Report to the configuration's upload hook (the "Uploading Stats" table).
  void ReportStats() const;
  // Every batch received so far, in the order received.
  std::vector<BatchPtr> Batches() const;

 private:
  void Run(concurrency::Context ctx);
  void Launch(const concurrency::Context& ctx, const BatchPtr& batch);
  // Aborts the requests still running and waits a bounded time for their tasks to end.
  void AbortInFlight(concurrency::WaitGroup& in_flight);

  std::shared_ptr<const WatcherConfig> config_;
  Timings timings_;
  mutable std::mutex mu_;
  std::vector<BatchPtr> batches_;
  std::shared_ptr<BatchQueue> batch_queue_;
  Upload uploader_;
  // Counting semaphore: one token per upload in flight.
  concurrency::Channel<char> pool_;
  std::shared_ptr<concurrency::WaitGroup> in_flight_;
  concurrency::Context ctx_ = concurrency::Context::Background();
  // Cancelled to abort the requests in flight: after the stop's wait, or on destruction.
  concurrency::Context abort_ = concurrency::Context::Background();
  // Drain ran: the stop does not wait for the uploads in flight a second time.
  bool drained_ = false;
  concurrency::TaskPool workers_;
  std::thread task_;
};

}  // namespace vantle::watcher
