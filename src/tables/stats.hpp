#pragma once
// The statistics tables printed when the watcher pipeline stops: "Indexer Stats", the too-big
// "!!! WARNING !!!" table and "Uploading Stats", with their row and summary-row records.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/duration.hpp"
#include "common/error.hpp"
#include "tables/table.hpp"
#include "watcher/files.hpp"

namespace vantle::tables {

// A byte count as "%.3f GB", "%.3f MB", "%.3f KB" or "%d B" (whole-number unit tests, see tests).
std::string formatSize(std::int64_t size);

// "Indexer Stats": 8 centred columns; the header row only at TRACE level.
Table NewIndexTable();
// "!!! WARNING !!!": columns File and Size, never a header; Size body cells left-aligned.
Table NewWarningTable();
// "Uploading Stats": 7 centred columns (Status body cells left-aligned); header at DEBUG or TRACE.
Table NewBatchTable();

// One entry of the indexer table.
struct IndexerTableRow : Row {
  std::string ID, Name, Path, Status, Size, IndexError, HashError, SkipError, Duration;
  Cells GetRow() const override;  // every field but Path
};
IndexerTableRow NewIndexerTableRow(int number, const watcher::FileEntry& entry);

// "INDEXING:" summary of entry statuses and errors.
struct IndexerTableStatusFooter : Row {
  std::int64_t TotalIndexed = 0, Indexed = 0, Ready = 0, Completed = 0, Failed = 0, Skipped = 0,
               Retry = 0, FilesWithErrors = 0, IndexErrorsCount = 0, HashErrorsCount = 0;
  Cells GetRow() const override;
};
IndexerTableStatusFooter NewIndexerTableStatusFooter(
    const std::vector<watcher::FileEntryPtr>& entries);

// "TIMINGS:" summary: overall span, shortest, average and longest duration; never negative (a
// stop that is not after its start counts as no time).
struct TimingsFooter : Row {
  vantle::Duration Duration{0}, Min{0}, Avg{0}, Max{0};
  Cells GetRow() const override;
};
using IndexerTimingsTableFooter = TimingsFooter;
using BatchTableTimingsFooter = TimingsFooter;
IndexerTimingsTableFooter NewIndexerTimingsFooter(
    const std::vector<watcher::FileEntryPtr>& entries);

// One kind and its entry count (after the "STATS:" group header).
struct IndexerTypeFooter : Row {
  std::string Type;
  std::int64_t Count = 0;
  Cells GetRow() const override;
};
// The "STATS:", "type", "count" group header followed by one row per kind (in kind order).
Rows NewTypeStatsRows(const std::map<watcher::FileType, std::int64_t>& counts);

// One skip reason and its entry count.
struct IndexerSkipReasonFooter : Row {
  std::string SkipReason;
  std::int64_t Count = 0;
  Cells GetRow() const override;
};
// The reason shown for Orphan entries.
inline constexpr const char* kOrphanReason =
    "can't find *-result.json or *-container.json for attachment";
// "SKIPS:", "Reason", "Count" followed by one row per distinct reason (sorted by reason). Only
// Orphan and Skipped entries have a reason; a lone first row means there is none.
Rows NewSkipReasonFooter(const std::vector<watcher::FileEntryPtr>& entries);

// One too-big file: full path and formatted size.
struct WarningTableRow : Row {
  std::string Name, Size;
  Cells GetRow() const override { return {Name, Size}; }
};
WarningTableRow NewWarningRow(const watcher::FileEntry& entry);

// The warning line of one kind.
struct WarnHeader : Row {
  std::string Msg;
  Cells GetRow() const override { return {Msg}; }
};

// What the upload statistics read from a batch once its uploads have ended.
class BatchView {
 public:
  virtual ~BatchView() = default;
  virtual std::string StatusText() const = 0;  // display text; empty for a retrying batch
  virtual int Len() const = 0;                 // entry count
  virtual int Uploaded() const = 0;            // files the server accepted
  virtual std::int64_t Size() const = 0;       // summed entry sizes in bytes
  virtual vantle::Duration Duration() const = 0;
  virtual std::int8_t Retries() const = 0;
  virtual std::optional<vantle::Error> Err() const = 0;  // error of the last attempt
  virtual watcher::TimePoint Start() const = 0;
  virtual watcher::TimePoint Stop() const = 0;
};

// One batch of the upload table.
struct BatchTableRow : Row {
  std::string ID, Status, Len, Size, Duration, Retries, Error;
  Cells GetRow() const override;
};
BatchTableRow NewBatchTableRow(int number, const BatchView& batch);

// "FILES:" summary of the batches. UploadedFiles counts the files the server accepted, so a file
// left out of a completed batch (gone before it was sent, or refused) is not counted.
struct BatchTableFilesFooter : Row {
  std::string TotalBatches, TotalFiles, UploadedFiles, TotalSize, ErrorsCount;
  Cells GetRow() const override;
};
BatchTableFilesFooter NewBatchTableFilesFooter(const std::vector<const BatchView*>& batches);
BatchTableTimingsFooter NewBatchTableTimingsFooter(const std::vector<const BatchView*>& batches);

// Plain pointers to the batches of a container of (smart) pointers, for the footers above.
template <class Pointers>
std::vector<const BatchView*> ViewsOf(const Pointers& pointers) {
  std::vector<const BatchView*> views;
  views.reserve(pointers.size());
  for (const auto& p : pointers) views.push_back(&*p);
  return views;
}

}  // namespace vantle::tables
