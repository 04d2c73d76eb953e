#pragma once
// The table of a run's entries by path: what the pipeline, the progress line and the end-of-run
// outcome share, without the discovery and the walk around it.

#include <cstdint>
#include <functional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "watcher/files.hpp"

namespace vantle::watcher {

// Path -> entry, safe for concurrent use. Owns every entry of a run.
class IndexedFiles {
 public:
  // The entry stored under the path, or null.
  FileEntryPtr Load(const std::string& path) const;
  // Stores the entry under the path, in place of the one stored there, if any.
  void Store(const std::string& path, FileEntryPtr entry);
  // Calls `fn` for each entry, with the entry's own path, until it returns false. Runs over a
  // snapshot of the entries (not of the paths, which would copy every path), so `fn` may use the
  // map.
  void Range(const std::function<bool(const std::string&, const FileEntryPtr&)>& fn) const;
  // Every entry, in no particular order.
  std::vector<FileEntryPtr> Snapshot() const;
  // Number of entries.
  std::size_t Len() const;
  // Moves on whenever an entry is added, replaced or removed: equal versions read at two moments
  // mean the same entries under the same paths.
  std::uint64_t Version() const;
  // All entries ordered by start time, earliest first.
  std::vector<FileEntryPtr> GetSorted() const;

 private:
  // Keyed by a view of the stored entry's own path, which the table keeps alive: a run holds
  // every path once, not once more as its key. A key that is not its entry's path (or a null
  // entry's) is kept in `own_keys_`.
  // Its hash is declared cheap, so the table stores no hash code per node (16 bytes less per
  // file, in a table that holds every file of a run); a rehash hashes the paths again.
  struct PathHash {
    std::size_t operator()(std::string_view path) const noexcept {
      return std::hash<std::string_view>()(path);
    }
  };
  using Table = std::unordered_map<std::string_view, FileEntryPtr, PathHash>;

  // The key to store `entry` under `path` with (caller holds the lock exclusively).
  std::string_view KeyFor(const std::string& path, const FileEntryPtr& entry);
  // Adds an entry under a path not in the table (caller holds the lock exclusively).
  void Put(const std::string& path, FileEntryPtr entry);
  // Removes the node and its own key, if any, and returns its entry (lock held exclusively).
  FileEntryPtr Take(Table::iterator it);

  mutable std::shared_mutex mu_;
  Table files_;
  std::set<std::string, std::less<>> own_keys_;
  std::uint64_t version_ = 0;
};

}  // namespace vantle::watcher
