#pragma once
// Turns the watcher's run report into the statistics tables: which rows each table shows at which
// log level and what its summaries count. Sits above both the pipeline and the tables, so neither
// knows the other.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tables/stats.hpp"
#include "watcher/run_report.hpp"

namespace vantle::watcher_tables {

// The reason shown for Orphan entries.
inline constexpr const char* kOrphanReason = watcher::kOrphanReason;

// Hooks that print "Indexer Stats", "!!! WARNING !!!" and "Uploading Stats" as the pipeline stops.
watcher::RunReportHooks PrintAsTables();

// "Indexer Stats": one row per entry above INFO level (at DEBUG without the uploaded ones; the
// summaries still count every entry), then the status, kind, timing and skip-reason summaries.
tables::Table IndexTable(const watcher::IndexReport& report);
// "!!! WARNING !!!": each kind's warning line followed by its files.
tables::Table WarningTable(const watcher::TooBigReport& report);
// "Uploading Stats": one row per batch at DEBUG level and above, then the file and timing
// summaries over the counted batches.
tables::Table BatchTable(const watcher::UploadReport& report);

// The row of the entry numbered `number`; its duration runs up to `now` while it is unfinished.
tables::IndexerTableRow NewIndexerTableRow(int number, const watcher::EntrySnapshot& entry,
                                           watcher::TimePoint now);

// The summaries under "Indexer Stats", taken one entry at a time.
class IndexSummary {
 public:
  // An entry without a stop time counts up to `now`.
  explicit IndexSummary(watcher::TimePoint now) : now_(now) {}

  void Add(const watcher::EntrySnapshot& entry);

  const tables::IndexerTableStatusFooter& StatusFooter() const { return status_; }
  tables::IndexerTimingsTableFooter TimingsFooter() const { return timings_.Footer(); }
  // Only Orphan and Skipped entries have a reason (sorted by reason).
  tables::Rows SkipReasons() const { return tables::NewSkipReasonRows(skip_reasons_); }

 private:
  watcher::TimePoint now_;
  tables::IndexerTableStatusFooter status_;
  tables::TimingsTally timings_;
  std::map<std::string, std::int64_t> skip_reasons_;
};

tables::WarningTableRow NewWarningRow(const watcher::TooBigFile& file);

tables::BatchTableRow NewBatchTableRow(int number, const watcher::BatchReport& batch);
// UploadedFiles counts the files the server accepted, so a file left out of a completed batch
// (gone before it was sent, or refused) is not counted.
tables::BatchTableFilesFooter NewBatchTableFilesFooter(
    const std::vector<watcher::BatchReport>& batches);
tables::BatchTableTimingsFooter NewBatchTableTimingsFooter(
    const std::vector<watcher::BatchReport>& batches);

}  // namespace vantle::watcher_tables
