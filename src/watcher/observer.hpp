#pragma once
// The observer: walks every discovered folder depth first in lexical order, on a task of its own,
// and hands each file to the indexer.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "concurrency/context.hpp"
#include "watcher/callbacks.hpp"
#include "watcher/discovery.hpp"
#include "watcher/files.hpp"
#include "watcher/indexer.hpp"

namespace vantle::watcher {

// Walks discovered folders and feeds their files to the indexer, on a task of its own.
class Observer {
 public:
  Observer(std::shared_ptr<Indexer> indexer, std::shared_ptr<FolderQueue> queue);
  // Cancels the task if it still runs and waits for it.
  ~Observer();
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  std::shared_ptr<Indexer> GetIndexer() const { return indexer_; }
  // Starts the observing task; the returned function stops it and hands the indexing statistics
  // on (Indexer::ReportStats).
  Stop Start(const concurrency::Context& ctx);
  // Walks one folder now, on the caller's task (what the observing task does per folder). An
  // error of one file does not end the walk: the files after it are indexed all the same.
  void Observe(const FolderErr& folder);
  // Blocks until `count` folders in all have been walked to the end, or `ctx` is cancelled; true
  // when they have.
  bool WaitWalked(std::uint64_t count, const concurrency::Context& ctx);
  // Whether a folder's stat stamp may stand for a fresh listing of its names. Unset (the default),
  // it may where the file system keeps folder times on this machine (KeepsFolderTimes); tests
  // force either way.
  void TrustFolderStamps(std::optional<bool> trust) { trust_stamps_ = trust; }

 private:
  // What a walk remembers of one folder for the next scan.
  struct FolderScan {
    HashStamp Stamp;                   // the folder's stamp, taken right before its names were read
    bool StampVouches = false;         // an unchanged stamp means the same names
    std::vector<std::string> Folders;  // names of its sub-folders, in lexical order
    std::vector<FileEntryPtr> Pending;  // entries of its files not final yet, in name order
  };

  void Run(concurrency::Context ctx);
  void Walk(const FolderErr& folder);
  // One folder of a walk and everything below it: its names are read again only when its stamp
  // no longer vouches for the last listing; otherwise only its files not final yet are indexed
  // again (refreshed, and handed on when waiting for a retry).
  void WalkFolder(const std::string& root, const std::string& dir);
  void ReadFolder(const std::string& root, const std::string& dir,
                  const vantle::Result<HashStamp>& stamp);
  void RefreshPending(const std::string& root, FolderScan& scan);
  // Indexes one file met by a walk; its entry when that is not final afterwards, else null.
  FileEntryPtr IndexUnsettled(const std::string& root, const std::string& path);
  bool StampVouches(const std::string& dir) const;

  std::shared_ptr<Indexer> indexer_;
  std::shared_ptr<FolderQueue> path_receiver_;
  std::mutex walked_mu_;
  std::condition_variable walked_cv_;
  std::uint64_t walked_ = 0;
  std::mutex walk_mu_;  // one walk at a time: the folder memory below is the walk's
  std::unordered_map<std::string, FolderScan> scans_;
  std::optional<bool> trust_stamps_;
  concurrency::Context ctx_ = concurrency::Context::Background();
  std::thread task_;
};

}  // namespace vantle::watcher
