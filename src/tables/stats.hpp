#pragma once
// The statistics tables printed when the watcher pipeline stops: "Indexer Stats", the too-big
// "!!! WARNING !!!" table and "Uploading Stats", with their row and summary-row records. They are
// drawn from plain values; filling them from a run's report is the job of src/watcher_tables.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/duration.hpp"
#include "tables/table.hpp"

namespace vantle::tables {

// A byte count as "%.3f GB", "%.3f MB", "%.3f KB" or "%d B" (whole-number unit tests, see tests).
std::string FormatSize(std::int64_t size);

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

// "INDEXING:" summary of entry statuses and errors.
struct IndexerTableStatusFooter : Row {
  std::int64_t TotalIndexed = 0, Indexed = 0, Ready = 0, Completed = 0, Failed = 0, Skipped = 0,
               Retry = 0, FilesWithErrors = 0, IndexErrorsCount = 0, HashErrorsCount = 0;
  Cells GetRow() const override;
};

// "TIMINGS:" summary: overall span, shortest, average and longest duration; never negative (a
// stop that is not after its start counts as no time).
struct TimingsFooter : Row {
  vantle::Duration Duration{0}, Min{0}, Avg{0}, Max{0};
  Cells GetRow() const override;
};
using IndexerTimingsTableFooter = TimingsFooter;
using BatchTableTimingsFooter = TimingsFooter;

// One timed item of a timings summary (an entry or a batch).
struct TimeSpan {
  std::chrono::steady_clock::time_point Start, Stop;
  vantle::Duration Duration{0};
};
// The summary of the spans: from the first start to the last stop, and the shortest, average and
// longest duration; all zero without spans.
TimingsFooter NewTimingsFooter(const std::vector<TimeSpan>& spans);

// The same summary, taken one span at a time so that the spans need not be kept.
class TimingsTally {
 public:
  void Add(const TimeSpan& span);
  TimingsFooter Footer() const;

 private:
  std::int64_t count_ = 0;
  std::chrono::steady_clock::time_point earliest_ = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point latest_ = std::chrono::steady_clock::time_point::min();
  vantle::Duration min_ = vantle::Duration::max();
  vantle::Duration max_ = vantle::Duration::min();
  vantle::Duration sum_{0};
};

// One kind and its entry count (after the "STATS:" group header).
struct IndexerTypeFooter : Row {
  std::string Type;
  std::int64_t Count = 0;
  Cells GetRow() const override;
};
// The "STATS:", "type", "count" group header followed by one row per kind (in kind order).
Rows NewTypeStatsRows(const std::map<std::string, std::int64_t>& counts);

// One skip reason and its entry count.
struct IndexerSkipReasonFooter : Row {
  std::string SkipReason;
  std::int64_t Count = 0;
  Cells GetRow() const override;
};
// "SKIPS:", "Reason", "Count" followed by one row per reason (in reason order); a lone first row
// means there is none.
Rows NewSkipReasonRows(const std::map<std::string, std::int64_t>& reasons);

// One too-big file: full path and formatted size.
struct WarningTableRow : Row {
  std::string Name, Size;
  Cells GetRow() const override { return {Name, Size}; }
};

// The warning line of one kind.
struct WarnHeader : Row {
  std::string Msg;
  Cells GetRow() const override { return {Msg}; }
};

// One batch of the upload table.
struct BatchTableRow : Row {
  std::string ID, Status, Len, Size, Duration, Retries, Error;
  Cells GetRow() const override;
};

// "FILES:" summary of the batches.
struct BatchTableFilesFooter : Row {
  std::string TotalBatches, TotalFiles, UploadedFiles, TotalSize, ErrorsCount;
  Cells GetRow() const override;
};

}  // namespace vantle::tables
