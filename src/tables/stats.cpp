#include "tables/stats.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "logger/logger.hpp"

namespace vantle::tables {
namespace {

using watcher::FileEntryPtr;
using watcher::FileStatus;

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;
constexpr std::int64_t kGiB = 1024 * kMiB;

std::vector<ColumnConfig> Centred(const std::vector<std::string>& names) {
  std::vector<ColumnConfig> columns;
  int number = 1;
  for (const auto& name : names) columns.push_back(ColumnConfig{name, number++});
  return columns;
}

std::string ErrorText(const std::optional<vantle::Error>& err) {
  return err ? err->message : std::string();
}

// Span, shortest, average and longest of a set of (start, stop, duration) triples.
template <class Items, class StartOf, class StopOf, class DurationOf>
TimingsFooter Timings(const Items& items, StartOf start_of, StopOf stop_of,
                      DurationOf duration_of) {
  TimingsFooter footer;
  if (items.empty()) return footer;
  auto earliest = watcher::TimePoint::max();
  auto latest = watcher::TimePoint::min();
  auto min = vantle::Duration::max();
  auto max = vantle::Duration::min();
  vantle::Duration sum{0};
  for (const auto& item : items) {
    earliest = std::min(earliest, start_of(item));
    latest = std::max(latest, stop_of(item));
    const vantle::Duration d = std::max(vantle::Duration::zero(), duration_of(item));
    min = std::min(min, d);
    max = std::max(max, d);
    sum += d;
  }
  footer.Duration = std::max(vantle::Duration::zero(),
                             std::chrono::duration_cast<vantle::Duration>(latest - earliest));
  footer.Min = min;
  footer.Max = max;
  footer.Avg = sum / static_cast<std::int64_t>(items.size());
  return footer;
}

}  // namespace

std::string formatSize(std::int64_t size) {
  if (size / kGiB > 0)
    return fmt::format("{:.3f} GB", static_cast<double>(size) / static_cast<double>(kGiB));
  if (size / kMiB > 0)
    return fmt::format("{:.3f} MB", static_cast<double>(size) / static_cast<double>(kMiB));
  if (size / kKiB <= 0) return fmt::format("{} B", size);
  return fmt::format("{:.3f} KB", static_cast<double>(size) / static_cast<double>(kKiB));
}

Table NewIndexTable() {
  return Table(
      "Indexer Stats", logger::GlobalLogLevel() >= logger::TraceLevel,
      Centred({"#", "Name", "Status", "Size", "IndexError", "HashError", "SkipError", "Duration"}));
}

Table NewWarningTable() {
  auto columns = Centred({"File", "Size"});
  columns[1].AlignBody = Align::Left;
  return Table("!!! WARNING !!!", false, std::move(columns));
}

Table NewBatchTable() {
  auto columns = Centred({"#", "Status", "Len", "Size", "Duration", "Retries", "Error"});
  columns[1].AlignBody = Align::Left;
  return Table("Uploading Stats", logger::GlobalLogLevel() >= logger::DebugLevel,
               std::move(columns));
}

Cells IndexerTableRow::GetRow() const {
  return {ID, Name, Status, Size, IndexError, HashError, SkipError, Duration};
}

IndexerTableRow NewIndexerTableRow(int number, const watcher::FileEntry& entry) {
  const auto snap = entry.Snapshot();
  IndexerTableRow row;
  row.ID = std::to_string(number);
  const auto slash = snap.Path.rfind('/');
  row.Name = slash == std::string::npos ? snap.Path : snap.Path.substr(slash + 1);
  row.Path = snap.Path;
  row.Status = snap.Status.String();
  row.Size = formatSize(snap.Info ? snap.Info->Size : 0);
  row.IndexError = ErrorText(snap.IndexError);
  row.HashError = ErrorText(snap.HashError);
  row.SkipError = ErrorText(snap.SkipError);
  row.Duration = FormatDuration(entry.Duration());
  return row;
}

Cells IndexerTableStatusFooter::GetRow() const {
  Cells cells = {"INDEXING:", fmt::format("Total={}", TotalIndexed)};
  const std::pair<const char*, std::int64_t> counts[] = {
      {"Indexed", Indexed}, {"Ready", Ready},     {"Completed", Completed},
      {"Failed", Failed},   {"Skipped", Skipped}, {"Retry", Retry}};
  for (const auto& [label, count] : counts) {
    if (count != 0) cells.push_back(fmt::format("{}={}", label, count));
  }
  if (FilesWithErrors != 0) {
    cells.push_back(fmt::format("WithErrors={}", FilesWithErrors));
    cells.push_back(fmt::format("IndexErrors={}", IndexErrorsCount));
    cells.push_back(fmt::format("HashErrors={}", HashErrorsCount));
  }
  return cells;
}

IndexerTableStatusFooter NewIndexerTableStatusFooter(const std::vector<FileEntryPtr>& entries) {
  IndexerTableStatusFooter footer;
  footer.TotalIndexed = static_cast<std::int64_t>(entries.size());
  for (const auto& entry : entries) {
    const auto snap = entry->Snapshot();
    if (snap.Status == FileStatus::Indexed) footer.Indexed++;
    if (snap.Status == FileStatus::Ready) footer.Ready++;
    if (snap.Status == FileStatus::Complete) footer.Completed++;
    if (snap.Status == FileStatus::Failed) footer.Failed++;
    if (snap.Status == FileStatus::Skipped) footer.Skipped++;
    if (snap.Status == FileStatus::Retry) footer.Retry++;
    if (snap.IndexError || snap.HashError) footer.FilesWithErrors++;
    if (snap.IndexError) footer.IndexErrorsCount++;
    if (snap.HashError) footer.HashErrorsCount++;
  }
  return footer;
}

Cells TimingsFooter::GetRow() const {
  return {"TIMINGS:", "Duration=" + FormatDuration(Duration), "Min=" + FormatDuration(Min),
          "Avg=" + FormatDuration(Avg), "Max=" + FormatDuration(Max)};
}

IndexerTimingsTableFooter NewIndexerTimingsFooter(const std::vector<FileEntryPtr>& entries) {
  // An entry without a stop time is still running: it counts up to now.
  const auto now = watcher::Clock::now();
  return Timings(
      entries, [](const FileEntryPtr& e) { return e->StartTime(); },
      [&](const FileEntryPtr& e) { return e->StopTime().value_or(now); },
      [&](const FileEntryPtr& e) {
        return std::chrono::duration_cast<vantle::Duration>(e->StopTime().value_or(now) -
                                                            e->StartTime());
      });
}

Cells IndexerTypeFooter::GetRow() const {
  return {"", Type, std::to_string(Count)};
}

Rows NewTypeStatsRows(const std::map<watcher::FileType, std::int64_t>& counts) {
  Rows rows;
  rows.Append(NewGenericRow({"STATS:", "type", "count"}));
  for (const auto& [type, count] : counts) {
    IndexerTypeFooter row;
    row.Type = type;
    row.Count = count;
    rows.Append(row);
  }
  return rows;
}

Cells IndexerSkipReasonFooter::GetRow() const {
  return {"", SkipReason, std::to_string(Count)};
}

Rows NewSkipReasonFooter(const std::vector<FileEntryPtr>& entries) {
  std::map<std::string, std::int64_t> reasons;
  for (const auto& entry : entries) {
    const auto snap = entry->Snapshot();
    if (snap.Status == FileStatus::Orphan) reasons[kOrphanReason]++;
    if (snap.Status == FileStatus::Skipped)
      reasons[snap.SkipError ? snap.SkipError->message : "skipped"]++;
  }
  Rows rows;
  rows.Append(NewGenericRow({"SKIPS:", "Reason", "Count"}));
  for (const auto& [reason, count] : reasons) {
    IndexerSkipReasonFooter row;
    row.SkipReason = reason;
    row.Count = count;
    rows.Append(row);
  }
  return rows;
}

WarningTableRow NewWarningRow(const watcher::FileEntry& entry) {
  WarningTableRow row;
  row.Name = entry.Path();
  row.Size = formatSize(entry.Size());
  return row;
}

Cells BatchTableRow::GetRow() const {
  return {ID, Status, Len, Size, Duration, Retries, Error};
}

BatchTableRow NewBatchTableRow(int number, const BatchView& batch) {
  BatchTableRow row;
  row.ID = std::to_string(number);
  row.Status = batch.StatusText();
  row.Len = std::to_string(batch.Len());
  row.Size = formatSize(batch.Size());
  row.Duration = FormatDuration(batch.Duration());
  row.Retries = std::to_string(batch.Retries());
  row.Error = ErrorText(batch.Err());
  return row;
}

Cells BatchTableFilesFooter::GetRow() const {
  return {"FILES:",
          "TotalBatches=" + TotalBatches,
          "TotalFiles=" + TotalFiles,
          "UploadedFiles=" + UploadedFiles,
          "TotalSize=" + TotalSize,
          "ErrorsCount=" + ErrorsCount};
}

BatchTableFilesFooter NewBatchTableFilesFooter(const std::vector<const BatchView*>& batches) {
  std::int64_t files = 0, uploaded = 0, size = 0, errors = 0;
  for (const BatchView* b : batches) {
    files += b->Len();
    uploaded += b->Uploaded();
    size += b->Size();
    if (b->Err()) errors++;
  }
  BatchTableFilesFooter footer;
  footer.TotalBatches = std::to_string(batches.size());
  footer.TotalFiles = std::to_string(files);
  footer.UploadedFiles = std::to_string(uploaded);
  footer.TotalSize = formatSize(size);
  footer.ErrorsCount = std::to_string(errors);
  return footer;
}

BatchTableTimingsFooter NewBatchTableTimingsFooter(const std::vector<const BatchView*>& batches) {
  return Timings(
      batches, [](const BatchView* b) { return b->Start(); },
      [](const BatchView* b) { return b->Stop(); },
      [](const BatchView* b) { return b->Duration(); });
}

}  // namespace vantle::tables
