#pragma once
// The table of a run's entries by path: what the pipeline, the progress line and the end-of-run
// outcome share, without the discovery and the walk around it.

#include <cstdint>
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "watcher/files.hpp"
#include "watcher/flat_table.hpp"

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
  // Every entry under its own path, which the slot's entry carries: a run holds every path once,
  // and an entry costs a slot and a tag byte instead of a heap node. A rehash reads the paths
  // again.
  using Table = EntrySet<PathKey>;
  // What the table cannot hold: entries stored under another path than their own, and null
  // entries (caller holds the lock exclusively).
  using Others = std::map<std::string, FileEntryPtr, std::less<>>;

  // Removes whatever is stored under the path (caller holds the lock exclusively); true when
  // something was.
  bool Remove(std::string_view path);

  mutable std::shared_mutex mu_;
  Table files_;
  Others others_;
  std::uint64_t version_ = 0;
};

}  // namespace vantle::watcher
