#pragma once
// The watcher: creates the pipeline's modules and the queues between them, starts them, rediscovers
// the results folders every UpdateInterval, and on stop waits for indexing to settle and for every
// file to be done (or the timeout), stops the modules in start order and reports the outcome. The
// indexing wait never ends before a whole discovery pass that began after the stop was asked for
// has walked every folder, and a pass that has begun always finishes.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "concurrency/context.hpp"
#include "watcher/async_uploader.hpp"
#include "watcher/callbacks.hpp"
#include "watcher/observer.hpp"
#include "watcher/pre_processor.hpp"
#include "watcher/processor.hpp"
#include "watcher/tests_phase.hpp"
#include "watcher/timings.hpp"
#include "watcher/watcher_config.hpp"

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
  // have gone to the configuration's report hooks, and fails with "watcher closed with timeout
  // [<TimeOut>]" when not every file was done in time. Call the stop function once, while the
  // watcher lives.
  Stop Watch(const concurrency::Context& ctx, std::vector<std::string> paths);
  // The table of every indexed entry.
  std::shared_ptr<IndexedFiles> GetIndexedFiles() const;
  // The modules, for inspection.
  const Indexer& GetIndexer() const { return *indexer_; }
  const PreProcessor& GetPreProcessor() const { return *pre_processor_; }
  const AsyncUploader& GetAsyncUploader() const { return *async_uploader_; }

  // The run is to end early (a signal): the stop, now or later, waits neither for indexing nor for
  // the files; discovery ends, no new batch is formed, and the uploads in flight get the
  // uploader's usual drain limit before the modules stop and hand on their reports. The stop
  // then fails with "interrupted" (ErrorKind::Canceled). Safe from any thread.
  void Interrupt();

  // ---- The tests that write the results (watch's child) ----
  // The tests are running now: until TestsEnded, a result or container that does not decode yet
  // and a file that keeps changing wait instead of being sent half written or failed. Call before
  // Watch; without it (upload) the tests count as ended from the start.
  void TestsRunning();
  // The tests have ended (the stop function also says so): waiting files are handled as usual from
  // here on, and once every file is done, one look at the uploaded files re-sends the records
  // that changed after their upload and names every other such file in a warning.
  void TestsEnded();

 private:
  struct IndexCounts {
    std::int64_t Indexed = 0;
    std::int64_t Total = 0;
    bool Finished = false;
  };

  // Counts discovery passes: begun, and finished with every folder they found walked.
  class Passes {
   public:
    // Number of passes begun so far.
    std::uint64_t Begun() const;
    void Begin();
    void Finish();
    // Discovery has ended: no pass will begin or finish any more.
    void Close();
    // Blocks until the pass numbered `pass` (counted from 1) has finished, or discovery ended.
    void WaitFinished(std::uint64_t pass);

   private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::uint64_t begun_ = 0;
    std::uint64_t finished_ = 0;
    bool closed_ = false;
  };

  void InitModules();
  void Discover(concurrency::Context ticks, concurrency::Context pass);
  void DiscoverOnce(const concurrency::Context& ctx);
  vantle::Status StopAll();
  void WaitForIndexing();
  // Attachments that only records which cannot be decoded list end Failed with a reason naming
  // the record; each such record is named at info level.
  void FailUnreadablyListed();
  // Tells the indexer which results paths name no folder at the end of the run.
  void RecordMissingPaths();
  IndexCounts CountIndexed() const;
  vantle::Status WaitUntilProcessed();
  bool CheckDone();
  void StopModules();
  // The one look at final entries of a run that followed its tests, made when every file is done:
  // returns how many changed records went back into the pipeline (0 on any later call).
  std::size_t ResendChangedAfterUpload();
  // Attachments skipped for a passed test before a test that did not pass was found to list them:
  // sent after all (Processor::ResendKeptAttachments).
  std::size_t ResendKeptAttachments();

  std::vector<std::string> paths_;
  std::shared_ptr<const WatcherConfig> config_;
  Timings timings_;
  std::shared_ptr<Indexer> indexer_;
  std::shared_ptr<Discoverer> discoverer_;
  std::shared_ptr<Observer> observer_;
  std::shared_ptr<PreProcessor> pre_processor_;
  std::shared_ptr<Processor> processor_;
  RuleListsPtr rule_lists_;
  std::shared_ptr<AsyncUploader> async_uploader_;
  std::vector<std::function<Stop(const concurrency::Context&)>> start_funcs_;
  std::vector<Stop> stop_funcs_;
  std::shared_ptr<TestsPhase> tests_ = std::make_shared<TestsPhase>();
  bool followed_tests_ = false;    // TestsRunning was called
  bool looked_after_end_ = false;  // ResendChangedAfterUpload has run
  std::mutex mu_;
  Clock::time_point started_;
  // Cancelled when the indexing has settled: no pass begins after that.
  concurrency::Context discovery_ = concurrency::Context::Background();
  // Cancelled only when the watcher is destroyed without a stop: cuts a pass short.
  concurrency::Context abort_ = concurrency::Context::Background();
  // Cancelled by Interrupt: ends the stop's waits.
  concurrency::Context interrupt_ = concurrency::Context::Background().WithCancel();
  Passes passes_;
  std::uint64_t folders_sent_ = 0;  // by the discovery task only
  std::thread discovery_task_;
};

// A watcher over the configuration, with the default timings unless given.
std::unique_ptr<Watcher> NewWatcher(WatcherConfig config, Timings timings = {});

}  // namespace vantle::watcher
