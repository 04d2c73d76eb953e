/*
 * Checks how watcher reports are turned into text tables, from single cells up to whole drawings
 * compared character by character. Helpers build entries and batches at fixed offsets from kT0, so
 * durations don't depend on the clock. Index entries are added one by one to an IndexSummary,
 * which yields the status, skip and timing rows; batch rows and batch summaries are made from
 * separate lists of the upload report. The log level decides which detail rows a table shows,
 * while the summary rows appear at the levels tried here, so tests that draw a table with detail
 * rows set the level first.
 */
#include "watcher_tables/stats.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "logger/logger.hpp"
#include "support/scoped_log_level.hpp"
#include "watcher/errors.hpp"

namespace vantle::watcher_tables {
namespace {

using ::testing::ElementsAre;
using LevelGuard = vantle::testing::ScopedLogLevel;
using watcher::BatchReport;
using watcher::EntrySnapshot;
using watcher::FileStatus;
using namespace std::chrono_literals;

// Shared origin for start, stop and report times; expected durations are plain differences from
// it.
const watcher::TimePoint kT0{};

// An entry that started at kT0 and, unless `took` is unset, finished after `took`.
EntrySnapshot Entry(const std::string& path, FileStatus status, std::int64_t size = 2,
                    std::optional<vantle::Duration> took = 0s) {
  EntrySnapshot entry;
  entry.Path = path;
  entry.Status = status;
  entry.Info = watcher::FileInfo{size};
  entry.Start = kT0;
  // With the default of 0s the entry is finished and has a zero duration. Passing std::nullopt
  // leaves Stop as it was constructed, which makes the entry count as still running.
  if (took) entry.Stop = kT0 + *took;
  return entry;
}

// The summaries over `entries`, taken one at a time.
IndexSummary Summarize(const std::vector<EntrySnapshot>& entries, watcher::TimePoint now = kT0) {
  // The report time is fixed before any entry is added, because unfinished entries are measured
  // against it.
  IndexSummary summary(now);
  for (const auto& entry : entries) summary.Add(entry);
  return summary;
}

TEST(IndexerStatusFooter, CountsStatusesAndErrors) {
  std::vector<EntrySnapshot> entries = {Entry("/r/a-result.json", FileStatus::Complete),
                                        Entry("/r/b-result.json", FileStatus::Complete),
                                        Entry("/r/c-result.json", FileStatus::Complete)};
  EXPECT_THAT(Summarize(entries).StatusFooter().GetRow(),
              ElementsAre("INDEXING:", "Total=3", "Completed=3"));
  // Total is shown even at zero, whereas a status or error count of zero gets no cell.
  EXPECT_THAT(Summarize({}).StatusFooter().GetRow(), ElementsAre("INDEXING:", "Total=0"));

  // One entry for each remaining status used here. Orphan and Batched get no cell of their own and
  // show up in Total alone: the listed statuses add up to 9 of the 11 entries.
  for (auto status :
       {FileStatus::Indexed, FileStatus::Ready, FileStatus::Failed, FileStatus::Skipped,
        FileStatus::Retry, FileStatus::Orphan, FileStatus::Batched}) {
    entries.push_back(Entry("/r/s" + std::to_string(status.Value()) + "-attachment.txt", status));
  }
  // Index 3 is the Indexed entry, the first one the loop added after the three complete ones.
  entries[3].IndexError = Error("walk failed");
  // Carries two errors at once to separate the counters: it adds one to WithErrors but one each to
  // IndexErrors and HashErrors. With the entry above that gives 2, 2 and 1.
  auto both = Entry("/r/gone-result.json", FileStatus::Failed);
  both.IndexError = Error("stat failed");
  both.HashError = Error("hash failed");
  entries.push_back(both);
  EXPECT_THAT(
      Summarize(entries).StatusFooter().GetRow(),
      ElementsAre("INDEXING:", "Total=11", "Indexed=1", "Ready=1", "Completed=3", "Failed=2",
                  "Skipped=1", "Retry=1", "WithErrors=2", "IndexErrors=2", "HashErrors=1"));
}

TEST(SkipReasonFooter, CountsOrphansAndSkipReasons) {
  auto too_big = Entry("/r/big-result.json", FileStatus::Skipped);
  // ToError adds the "skipped: " prefix that the expected reason carries.
  too_big.SkipError = watcher::SkipError{"too big", false}.ToError();
  const std::vector<EntrySnapshot> entries = {Entry("/r/o1-attachment.txt", FileStatus::Orphan),
                                              Entry("/r/o2-attachment.txt", FileStatus::Orphan),
                                              too_big, Entry("/r/plain.txt", FileStatus::Skipped),
                                              Entry("/r/done-result.json", FileStatus::Complete)};
  // Orphans share one fixed reason, and a skipped entry without a SkipError falls back to plain
  // "skipped". The rows don't follow entry order: the too-big entry is added before plain.txt but
  // comes after it here. The complete entry adds no row.
  EXPECT_THAT(
      Summarize(entries).SkipReasons().GetRows(),
      ElementsAre(
          ElementsAre("SKIPS:", "Reason", "Count"),
          ElementsAre("", "can't find *-result.json or *-container.json for attachment", "2"),
          ElementsAre("", "skipped", "1"), ElementsAre("", "skipped: too big", "1")));
  // Without Orphan or Skipped entries only the group header is left.
  EXPECT_EQ(Summarize({entries[4]}).SkipReasons().GetRows().size(), 1u);
}

TEST(IndexerTimingsFooter, UnfinishedEntriesCountUpToTheReportTime) {
  const std::vector<EntrySnapshot> entries = {
      Entry("/r/a-result.json", FileStatus::Complete, 2, 1s),
      Entry("/r/b-result.json", FileStatus::Complete, 2, 2s),
      Entry("/r/c-result.json", FileStatus::Uploading, 2, std::nullopt)};
  // The third entry has no stop time, so it lasts from kT0 to the report time, 6s. That gives Avg
  // = (1 + 2 + 6) / 3 = 3s, while Duration is the 6s span and not the 9s sum.
  auto footer = Summarize(entries, kT0 + 6s).TimingsFooter();
  EXPECT_THAT(footer.GetRow(),
              ElementsAre("TIMINGS:", "Duration=6s", "Min=1s", "Avg=3s", "Max=6s"));
}

TEST(IndexerTableRow, CellsFromTheEntry) {
  auto entry = Entry("/tmp/run/a-result.json", FileStatus::Skipped, 1536, 1500ms);
  entry.SkipError = Error("skipped: too big");
  entry.IndexError = Error("index boom");
  // The report time of one hour has no effect, since the entry has a stop time: the duration stays
  // 1.5s.
  auto row = NewIndexerTableRow(7, entry, kT0 + 1h);
  EXPECT_EQ(row.Path, entry.Path);
  // The name cell drops the directory that row.Path keeps. Sizes use steps of 1024, so 1536 bytes
  // give 1.500 KB. The empty cell is the hash error, which keeps its column when unset.
  EXPECT_THAT(row.GetRow(), ElementsAre("7", "a-result.json", "skipped", "1.500 KB", "index boom",
                                        "", "skipped: too big", "1.5s"));

  // Batched has no display text, so the status cell stays blank.
  EXPECT_EQ(NewIndexerTableRow(1, Entry("b-attachment.txt", FileStatus::Batched), kT0).Status, "");
  // Still running: its duration runs up to the report time.
  EXPECT_EQ(
      NewIndexerTableRow(1, Entry("/c.txt", FileStatus::Ready, 2, std::nullopt), kT0 + 2s).Duration,
      "2s");
}

TEST(IndexTable, GoldenAtTraceWithHeader) {
  // Trace is needed for the complete entry to get a row; at debug it would be left out.
  LevelGuard level(logger::TraceLevel);
  watcher::IndexReport report;
  report.Entries = {Entry("/r/x-result.json", FileStatus::Complete, 19, 250ms)};
  report.TypeCounts = {{watcher::ResultType, 1}};
  // Later than the entry's stop at 250ms, yet the timing row stays at 250ms because nothing is
  // unfinished.
  report.TakenAt = kT0 + 1s;

  std::ostringstream out;
  // Table output is redirected through a shared pointer, so it has to be reset before the local
  // stream goes out of scope, or later printing would write to a destroyed object.
  tables::SetOutput(&out);
  PrintAsTables().OnIndexStats(report);
  tables::SetOutput(nullptr);
  // Printing ends the table with a newline, which the string from Draw() lacks. Column widths come
  // from the widest cell, summary cells included, so a longer summary text shifts the whole
  // drawing.
  EXPECT_EQ(out.str(),
            "+-------------------------------------------------------------------------------------"
            "-----------------+\n"
            "| Indexer Stats                                                                       "
            "                 |\n"
            "+-----------+----------------+-------------+-----------+------------+-----------+-----"
            "------+----------+\n"
            "|     #     |      NAME      |   STATUS    |   SIZE    | INDEXERROR | HASHERROR | "
            "SKIPERROR | DURATION |\n"
            "+-----------+----------------+-------------+-----------+------------+-----------+-----"
            "------+----------+\n"
            "|     1     | x-result.json  |  complete   |   19 B    |            |           |     "
            "      |  250ms   |\n"
            "+-----------+----------------+-------------+-----------+------------+-----------+-----"
            "------+----------+\n"
            "| INDEXING: |    Total=1     | Completed=1 |           |            |           |     "
            "      |          |\n"
            "+-----------+----------------+-------------+-----------+------------+-----------+-----"
            "------+----------+\n"
            "|  STATS:   |      type      |    count    |           |            |           |     "
            "      |          |\n"
            "+-----------+----------------+-------------+-----------+------------+-----------+-----"
            "------+----------+\n"
            "|           | vantle.result  |      1      |           |            |           |     "
            "      |          |\n"
            "+-----------+----------------+-------------+-----------+------------+-----------+-----"
            "------+----------+\n"
            "| TIMINGS:  | Duration=250ms |  Min=250ms  | Avg=250ms | Max=250ms  |           |     "
            "      |          |\n"
            "+-----------+----------------+-------------+-----------+------------+-----------+-----"
            "------+----------+\n");
}

TEST(IndexTable, EntryRowsByLogLevelAndSkipsOnlyWhenAny) {
  watcher::IndexReport report;
  std::vector<EntrySnapshot> entries = {Entry("/r/done-result.json", FileStatus::Complete),
                                        Entry("/r/pending-result.json", FileStatus::Ready)};
  report.Entries = entries;
  struct Case {
    logger::LogLevel level;
    bool shows_done;
    bool shows_pending;
  };
  // Info hides entry rows, debug adds those that aren't complete, and trace adds the complete ones
  // too.
  for (const Case& c :
       {Case{logger::InfoLevel, false, false}, Case{logger::DebugLevel, false, true},
        Case{logger::TraceLevel, true, true}}) {
    // Declared inside the loop so that each case draws under its own level.
    LevelGuard level(c.level);
    const std::string text = IndexTable(report).Draw();
    // Entries hidden by the level are still counted in the summary.
    EXPECT_NE(text.find("Total=2"), std::string::npos) << text;
    EXPECT_EQ(text.find("done-result.json") != std::string::npos, c.shows_done) << text;
    EXPECT_EQ(text.find("pending-result.json") != std::string::npos, c.shows_pending) << text;
    EXPECT_EQ(text.find("SKIPS:"), std::string::npos) << "no skip reasons, no skip rows";
  }
  entries.push_back(Entry("/r/lone-attachment.txt", FileStatus::Orphan));
  report.Entries = entries;
  LevelGuard level(logger::InfoLevel);
  // An orphan brings in the skip rows even at info, where its own entry row is hidden.
  EXPECT_NE(IndexTable(report).Draw().find("SKIPS:"), std::string::npos);
}

TEST(WarningTable, EachKindsLineThenItsFiles) {
  watcher::TooBigReport report;
  report.Groups = {{"results over the limit:", {{"/r/a-result.json", 2'000'001}}},
                   {"attachments over the limit:", {{"/r/b.bin", 2048}, {"/r/c.bin", 10}}}};
  // 2048 / 1024 gives 2.000 KB; the path is shown whole, unlike the name cell of the index table.
  EXPECT_THAT(NewWarningRow(report.Groups[1].Files[0]).GetRow(),
              ElementsAre("/r/b.bin", "2.000 KB"));
  const std::string text = WarningTable(report).Draw();
  // Texts in the order they must appear, with sizes picked to cover three units: 2000001 / 1048576
  // rounds to 1.907 MB, and 10 stays in bytes.
  const std::vector<std::string> in_order = {"!!! WARNING !!!",
                                             "results over the limit:",
                                             "/r/a-result.json",
                                             "1.907 MB",
                                             "attachments over the limit:",
                                             "/r/b.bin",
                                             "/r/c.bin",
                                             "10 B"};
  std::size_t at = 0;
  for (const auto& part : in_order) {
    // Searching from the previous hit is what checks the order: a part that appears only earlier
    // in the text is not found.
    const auto found = text.find(part, at);
    // Has to stop the test, because npos as the next starting point would make the later searches
    // fail as well.
    ASSERT_NE(found, std::string::npos) << part << " after " << at << " in\n" << text;
    at = found;
  }
}

BatchReport Batch(const std::string& status, int len, std::int64_t size, vantle::Duration begin,
                  vantle::Duration end, std::int8_t retries = 0,
                  std::optional<Error> err = std::nullopt) {
  BatchReport batch;
  batch.StatusText = status;
  batch.Len = len;
  // Files count as uploaded only under the exact text "Completed"; an empty or failed status gives
  // 0 whatever the length.
  batch.Uploaded = status == "Completed" ? len : 0;
  batch.Size = size;
  batch.Start = kT0 + begin;
  batch.Stop = kT0 + end;
  // Derived from the two offsets, so a batch can't carry a duration that disagrees with its start
  // and stop.
  batch.Duration = end - begin;
  batch.Retries = retries;
  batch.Err = std::move(err);
  return batch;
}

TEST(BatchTable, EmptyRunAtInfoHasNoHeaderAndZeroSummaries) {
  LevelGuard level(logger::InfoLevel);
  std::ostringstream out;
  tables::SetOutput(&out);
  // An empty report must still give both summary rows, with 0s for the average although there are
  // no batches to divide by.
  PrintAsTables().OnUploadStats({});
  tables::SetOutput(nullptr);
  // The table keeps seven columns without its header: the summaries fill six cells at most and the
  // last column stays blank.
  EXPECT_EQ(out.str(),
            "+-------------------------------------------------------------------------------------"
            "----------+\n"
            "| Uploading Stats                                                                     "
            "          |\n"
            "+----------+----------------+--------------+-----------------+---------------+--------"
            "-------+--+\n"
            "|  FILES:  | TotalBatches=0 | TotalFiles=0 | UploadedFiles=0 | TotalSize=0 B | "
            "ErrorsCount=0 |  |\n"
            "+----------+----------------+--------------+-----------------+---------------+--------"
            "-------+--+\n"
            "| TIMINGS: | Duration=0s    |    Min=0s    |     Avg=0s      |    Max=0s     |        "
            "       |  |\n"
            "+----------+----------------+--------------+-----------------+---------------+--------"
            "-------+--+\n");
}

TEST(BatchTable, GoldenAtDebugWithRowsAndSummaries) {
  LevelGuard level(logger::DebugLevel);
  watcher::UploadReport report;
  // The batches overlap in time and differ in outcome, so that span, sum and success counts come
  // out as different numbers. Only the first one counts as uploaded, and the second has an error
  // but an empty status.
  report.Batches = {Batch("Completed", 100, 1536, 0s, 1500ms),
                    Batch("", 2, 10485760, 1s, 3s, 3, Error("upload failed: 502")),
                    Batch("Failed", 1, 10, 2s, 2500ms, 3, Error("timeout"))};
  // Rows are drawn from Batches and summaries from Counted, so both must be filled for a full
  // table.
  report.Counted = report.Batches;

  EXPECT_THAT(NewBatchTableRow(2, report.Batches[1]).GetRow(),
              ElementsAre("2", "", "2", "10.000 MB", "2s", "3", "upload failed: 502"));
  // The sizes add up to 10487306 bytes, or 10.001 MB. UploadedFiles is 100 of 103 because the
  // other two batches did not complete, and these are also the two with errors.
  EXPECT_THAT(NewBatchTableFilesFooter(report.Batches).GetRow(),
              ElementsAre("FILES:", "TotalBatches=3", "TotalFiles=103", "UploadedFiles=100",
                          "TotalSize=10.001 MB", "ErrorsCount=2"));
  // Duration runs from the first start at 0s to the last stop at 3s, less than the 4s the batches
  // add up to. The average is 4s / 3, kept to the nanosecond.
  EXPECT_THAT(NewBatchTableTimingsFooter(report.Batches).GetRow(),
              ElementsAre("TIMINGS:", "Duration=3s", "Min=500ms", "Avg=1.333333333s", "Max=2s"));

  // At debug the completed batch gets a row too, unlike complete entries in the index table.
  EXPECT_EQ(BatchTable(report).Draw(),
            "+-------------------------------------------------------------------------------------"
            "--------------------------------------+\n"
            "| Uploading Stats                                                                     "
            "                                      |\n"
            "+----------+----------------+----------------+-------------------+--------------------"
            "-+---------------+--------------------+\n"
            "|    #     |     STATUS     |      LEN       |       SIZE        |      DURATION      "
            " |    RETRIES    |       ERROR        |\n"
            "+----------+----------------+----------------+-------------------+--------------------"
            "-+---------------+--------------------+\n"
            "|    1     | Completed      |      100       |     1.500 KB      |        1.5s        "
            " |       0       |                    |\n"
            "+----------+----------------+----------------+-------------------+--------------------"
            "-+---------------+--------------------+\n"
            "|    2     |                |       2        |     10.000 MB     |         2s         "
            " |       3       | upload failed: 502 |\n"
            "+----------+----------------+----------------+-------------------+--------------------"
            "-+---------------+--------------------+\n"
            "|    3     | Failed         |       1        |       10 B        |        500ms       "
            " |       3       |      timeout       |\n"
            "+----------+----------------+----------------+-------------------+--------------------"
            "-+---------------+--------------------+\n"
            "|  FILES:  | TotalBatches=3 | TotalFiles=103 | UploadedFiles=100 | TotalSize=10.001 "
            "MB | ErrorsCount=2 |                    |\n"
            "+----------+----------------+----------------+-------------------+--------------------"
            "-+---------------+--------------------+\n"
            "| TIMINGS: | Duration=3s    |   Min=500ms    | Avg=1.333333333s  |       Max=2s       "
            " |               |                    |\n"
            "+----------+----------------+----------------+-------------------+--------------------"
            "-+---------------+--------------------+");
}

TEST(BatchTable, RowsShowEachBatchAsItIsSummariesCountEachFileOnce) {
  LevelGuard level(logger::DebugLevel);
  watcher::UploadReport report;
  // Taken from this list, the summaries would show 4 files and 400 B.
  report.Batches = {Batch("Completed", 3, 300, 0s, 1s), Batch("Completed", 1, 100, 2s, 3s)};
  // The second batch sent one file of the first again.
  report.Counted = {Batch("Completed", 2, 200, 0s, 1s), Batch("Completed", 1, 100, 2s, 3s)};
  const std::string text = BatchTable(report).Draw();
  // Matches several cells with their padding, so the 3 and 300 B must stand in the batch's own row
  // and can't be met by the summary, which holds the same numbers.
  EXPECT_NE(text.find("| Completed      |      3       |      300 B      |"), std::string::npos)
      << text;
  EXPECT_NE(text.find("TotalFiles=3"), std::string::npos) << text;
  EXPECT_NE(text.find("UploadedFiles=3"), std::string::npos) << text;
  EXPECT_NE(text.find("TotalSize=300 B"), std::string::npos) << text;
}

}  // namespace
}  // namespace vantle::watcher_tables
