/*
 * Turns plain counters, sizes and durations into the cells of the statistics tables. The factories
 * fix the title, columns and header visibility of an empty table, and each record's GetRow lays
 * its fields out as cells that match those columns by position alone. Summary groups are built as
 * a header row followed by one row per map entry, ready to be appended together. Timings are
 * gathered span by span in a tally, which becomes a footer once the last span has been added.
 */
#include "tables/stats.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "logger/logger.hpp"

namespace vantle::tables {
namespace {

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;
constexpr std::int64_t kGiB = 1024 * kMiB;

// Numbers the names from 1 in the given order, which is the order Table sorts by. The centring
// comes from ColumnConfig's defaults, so callers override only the exceptions.
std::vector<ColumnConfig> Centred(const std::vector<std::string>& names) {
  std::vector<ColumnConfig> columns;
  int number = 1;
  for (const auto& name : names) columns.push_back(ColumnConfig{name, number++});
  return columns;
}

}  // namespace

std::string FormatSize(std::int64_t size) {
  // Whole-number division picks the unit, so it changes exactly at a power of 1024: 1048575 gives
  // "1023.999 KB" and 1048576 gives "1.000 MB".
  if (size / kGiB > 0)
    return fmt::format("{:.3f} GB", static_cast<double>(size) / static_cast<double>(kGiB));
  if (size / kMiB > 0)
    return fmt::format("{:.3f} MB", static_cast<double>(size) / static_cast<double>(kMiB));
  // Negative sizes also end here and are shown in bytes, whatever their magnitude.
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
  // Indexes count from 0, so this is "Size"; its header and footer cells stay centred.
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
  // The order must follow the names in NewIndexTable, as nothing else ties a value to its column.
  return {ID, Name, Status, Size, IndexError, HashError, SkipError, Duration};
}

Cells IndexerTableStatusFooter::GetRow() const {
  Cells cells = {"INDEXING:", fmt::format("Total={}", TotalIndexed)};
  const std::pair<const char*, std::int64_t> counts[] = {
      {"Indexed", Indexed}, {"Ready", Ready},     {"Completed", Completed},
      {"Failed", Failed},   {"Skipped", Skipped}, {"Retry", Retry}};
  for (const auto& [label, count] : counts) {
    // Zero counts are left out, so the cell count varies: 5 entries with only Failed=2 set give
    // "INDEXING:", "Total=5", "Failed=2". With everything set there are 11 cells, more than the
    // table's 8 columns, and Draw adds columns for them.
    if (count != 0) cells.push_back(fmt::format("{}={}", label, count));
  }
  // Both error counts appear as soon as one file has errors, even if one of them is zero.
  if (FilesWithErrors != 0) {
    cells.push_back(fmt::format("WithErrors={}", FilesWithErrors));
    cells.push_back(fmt::format("IndexErrors={}", IndexErrorsCount));
    cells.push_back(fmt::format("HashErrors={}", HashErrorsCount));
  }
  return cells;
}

Cells TimingsFooter::GetRow() const {
  return {"TIMINGS:", "Duration=" + FormatDuration(Duration), "Min=" + FormatDuration(Min),
          "Avg=" + FormatDuration(Avg), "Max=" + FormatDuration(Max)};
}

TimingsFooter NewTimingsFooter(const std::vector<TimeSpan>& spans) {
  TimingsTally tally;
  for (const auto& span : spans) tally.Add(span);
  return tally.Footer();
}

// The fields start at the opposite extremes, so the first span replaces them without a special
// case.
void TimingsTally::Add(const TimeSpan& span) {
  ++count_;
  earliest_ = std::min(earliest_, span.Start);
  latest_ = std::max(latest_, span.Stop);
  // A negative duration counts as zero in the minimum, maximum and sum alike.
  const vantle::Duration d = std::max(vantle::Duration::zero(), span.Duration);
  min_ = std::min(min_, d);
  max_ = std::max(max_, d);
  sum_ += d;
}

TimingsFooter TimingsTally::Footer() const {
  TimingsFooter footer;
  // Without spans the fields still hold their extreme start values and the average would divide by
  // zero, so the zeroed footer is returned.
  if (count_ == 0) return footer;
  // This is elapsed time, not the sum: spans from 0 to 4 s and from 1 to 3 s give 4 s overall, but
  // an average of 3 s.
  footer.Duration = std::max(vantle::Duration::zero(),
                             std::chrono::duration_cast<vantle::Duration>(latest_ - earliest_));
  footer.Min = min_;
  footer.Max = max_;
  footer.Avg = sum_ / count_;
  return footer;
}

Cells IndexerTypeFooter::GetRow() const {
  return {"", Type, std::to_string(Count)};
}

Rows NewTypeStatsRows(const std::map<std::string, std::int64_t>& counts) {
  Rows rows;
  rows.Append(NewGenericRow({"STATS:", "type", "count"}));
  for (const auto& [type, count] : counts) {
    IndexerTypeFooter row;
    row.Type = type;
    row.Count = count;
    // Append takes the cells at once, so the row may go out of scope afterwards.
    rows.Append(row);
  }
  return rows;
}

Cells IndexerSkipReasonFooter::GetRow() const {
  return {"", SkipReason, std::to_string(Count)};
}

Rows NewSkipReasonRows(const std::map<std::string, std::int64_t>& reasons) {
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

Cells BatchTableRow::GetRow() const {
  return {ID, Status, Len, Size, Duration, Retries, Error};
}

Cells BatchTableFilesFooter::GetRow() const {
  return {"FILES:",
          "TotalBatches=" + TotalBatches,
          "TotalFiles=" + TotalFiles,
          "UploadedFiles=" + UploadedFiles,
          "TotalSize=" + TotalSize,
          "ErrorsCount=" + ErrorsCount};
}

}  // namespace vantle::tables
