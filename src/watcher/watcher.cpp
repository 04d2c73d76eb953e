#include "watcher/watcher.hpp"

#include <dirent.h>

#include "common/paths.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "concurrency/selector.hpp"
#include "concurrency/timer.hpp"
#include "logger/logger.hpp"

namespace vantle::watcher {

namespace {

// Direct children of a folder (files and folders alike); nothing when it cannot be read.
std::optional<std::int64_t> CountChildren(const std::string& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return std::nullopt;
  std::int64_t count = 0;
  while (const dirent* ent = ::readdir(handle)) {
    const std::string_view name = ent->d_name;
    if (name != "." && name != "..") ++count;
  }
  ::closedir(handle);
  return count;
}

// Why a results path names no folder now; nothing when it names one.
std::optional<std::string> WhyNoFolder(const std::string& path) {
  auto absolute = vantle::ToAbsPaths(path);
  if (!absolute) return absolute.error().what();
  if (!MatchedFolders(*absolute).empty()) return std::nullopt;
  if (absolute->find_first_of("*?[") != std::string::npos) return "the pattern matches no folder";
  auto info = ReadFileInfo(*absolute, /*follow_links=*/true);
  if (!info) return info.error().what();
  return "not a folder";
}

}  // namespace

Watcher::Watcher(WatcherConfig config, Timings timings)
    : config_(std::make_shared<const WatcherConfig>(std::move(config))), timings_(timings) {
  InitModules();
}

std::unique_ptr<Watcher> NewWatcher(WatcherConfig config, Timings timings) {
  return std::make_unique<Watcher>(std::move(config), timings);
}

Watcher::~Watcher() {
  discovery_.Cancel();
  abort_.Cancel();
  if (discovery_task_.joinable()) discovery_task_.join();
  // Module destructors cancel and join their own tasks; the uploader last, as in the stop order.
  observer_.reset();
  pre_processor_.reset();
  processor_.reset();
  async_uploader_.reset();
}

void Watcher::InitModules() {
  auto discover_chan = std::make_shared<FolderQueue>(0);
  auto index_queue = std::make_shared<EntryQueue>(0);
  auto candidates_queue = std::make_shared<CandidatesQueue>(0);
  auto batch_queue = std::make_shared<BatchQueue>(
      static_cast<std::size_t>(config_->ThreadsCount > 0 ? config_->ThreadsCount : 1));
  rule_lists_ = std::make_shared<RuleLists>();
  const auto& rule_lists = rule_lists_;
  auto retry_queue = std::make_shared<EntryQueue>(1);

  indexer_ = std::make_shared<Indexer>(config_, index_queue);
  discoverer_ = std::make_shared<Discoverer>(discover_chan);
  observer_ = std::make_shared<Observer>(indexer_, discover_chan);
  pre_processor_ = std::make_shared<PreProcessor>(config_, timings_, index_queue, retry_queue,
                                                  candidates_queue, rule_lists);
  processor_ =
      std::make_shared<Processor>(config_, rule_lists, candidates_queue, batch_queue, retry_queue);
  async_uploader_ = std::make_shared<AsyncUploader>(config_, timings_, batch_queue);
  pre_processor_->FollowTests(tests_);
  processor_->FollowTests(tests_);

  start_funcs_ = {
      [this](const concurrency::Context& c) { return observer_->Start(c); },
      [this](const concurrency::Context& c) { return pre_processor_->Start(c); },
      [this](const concurrency::Context& c) { return processor_->Start(c); },
      [this](const concurrency::Context& c) { return async_uploader_->Start(c); },
  };
}

std::shared_ptr<IndexedFiles> Watcher::GetIndexedFiles() const {
  return indexer_->GetIndexedFiles();
}

Stop Watcher::Watch(const concurrency::Context& ctx, std::vector<std::string> paths) {
  logger::Debugf("Watching for following dirs: {}...", vantle::FormatList(paths));
  paths_ = std::move(paths);
  started_ = Clock::now();

  logger::Trace("Starting watcher modules...");
  {
    std::lock_guard lock(mu_);
    for (const auto& start : start_funcs_) stop_funcs_.push_back(start(ctx));
  }

  discovery_ = ctx.WithCancel();
  abort_ = ctx.WithCancel();
  discovery_task_ =
      std::thread([this, ticks = discovery_, pass = abort_] { Discover(ticks, pass); });
  return [this] { return StopAll(); };
}

void Watcher::Discover(concurrency::Context ticks, concurrency::Context pass) {
  // The first scan comes one period after Watch, then one per period; a scan that overruns its
  // period delays the next one instead of piling up. Stopping ends the ticks only: a pass that
  // has begun runs to its end, or the files it has not reached yet would be lost.
  concurrency::Ticker ticker(config_->UpdateInterval);
  while (ticker.Wait(ticks)) DiscoverOnce(pass);
  passes_.Close();
  logger::Debug("watcher stopped");
}

void Watcher::DiscoverOnce(const concurrency::Context& ctx) {
  passes_.Begin();
  for (const auto& path : paths_) {
    if (ctx.Cancelled()) break;
    folders_sent_ += discoverer_->Update(ctx, path);
  }
  // The observer has taken every folder; the pass is complete once it has walked them all.
  if (observer_->WaitWalked(folders_sent_, ctx)) passes_.Finish();
}

std::uint64_t Watcher::Passes::Begun() const {
  std::lock_guard lock(mu_);
  return begun_;
}

void Watcher::Passes::Begin() {
  std::lock_guard lock(mu_);
  ++begun_;
}

void Watcher::Passes::Finish() {
  {
    std::lock_guard lock(mu_);
    finished_ = begun_;
  }
  cv_.notify_all();
}

void Watcher::Passes::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

void Watcher::Passes::WaitFinished(std::uint64_t pass) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return finished_ >= pass || closed_; });
}

