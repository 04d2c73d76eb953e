#pragma once
// The watcher: creates the pipeline's modules and the queues between them, starts them, rediscovers
// the results folders every UpdateInterval, and on stop waits for indexing to settle and for every
// file to be done (or the timeout), stops the modules in start order and reports the outcome.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "concurrency/context.hpp"
#include "watcher/config.hpp"
#include "watcher/funcs.hpp"
#include "watcher/indexer.hpp"
#include "watcher/pre_processor.hpp"
#include "watcher/processor.hpp"
#include "watcher/timings.hpp"
#include "watcher/uploader.hpp"

namespace vantle::watcher {

class Watcher {
 public:
  // Creates the modules and queues; nothing runs until Watch.
  explicit Watcher(WatcherConfig config, Timings timings = {});
  // Ends whatever still runs (also when the stop function was never called) and waits for it.
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Starts the pipeline over the results paths (relative or absolute, patterns allowed) and
  // returns the function that ends it: it blocks until the pipeline has stopped and its statistics
  // are printed, and fails with "watcher closed with timeout [<TimeOut>]" when not every file was
  // done in time. Call the stop function once, while the watcher lives.
  Stop Watch(const concurrency::Context& ctx, std::vector<std::string> paths);
  // The table of every indexed entry.
  std::shared_ptr<IndexedFiles> GetIndexedFiles() const;
  // The modules, for inspection.
  const Indexer& GetIndexer() const { return *indexer_; }
  const PreProcessor& GetPreProcessor() const { return *pre_processor_; }
  const AsyncUploader& GetAsyncUploader() const { return *async_uploader_; }

 private:
  struct IndexCounts {
    std::int64_t Indexed = 0;
    std::int64_t Total = 0;
    bool Finished = false;
  };

  void InitModules();
  void Discover(concurrency::Context ctx);
  vantle::Status StopAll();
  void WaitForIndexing();
  IndexCounts CountIndexed() const;
  vantle::Status WaitUntilProcessed();
  bool CheckDone();
  void StopModules();

  std::vector<std::string> paths_;
  std::shared_ptr<const WatcherConfig> config_;
  Timings timings_;
  std::shared_ptr<Indexer> indexer_;
  std::shared_ptr<Discoverer> discoverer_;
  std::shared_ptr<Observer> observer_;
  std::shared_ptr<PreProcessor> pre_processor_;
  std::shared_ptr<Processor> processor_;
  std::shared_ptr<AsyncUploader> async_uploader_;
  std::vector<std::function<Stop(const concurrency::Context&)>> start_funcs_;
  std::vector<Stop> stop_funcs_;
  std::mutex mu_;
  Clock::time_point started_;
  concurrency::Context discovery_ = concurrency::Context::Background();
  std::thread discovery_task_;
};

// A watcher over the configuration, with the default timings unless given.
std::unique_ptr<Watcher> NewWatcher(WatcherConfig config, Timings timings = {});

}  // namespace vantle::watcher
