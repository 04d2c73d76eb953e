#pragma once
// Shared helpers of the pipeline tests: condition waits with generous bounds, result records, a
// recording upload function and a fast watcher configuration.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "support/temp_dir.hpp"
#include "watcher/filters.hpp"
#include "watcher/observer.hpp"
#include "watcher/rules.hpp"
#include "watcher/timings.hpp"
#include "watcher/watcher_config.hpp"
#include "watcher_tables/stats.hpp"

namespace vantle::watcher::testing {

using namespace std::chrono_literals;

// Polls `cond` until it holds or a generous bound passes; true when it held.
template <class Cond>
bool Eventually(Cond cond, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A result record listing the given attachment sources.
inline std::string ResultJson(const std::vector<std::string>& sources,
                              const std::string& status = "failed") {
  std::string attachments;
  for (const auto& s : sources) {
    if (!attachments.empty()) attachments += ",";
    attachments += R"({"name":"a","source":")" + s + R"(","type":"text/plain"})";
  }
  return R"({"uuid":"3f1b8a7e-1c2d-4e5f-8a9b-0c1d2e3f4a5b","name":"t","status":")" + status +
         R"(","attachments":[)" + attachments + "]}";
}

// An upload function that records every call, can fail its first calls, can be held until
// released, and tracks how many calls run at once.
class Recorder {
 public:
  // The first `failures` calls fail.
  void FailFirst(int failures) { fail_left_ = failures; }
  // Every call fails.
  void FailAlways() { fail_left_ = 1 << 30; }
  // Calls wait until Release (or the test's bound).
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  // Each call takes at least this long, so overlapping calls can be seen.
  void SetDelay(std::chrono::milliseconds d) { delay_ = d; }

  Upload Function() {
    return [this](const std::vector<std::string>& paths) -> vantle::Status {
      const int now = ++running_;
      int seen = peak_.load();
      while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
      }
      {
        std::unique_lock lock(mu_);
        calls_.push_back(paths);
        cv_.wait_for(lock, 60s, [&] { return !held_; });
      }
      std::this_thread::sleep_for(delay_);
      --running_;
      if (fail_left_.fetch_sub(1) > 0) return vantle::Fail("server said no");
      std::lock_guard lock(mu_);
      for (const auto& p : paths) {
        uploaded_.push_back(p);
        std::ifstream in(p, std::ios::binary);
        sent_[p].emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      return vantle::Ok();
    };
  }

  std::vector<std::vector<std::string>> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Paths of successful calls, in upload order.
  std::vector<std::string> Uploaded() const {
    std::lock_guard lock(mu_);
    return uploaded_;
  }
  int Peak() const { return peak_.load(); }
  // The content of the file at each successful upload of the path, in upload order.
  std::vector<std::string> Sent(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = sent_.find(path);
    return it == sent_.end() ? std::vector<std::string>{} : it->second;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<std::string>> calls_;
  std::vector<std::string> uploaded_;
  std::map<std::string, std::vector<std::string>> sent_;
  std::atomic<int> fail_left_{0};
  std::atomic<int> running_{0};
  std::atomic<int> peak_{0};
  std::chrono::milliseconds delay_{0};
  bool held_ = false;
};

// A configuration with short periods, the always-installed delay rule, no exclusion and the
// statistics printed as tables, as the commands print them.
inline WatcherConfig FastConfig(Upload upload) {
  WatcherConfig config;
  config.Uploader = std::move(upload);
  config.ProcessInterval = 20ms;
  config.PrepareInterval = 10ms;
  config.UpdateInterval = 20ms;
  config.PostWaitingInterval = 20ms;
  config.TimeOut = 60s;
  config.Filters.push_back(*RegexpFilter({}));
  config.Rules.push_back(ParentsFirstRule());
  config.Reports = watcher_tables::PrintAsTables();
  return config;
}

// Timings scaled down for tests; the retry pause stays long enough for a rescan to catch up.
inline Timings FastTimings() {
  Timings t;
  t.RetryDelay = 100ms;
  t.UploadDrainLimit = 10s;
  t.IndexCheckInterval = 20ms;
  t.IndexSettleLimit = 2s;
  t.DoneRecheckDelay = 10ms;
  t.Retry = RetryPolicy{5ms, 20ms, 50ms};
  return t;
}

// An indexer over a temporary folder, with the observer that feeds it and its hand-over queue.
struct IndexerFixture {
  explicit IndexerFixture(WatcherConfig config = FastConfig(nullptr))
      : indexer(std::make_shared<Indexer>(std::make_shared<const WatcherConfig>(std::move(config)),
                                          queue)),
        observer(indexer, std::make_shared<FolderQueue>(0)) {}

  // Paths handed to the pre-processor so far, in hand-over order.
  std::vector<std::string> HandedOver() {
    std::vector<std::string> paths;
    while (auto e = queue->TryReceive()) paths.emplace_back((*e)->Path());
    return paths;
  }

  vantle::testing::TempDir dir;
  std::shared_ptr<EntryQueue> queue = std::make_shared<EntryQueue>(0);
  std::shared_ptr<Indexer> indexer;
  Observer observer;
};

}  // namespace vantle::watcher::testing
