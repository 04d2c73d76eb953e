#pragma once
// The indexer: keeps one FileEntry per path in IndexedFiles, passes new entries (and known ones
// waiting for a retry) to the pre-processor, records the folders and paths whose files were not
// read, and checks whether every entry is done. Discovery (discovery.hpp) and the walk
// (observer.hpp) feed it.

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
#include "watcher/callbacks.hpp"
#include "watcher/files.hpp"
#include "watcher/indexed_files.hpp"
#include "watcher/run_report.hpp"
#include "watcher/watcher_config.hpp"

namespace vantle::watcher {

// Queue of entries (indexer and processor -> pre-processor).
using EntryQueue = concurrency::Channel<FileEntryPtr>;

// What UpdateAllFilesDone found.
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
  DoneCounts UpdateAllFilesDone();
  // Entries have left a final status (sent again): the next check looks at every entry again.
  void RecountDone();
  // The entry of the path, when indexed.
  std::optional<FileEntryPtr> IsFileIndexed(const std::string& path) const;
  // The entries, ordered by start time (each read as the report is visited), the counts per kind
  // and the unread paths.
  IndexReport Report() const;
  // Hands the Report to the configuration's index hook (the "Indexer Stats" table).
  void ReportStats() const;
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

}  // namespace vantle::watcher
