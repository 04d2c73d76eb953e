#pragma once
// Discovery, observation and indexing of results folders. The discoverer resolves each results path
// (absolute, glob-expanded, links resolved) into folders; the observer walks every folder depth
// first in lexical order and hands each file to the indexer; the indexer keeps one FileEntry per
// path in IndexedFiles and passes new entries (and known ones waiting for a retry) to the
// pre-processor.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "concurrency/channel.hpp"
#include "concurrency/context.hpp"
#include "watcher/files.hpp"
#include "watcher/funcs.hpp"
#include "watcher/indexed_files.hpp"
#include "watcher/run_report.hpp"
#include "watcher/watcher_config.hpp"

namespace vantle::watcher {

// Queue of discovered folders (discoverer -> observer).
using FolderQueue = concurrency::Channel<FolderErr>;
// Queue of entries (indexer and processor -> pre-processor).
using EntryQueue = concurrency::Channel<FileEntryPtr>;

// What IsAllFilesDone found.
struct DoneCounts {
  std::int64_t Finished = 0;  // Complete, Failed or Skipped
  std::int64_t Orphans = 0;   // Orphan
  bool AllDone = false;       // every entry is one or the other

  bool operator==(const DoneCounts&) const = default;
};

class Indexer {
 public:
  // An indexer that hands new entries to `queue` (the pre-processor's input).
  Indexer(std::shared_ptr<const WatcherConfig> config, std::shared_ptr<EntryQueue> queue);

  // The table of all entries.
  std::shared_ptr<IndexedFiles> GetIndexedFiles() const;
  // Number of entries per status (statuses without entries are absent).
  std::map<FileStatus, std::int64_t> GetStatusMap() const;
  // Indexes one file met by the walk of `root`: refreshes a known entry (re-queueing it when it is
  // waiting for a retry) or creates, stores and hands on a new one. Returns the error that failed a
  // new entry; that ends the folder's walk for this scan.
  vantle::Status IndexFile(const std::string& root, const std::string& path,
                           const std::optional<vantle::Error>& walk_error);
  // IndexFile, answering with the file's entry (the known one or the new one) on success: the
  // walk keeps the entries of files not final yet without searching the table again.
  vantle::Result<FileEntryPtr> IndexFileEntry(const std::string& root, const std::string& path,
                                              const std::optional<vantle::Error>& walk_error);
  // Records a discovered folder and its discovery error.
  void IndexFolder(const FolderErr& folder);
  // Records a folder the walk could not list; logs it the first time it is met (a scan meets it
  // again every second while the tests run).
  void RecordUnreadableFolder(const std::string& path, const vantle::Error& err);
  // A folder the walk could list (again): it no longer counts as unreadable.
  void RecordReadableFolder(const std::string& path);
  // Folders the walk could not list, with the reason.
  std::map<std::string, vantle::Error> UnreadableFolders() const;
  // Records a link to a folder met by the walk, which is never followed; logs it the first time.
  void RecordFolderLink(const std::string& path);
  // Records a results path that names no folder (missing, not a folder, or a pattern that
  // matches none), with the reason.
  void RecordMissingPath(const std::string& path, const std::string& reason);
  // Everything whose files were not read: unreadable folders, folder links and missing results
  // paths, in path order.
  std::vector<UnreadPath> UnreadPaths() const;
  // One line for each file that ended Failed, or Skipped for a reason other than the user's own
  // settings (filters, rules, the size limit), and for each unreadable folder, with the reason;
  // in path order.
  std::vector<std::string> ProblemLines() const;
  // Logs the ProblemLines at warning level (shown at the default level).
  void ReportProblems() const;
  // Counts finished and orphan entries, turning entries whose file vanished into Skipped. An entry
  // once counted finished is not looked at again (a final status does not change), so a check
  // costs what the unfinished entries cost; a change of the table starts the count afresh.
  DoneCounts IsAllFilesDone();
  // Entries have left a final status (sent again): the next check looks at every entry again.
  void RecountDone();
  // The entry of the path, when indexed.
  std::optional<FileEntryPtr> IsFileIndexed(const std::string& path) const;
  // The entries, ordered by start time (each read as the report is visited), the counts per kind
  // and the unread paths.
  IndexReport Report() const;
  // Hands the Report to the configuration's index hook (the "Indexer Stats" table).
  void PrintStats() const;
  // Number of entries per file kind.
  std::map<FileType, std::int64_t> IndexStats() const;
  // Folders recorded so far and their discovery errors.
  std::map<std::string, std::optional<vantle::Error>> Folders() const;

 private:
  // A new path's entry and what decides its fate.
  struct Prepared {
    FileEntryPtr Entry;
    std::optional<vantle::Error> Err;  // fails the entry (also stored in it)
    std::string NonRegular;            // the kind of a file that is not regular: skipped at once
    bool FolderLink = false;           // a link to a folder: no entry, never followed
  };
  // Builds the entry of a new path.
  Prepared Prepare(const std::string& root, const std::string& path,
                   const std::optional<vantle::Error>& walk_error) const;

  std::shared_ptr<const WatcherConfig> config_;
  mutable std::shared_mutex mu_;
  std::map<std::string, std::optional<vantle::Error>> folders_;
  std::map<std::string, vantle::Error> unreadable_folders_;
  std::map<std::string, std::string> folder_links_;   // path -> why it was not followed
  std::map<std::string, std::string> missing_paths_;  // results path -> why it named no folder
  std::shared_ptr<IndexedFiles> files_;
  std::shared_ptr<EntryQueue> queue_;

  // What the completion check keeps between calls: the entries not yet seen final, how many were,
  // and the table version those two describe.
  std::mutex done_mu_;
  std::vector<FileEntryPtr> unfinished_;
  std::int64_t finished_ = 0;
  std::optional<std::uint64_t> done_version_;
  // By folder: the stamp taken before its unfinished files were last found present, and whether
  // its file system keeps folder times well enough to trust one.
  struct FolderStamps {
    std::unordered_map<std::string, HashStamp> Stamps;
    std::unordered_map<std::string, bool> Trusted;
  };
  class FolderLook;
  FolderStamps folder_stamps_;
};

// Resolves results paths into folders for the observer.
class Discoverer {
 public:
  explicit Discoverer(std::shared_ptr<FolderQueue> queue) : discover_chan_(std::move(queue)) {}
  // Makes the path absolute, expands it as a glob pattern (lexical order), resolves symbolic links
  // and sends every directory (and every error met) to the observer, waiting for it to take each.
  // Gives up when `ctx` is cancelled. Returns how many folders the observer took.
  std::uint64_t Update(const concurrency::Context& ctx, const std::string& path) const;

 private:
  std::shared_ptr<FolderQueue> discover_chan_;
};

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
  // on (Indexer::PrintStats).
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

// The glob expansion of `pattern` in lexical order; fails on a malformed pattern.
vantle::Result<std::vector<std::string>> ExpandGlob(const std::string& pattern);

// True when the file system of `dir` stamps a folder's modification and change times on this
// machine whenever a name is added, removed or renamed in it (tmpfs, ext2/3/4, XFS, Btrfs, F2FS,
// overlayfs, ZFS, ramfs).
bool KeepsFolderTimes(const std::string& dir);

// The folders an absolute results path names now, as discovery finds them: the pattern expanded,
// links resolved, only directories kept. Empty when nothing matches or the pattern is malformed.
std::vector<std::string> MatchedFolders(const std::string& absolute);

}  // namespace vantle::watcher