void Watcher::Interrupt() {
  interrupt_.Cancel();
  // A pass that has begun is cut short: the files it has not reached are not sent anyway.
  discovery_.Cancel();
  abort_.Cancel();
}

vantle::Status Watcher::StopAll() {
  TestsEnded();
  WaitForIndexing();
  discovery_.Cancel();
  if (discovery_task_.joinable()) discovery_task_.join();
  auto result = interrupt_.Cancelled() ? vantle::Fail("interrupted", vantle::ErrorKind::Canceled)
                                       : WaitUntilProcessed();
  // Named in the index report, which the first module's stop hands on.
  FailUnreadablyListed();
  RecordMissingPaths();
  StopModules();
  // After the tables: the files the user did not choose to leave out but that were not uploaded.
  indexer_->ReportProblems();
  logger::Infof("Watcher finished in [{}]", vantle::FormatDuration(Clock::now() - started_));
  return result;
}

Watcher::IndexCounts Watcher::CountIndexed() const {
  IndexCounts counts;
  for (const auto& path : paths_) {
    auto absolute = vantle::ToAbsPaths(path);
    if (!absolute) {
      logger::Errorf("Failed to get absolute path for {}. Waiting stopped immidiatley.", path);
      return {0, 0, true};
    }
    // A pattern counts the folders it matches now, as discovery expands it.
    const auto folders = MatchedFolders(*absolute);
    if (folders.empty()) {
      logger::Errorf("Failed to get total files count in {}. Waiting stopped immidiatley.",
                     *absolute);
      return {0, 0, true};
    }
    for (const auto& folder : folders) {
      auto children = CountChildren(folder);
      if (!children) {
        logger::Errorf("Failed to get total files count in {}. Waiting stopped immidiatley.",
                       folder);
        return {0, 0, true};
      }
      counts.Total += *children;
    }
  }
  counts.Indexed = static_cast<std::int64_t>(GetIndexedFiles()->Len());
  counts.Finished = counts.Indexed >= counts.Total;
  return counts;
}

void Watcher::FailUnreadablyListed() {
  const auto files = GetIndexedFiles();
  for (const auto& [record, unreadable] : rule_lists_->Unreadable()) {
    const std::string reason =
        fmt::format("listed by a record that cannot be read: {}: {}", record, unreadable.Why);
    std::vector<std::string> failed;
    for (const auto& path : unreadable.Listed) {
      const auto entry = files->Load(path);
      // Another record that does decode lists it: that one decides.
      if (!entry || entry->Status() != FileStatus::Orphan || rule_lists_->Delay.InList(path)) {
        continue;
      }
      entry->SetIndexError(vantle::Error(reason));
      entry->SetStatus(FileStatus::Failed);
      failed.push_back(path);
    }
    logger::Infof("Record {} cannot be read ({}): it was uploaded as it is{}", record,
                  unreadable.Why,
                  failed.empty() ? std::string()
                                 : fmt::format(", the {} {} it lists {} not", failed.size(),
                                               failed.size() == 1 ? "attachment" : "attachments",
                                               failed.size() == 1 ? "was" : "were"));
  }
}

void Watcher::RecordMissingPaths() {
  for (const auto& path : paths_) {
    if (auto why = WhyNoFolder(path)) indexer_->RecordMissingPath(path, *why);
  }
}

