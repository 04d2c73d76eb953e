/*
 * Builds three tables from the watcher's reports and renders them from hooks the pipeline calls.
 * The index table is filled in one pass over the entries, which feeds both its rows and an
 * IndexSummary; the footers are read from that summary once the pass is over. The batch table
 * lists one set of batches and sums up another, the counted ones. The global log level decides
 * which detail rows appear, while the summaries do not depend on it.
 */
#include "watcher_tables/stats.hpp"

#include <map>
#include <optional>

#include "logger/logger.hpp"

namespace vantle::watcher_tables {
namespace {

using watcher::EntrySnapshot;
using watcher::FileStatus;

// The text of an optional error (an optional or a shared one); empty without one.
template <class OptionalError>
std::string ErrorText(const OptionalError& err) {
  // Works for both kinds because each tests as a bool and is reached through an arrow.
  return err ? err->message : std::string();
}

// The cast is explicit because the clock's tick may differ from vantle::Duration's, and a lossy
// conversion does not happen implicitly.
vantle::Duration Since(watcher::TimePoint start, watcher::TimePoint stop) {
  return std::chrono::duration_cast<vantle::Duration>(stop - start);
}

}  // namespace

watcher::RunReportHooks PrintAsTables() {
  watcher::RunReportHooks hooks;
  // The hooks capture nothing, so the returned struct may outlive this call; the log level is read
  // when a hook runs, not here.
  hooks.OnIndexStats = [](const watcher::IndexReport& report) { IndexTable(report).Render(); };
  hooks.OnTooBigFiles = [](const watcher::TooBigReport& report) { WarningTable(report).Render(); };
  hooks.OnUploadStats = [](const watcher::UploadReport& report) { BatchTable(report).Render(); };
  return hooks;
}

tables::Table IndexTable(const watcher::IndexReport& report) {
  auto table = tables::NewIndexTable();
  const auto level = logger::GlobalLogLevel();
  // Uses the same moment as the rows below, so an unfinished entry has one duration in its row and
  // in the timings.
  IndexSummary summary(report.TakenAt);
  int number = 0;
  // One visit: the rows and every summary see each entry in the same state.
  report.Entries.ForEach([&](const EntrySnapshot& entry) {
    // Counted before the level checks, so a number belongs to the entry and not to the row: if the
    // first of two entries is Complete, debug level shows a single row numbered 2.
    ++number;
    summary.Add(entry);
    if (level <= logger::InfoLevel) return;
    // At debug level uploaded files are left out; the numbers still count every entry.
    if (level == logger::DebugLevel && entry.Status == FileStatus::Complete) return;
    table.AppendRow(NewIndexerTableRow(number, entry, report.TakenAt));
  });
  // The footers have to follow the visit, since the summary is complete only then.
  table.AppendRow(summary.StatusFooter());
  table.AppendRows(tables::NewTypeStatsRows(report.TypeCounts));
  table.AppendRow(summary.TimingsFooter());
  auto skips = summary.SkipReasons();
  // A lone row is left out; the block appears from two rows up.
  if (skips.GetRows().size() > 1) table.AppendRows(skips);
  return table;
}

tables::Table WarningTable(const watcher::TooBigReport& report) {
  auto table = tables::NewWarningTable();
  for (const auto& group : report.Groups) {
    tables::WarnHeader header;
    header.Msg = group.Warning;
    table.AppendRow(header);
    for (const auto& file : group.Files) table.AppendRow(NewWarningRow(file));
  }
  return table;
}

tables::Table BatchTable(const watcher::UploadReport& report) {
  auto table = tables::NewBatchTable();
  if (logger::GlobalLogLevel() >= logger::DebugLevel) {
    for (std::size_t i = 0; i < report.Batches.size(); ++i) {
      // Rows are numbered from 1 over all batches, whereas the footers below read Counted, so
      // their totals need not match the rows shown.
      table.AppendRow(NewBatchTableRow(static_cast<int>(i + 1), report.Batches[i]));
    }
  }
  table.AppendRow(NewBatchTableFilesFooter(report.Counted));
  table.AppendRow(NewBatchTableTimingsFooter(report.Counted));
  return table;
}

tables::IndexerTableRow NewIndexerTableRow(int number, const EntrySnapshot& entry,
                                           watcher::TimePoint now) {
  tables::IndexerTableRow row;
  row.ID = std::to_string(number);
  const auto slash = entry.Path.rfind('/');
  // "results/a.json" gives "a.json"; a path without a slash is its own name.
  row.Name = slash == std::string::npos ? entry.Path : entry.Path.substr(slash + 1);
  row.Path = entry.Path;
  row.Status = entry.Status.String();
  // An entry without file information shows the size of 0 bytes.
  row.Size = tables::FormatSize(entry.Info ? entry.Info->Size : 0);
  row.IndexError = ErrorText(entry.IndexError);
  row.HashError = ErrorText(entry.HashError);
  row.SkipError = ErrorText(entry.SkipError);
  row.Duration = FormatDuration(Since(entry.Start, entry.Stop.value_or(now)));
  return row;
}

void IndexSummary::Add(const EntrySnapshot& entry) {
  // Raised for every entry, while an Orphan entry has no counter of its own here, so the status
  // counts can add up to less than this total.
  status_.TotalIndexed++;
  if (entry.Status == FileStatus::Indexed) status_.Indexed++;
  if (entry.Status == FileStatus::Ready) status_.Ready++;
  if (entry.Status == FileStatus::Complete) status_.Completed++;
  if (entry.Status == FileStatus::Failed) status_.Failed++;
  if (entry.Status == FileStatus::Skipped) status_.Skipped++;
  if (entry.Status == FileStatus::Retry) status_.Retry++;
  // An entry with both errors is one file with errors but adds one to each of the two error counts
  // below.
  if (entry.IndexError || entry.HashError) status_.FilesWithErrors++;
  if (entry.IndexError) status_.IndexErrorsCount++;
  if (entry.HashError) status_.HashErrorsCount++;

  const auto stop = entry.Stop.value_or(now_);
  timings_.Add({entry.Start, stop, Since(entry.Start, stop)});

  if (entry.Status == FileStatus::Orphan) skip_reasons_[kOrphanReason]++;
  if (entry.Status == FileStatus::Skipped) {
    // A skipped entry without an error is grouped under "skipped"; entries with the same message
    // share one count.
    skip_reasons_[entry.SkipError ? entry.SkipError->message : "skipped"]++;
  }
}

tables::WarningTableRow NewWarningRow(const watcher::TooBigFile& file) {
  tables::WarningTableRow row;
  // The whole path, unlike the index row, which cuts its name down to the last part.
  row.Name = file.Path;
  row.Size = tables::FormatSize(file.Size);
  return row;
}

tables::BatchTableRow NewBatchTableRow(int number, const watcher::BatchReport& batch) {
  tables::BatchTableRow row;
  row.ID = std::to_string(number);
  row.Status = batch.StatusText;
  row.Len = std::to_string(batch.Len);
  row.Size = tables::FormatSize(batch.Size);
  row.Duration = FormatDuration(batch.Duration);
  row.Retries = std::to_string(batch.Retries);
  row.Error = ErrorText(batch.Err);
  return row;
}

tables::BatchTableFilesFooter NewBatchTableFilesFooter(
    const std::vector<watcher::BatchReport>& batches) {
  std::int64_t files = 0, uploaded = 0, size = 0, errors = 0;
  for (const auto& batch : batches) {
    files += batch.Len;
    uploaded += batch.Uploaded;
    size += batch.Size;
    // Counts failed batches, not files: a failed batch of 10 files adds 1 here and 10 to the file
    // total.
    if (batch.Err) errors++;
  }
  tables::BatchTableFilesFooter footer;
  footer.TotalBatches = std::to_string(batches.size());
  footer.TotalFiles = std::to_string(files);
  footer.UploadedFiles = std::to_string(uploaded);
  footer.TotalSize = tables::FormatSize(size);
  footer.ErrorsCount = std::to_string(errors);
  return footer;
}

tables::BatchTableTimingsFooter NewBatchTableTimingsFooter(
    const std::vector<watcher::BatchReport>& batches) {
  std::vector<tables::TimeSpan> spans;
  spans.reserve(batches.size());
  // Takes the duration the batch reported instead of working it out from start and stop.
  for (const auto& batch : batches) spans.push_back({batch.Start, batch.Stop, batch.Duration});
  return tables::NewTimingsFooter(spans);
}

}  // namespace vantle::watcher_tables
