#pragma once
// What the pipeline hands out about a run as its modules stop: its entries (read as each is
// visited) and plain copies of its batches, for whoever shows them (the statistics tables). The
// pipeline itself draws nothing.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/duration.hpp"
#include "common/error.hpp"
#include "watcher/files.hpp"

namespace vantle::watcher {

// Why an entry is Orphan.
inline constexpr const char* kOrphanReason =
    "can't find *-result.json or *-container.json for attachment";

// Why an entry ended Failed, as its warning line says: its hashing and index errors, else how
// many times its upload failed, else "no reason recorded".
std::string FailureReason(const EntrySnapshot& snap);

// The indexed entries, ordered by start time. A visit reads each entry once, as it is at that
// moment, so what one visit counts agrees with itself; the whole run is never copied at once (a
// copy of every entry would be the largest part of a large run's peak memory). Whoever keeps the
// entries past the hook takes a Copy(). Tests and fixed reports hold copies from the start.
class IndexedEntries {
 public:
  IndexedEntries() = default;
  explicit IndexedEntries(std::vector<FileEntryPtr> live) : live_(std::move(live)) {}
  IndexedEntries(std::vector<EntrySnapshot> fixed) : fixed_(std::move(fixed)) {}
  IndexedEntries(std::initializer_list<EntrySnapshot> fixed) : fixed_(fixed) {}

  std::size_t size() const { return live_.empty() ? fixed_.size() : live_.size(); }
  bool empty() const { return size() == 0; }

  // Calls `visit` with each entry's EntrySnapshot, in the report's order.
  template <class Visit>
  void ForEach(Visit&& visit) const {
    for (const auto& entry : live_) visit(entry->Snapshot());
    for (const auto& snapshot : fixed_) visit(snapshot);
  }

  // Every entry as it is now.
  std::vector<EntrySnapshot> Copy() const {
    std::vector<EntrySnapshot> copies;
    copies.reserve(size());
    ForEach([&copies](EntrySnapshot snapshot) { copies.push_back(std::move(snapshot)); });
    return copies;
  }

 private:
  std::vector<FileEntryPtr> live_;
  std::vector<EntrySnapshot> fixed_;
};

// A results path, or a folder below one, whose files were not read: nothing under it was sent.
struct UnreadPath {
  std::string Path;
  std::string Reason;
};

// The indexed entries, ordered by start time, and the number of entries per kind.
struct IndexReport {
  IndexedEntries Entries;
  std::map<FileType, std::int64_t> TypeCounts;
  // Folders that could not be listed, links to folders (never followed) and results paths that
  // named no folder, in path order.
  std::vector<UnreadPath> UnreadPaths;
  // When the report was made: an entry without a stop time is still running up to here.
  TimePoint TakenAt;
};

// One file over the size its kind allows.
struct TooBigFile {
  std::string Path;
  std::int64_t Size = 0;
};

// The too-big files of one kind, in path order, under the warning that names the kind.
struct TooBigGroup {
  std::string Warning;
  std::vector<TooBigFile> Files;
};

// The kinds that had too-big files, in kind order.
struct TooBigReport {
  std::vector<TooBigGroup> Groups;
};

// One batch as it is now.
struct BatchReport {
  std::string StatusText;  // empty for a retrying batch
  int Len = 0;             // entry count
  int Uploaded = 0;        // files the server accepted
  std::int64_t Size = 0;   // summed entry sizes in bytes
  // Of the last attempt; an attempt still running counts up to now.
  vantle::Duration Duration{0};
  std::int8_t Retries = 0;
  std::optional<vantle::Error> Err;  // error of the last attempt
  TimePoint Start;
  TimePoint Stop;  // now while an attempt runs
};

// Every batch the uploader received, in the order received.
struct UploadReport {
  // Each batch as it is.
  std::vector<BatchReport> Batches;
  // The same batches as the summaries count them: a file sent again by a later batch counts only
  // with that later batch.
  std::vector<BatchReport> Counted;
  // By path, the error of the last failed batch that held the file without getting it through:
  // only files some batch failed with are here, so a run without failures keeps nothing.
  std::map<std::string, vantle::Error> LastUploadErrors;
};

// Who receives the reports while the pipeline stops, in this order: the index report (the
// observer's stop), the too-big files (the pre-processor's stop, only when there are any) and the
// upload report (the uploader's stop, before the uploads still running are aborted). A hook left
// empty is skipped.
struct RunReportHooks {
  std::function<void(const IndexReport&)> OnIndexStats;
  std::function<void(const TooBigReport&)> OnTooBigFiles;
  std::function<void(const UploadReport&)> OnUploadStats;
};

}  // namespace vantle::watcher