void Watcher::WaitForIndexing() {
  logger::Info("Watcher is waiting for indexing complete...");
  // Counts taken before a whole pass has walked every folder say nothing (a missing path or a
  // pattern would end the wait at once), so no check counts before the first pass that begins
  // from now on has finished, and the wait never ends before it.
  const std::uint64_t pass = passes_.Begun() + 1;
  std::int64_t previous = CountIndexed().Total;
  concurrency::Ticker every(timings_.IndexCheckInterval);
  concurrency::Timer limit(timings_.IndexSettleLimit);
  bool waiting = !interrupt_.Cancelled();
  concurrency::Selector select;
  select.OnDone(interrupt_, [&] { waiting = false; });
  select.OnTimer(limit, [&] { waiting = false; });
  select.OnTick(every, [&] {
    passes_.WaitFinished(pass);
    const IndexCounts now = CountIndexed();
    logger::Debugf("Indexed [{}] || Previous Total [{}] || Total [{}]", now.Indexed, previous,
                   now.Total);
    if (now.Total != previous) {
      previous = now.Total;
      return;
    }
    if (now.Finished) waiting = false;
  });
  while (waiting) select.Wait();
  passes_.WaitFinished(pass);
}

bool Watcher::CheckDone() {
  const DoneCounts first = indexer_->UpdateAllFilesDone();
  if (!first.AllDone) return false;
  std::this_thread::sleep_for(timings_.DoneRecheckDelay);
  const DoneCounts second = indexer_->UpdateAllFilesDone();
  return second == first;
}

vantle::Status Watcher::WaitUntilProcessed() {
  logger::Info("Watcher is waiting until files processed");
  const auto began = Clock::now();
  concurrency::Ticker every(config_->PostWaitingInterval);
  concurrency::Timer limit(config_->TimeOut);
  std::optional<vantle::Status> result;
  int attempt = 0;
  concurrency::Selector select;
  select.OnDone(interrupt_,
                [&] { result = vantle::Fail("interrupted", vantle::ErrorKind::Canceled); });
  select.OnTimer(limit, [&] {
    logger::Infof("Waiting Finished. Waited for {}", vantle::FormatDuration(Clock::now() - began));
    result = vantle::Fail(
        fmt::format("watcher closed with timeout [{}]", vantle::FormatDuration(config_->TimeOut)),
        vantle::ErrorKind::Timeout);
  });
  select.OnTick(every, [&] {
    logger::Tracef("Checking process finished. Attempt #{}...", ++attempt);
    if (CheckDone()) {
      if (ResendChangedAfterUpload() + ResendKeptAttachments() > 0) {
        logger::Trace("Process not finished yet... Retry");
        return;
      }
      logger::Debug("All files indexed and uploaded.");
      logger::Infof("Waiting Finished. Waited for {}",
                    vantle::FormatDuration(Clock::now() - began));
      result = vantle::Ok();
      return;
    }
    logger::Trace("Process not finished yet... Retry");
  });
  while (!result) select.Wait();
  return *result;
}

void Watcher::StopModules() {
  logger::Trace("Stopping watcher modules...");
  std::vector<Stop> stops;
  {
    std::lock_guard lock(mu_);
    stops = stop_funcs_;
  }
  for (const auto& stop : stops) {
    if (auto stopped = stop(); !stopped) {
      logger::Errorf("Stopping with error: {}", stopped.error().what());
    }
  }
}

std::size_t Watcher::ResendKeptAttachments() {
  const std::size_t resent = processor_->ResendKeptAttachments(*GetIndexedFiles());
  if (resent > 0) indexer_->RecountDone();
  return resent;
}

// ---- The tests that write the results ----

void Watcher::TestsRunning() {
  followed_tests_ = true;
  tests_->Begin();
}

void Watcher::TestsEnded() {
  tests_->End();
}

std::size_t Watcher::ResendChangedAfterUpload() {
  if (!followed_tests_ || looked_after_end_) return 0;
  looked_after_end_ = true;
  std::size_t resent = 0;
  // One stat per uploaded file; only a file whose stat moved is read again.
  GetIndexedFiles()->Range([&](const std::string& path, const FileEntryPtr& entry) {
    if (entry->Status() != FileStatus::Complete || !entry->ChangedSinceValidated()) return true;
    if (entry->GetType() == ResultType || entry->GetType() == ContainerType) {
      logger::Infof("file {} changed after it was uploaded; uploading it again", path);
      processor_->Resend(entry);
      ++resent;
    } else {
      logger::Warnf(
          "file {} changed after it was uploaded; the server keeps the content sent before", path);
    }
    return true;
  });
  // The completion check passes over entries it once found final; these are not any more.
  if (resent > 0) indexer_->RecountDone();
  return resent;
}

}  // namespace vantle::watcher
