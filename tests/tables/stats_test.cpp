#include "tables/stats.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "logger/logger.hpp"
#include "support/temp_dir.hpp"
#include "watcher/errors.hpp"

namespace vantle::tables {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using vantle::testing::TempDir;
using watcher::FileEntryPtr;
using watcher::FileStatus;
using namespace std::chrono_literals;

// Sets the log level for the test's lifetime.
class LevelGuard {
 public:
  explicit LevelGuard(logger::LogLevel level) : saved_(logger::GlobalLogLevel()) {
    logger::SetGlobalLogLevel(level);
  }
  ~LevelGuard() { logger::SetGlobalLogLevel(saved_); }

 private:
  logger::LogLevel saved_;
};

// Captures what Render writes.
class OutputCapture {
 public:
  OutputCapture() { SetOutput(&out_); }
  ~OutputCapture() { SetOutput(nullptr); }
  std::string Text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

FileEntryPtr Entry(const TempDir& dir, const std::string& name, FileStatus status,
                   const std::string& content = "{}") {
  const std::string path = dir.Write(name, content);
  return watcher::NewEntryBase(path, status, *watcher::ReadFileInfo(path), std::nullopt,
                               std::nullopt);
}

TEST(FormatSize, PicksTheLargestWholeUnit) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 B"},
      {-5, "-5 B"},
      {1023, "1023 B"},
      {1024, "1.000 KB"},
      {1536, "1.500 KB"},
      {1048575, "1023.999 KB"},
      {1048576, "1.000 MB"},
      {10485760, "10.000 MB"},
      {1073741823, "1024.000 MB"},
      {1073741824, "1.000 GB"},
      {5 * 1073741824LL + 536870912, "5.500 GB"},
  };
  for (const auto& [size, text] : cases) EXPECT_EQ(formatSize(size), text) << size;
}

TEST(IndexerStatusFooter, ShowsOnlyNonZeroCountsAndErrorsWhenPresent) {
  TempDir dir;
  std::vector<FileEntryPtr> complete = {Entry(dir, "a-result.json", FileStatus::Complete),
                                        Entry(dir, "b-result.json", FileStatus::Complete),
                                        Entry(dir, "c-result.json", FileStatus::Complete)};
  EXPECT_THAT(NewIndexerTableStatusFooter(complete).GetRow(),
              ElementsAre("INDEXING:", "Total=3", "Completed=3"));
  EXPECT_THAT(NewIndexerTableStatusFooter({}).GetRow(), ElementsAre("INDEXING:", "Total=0"));

  std::vector<FileEntryPtr> mixed = complete;
  for (auto status :
       {FileStatus::Indexed, FileStatus::Ready, FileStatus::Failed, FileStatus::Skipped,
        FileStatus::Retry, FileStatus::Orphan, FileStatus::Batched}) {
    mixed.push_back(Entry(dir, "s" + std::to_string(status.Value()) + "-attachment.txt", status));
  }
  mixed[3]->SetIndexError(Error("walk failed"));
  auto missing =
      watcher::NewEntryBase(dir.path() + "/gone-result.json", FileStatus::Failed, std::nullopt,
                            Error("stat failed"), std::nullopt);  // index error
  missing->Valid();  // and its first validation cannot hash it: a hash error
  mixed.push_back(missing);
  EXPECT_THAT(
      NewIndexerTableStatusFooter(mixed).GetRow(),
      ElementsAre("INDEXING:", "Total=11", "Indexed=1", "Ready=1", "Completed=3", "Failed=2",
                  "Skipped=1", "Retry=1", "WithErrors=2", "IndexErrors=2", "HashErrors=1"));
}

TEST(SkipReasonFooter, CountsOrphansAndSkipReasons) {
  TempDir dir;
  auto too_big = Entry(dir, "big-result.json", FileStatus::Skipped);
  too_big->SetSkipError(watcher::SkipError{"too big", false}.ToError());
  std::vector<FileEntryPtr> entries = {Entry(dir, "o1-attachment.txt", FileStatus::Orphan),
                                       Entry(dir, "o2-attachment.txt", FileStatus::Orphan), too_big,
                                       Entry(dir, "done-result.json", FileStatus::Complete)};
  EXPECT_THAT(
      NewSkipReasonFooter(entries).GetRows(),
      ElementsAre(
          ElementsAre("SKIPS:", "Reason", "Count"),
          ElementsAre("", "can't find *-result.json or *-container.json for attachment", "2"),
          ElementsAre("", "skipped: too big", "1")));
  // Without Orphan or Skipped entries only the group header is left.
  EXPECT_EQ(NewSkipReasonFooter({entries[3]}).GetRows().size(), 1u);
}

TEST(IndexerTimingsFooter, SpanShortestAverageLongest) {
  EXPECT_THAT(NewIndexerTimingsFooter({}).GetRow(),
              ElementsAre("TIMINGS:", "Duration=0s", "Min=0s", "Avg=0s", "Max=0s"));

  TempDir dir;
  std::vector<FileEntryPtr> entries;
  for (auto length : {1s, 2s, 4s}) {
    auto e =
        Entry(dir, "e" + std::to_string(length.count()) + "-result.json", FileStatus::Complete);
    e->SetStop(e->StartTime() + length);
    entries.push_back(e);
  }
  auto footer = NewIndexerTimingsFooter(entries);
  EXPECT_EQ(footer.Min, 1s);
  EXPECT_EQ(footer.Max, 4s);
  EXPECT_EQ(footer.Avg, Duration(2333333333));  // 7s / 3, rounded towards zero
  // The span runs from the first start to the last stop.
  const auto span = *entries[2]->StopTime() - entries[0]->StartTime();
  EXPECT_EQ(footer.Duration, span);
  EXPECT_GE(footer.Duration, 4s);
  EXPECT_THAT(footer.GetRow(), ElementsAre("TIMINGS:", "Duration=" + FormatDuration(span), "Min=1s",
                                           "Avg=2.333333333s", "Max=4s"));
}

TEST(IndexerTableRow, CellsFromTheEntry) {
  TempDir dir;
  auto entry = Entry(dir, "run/a-result.json", FileStatus::Skipped, std::string(1536, 'x'));
  entry->SetSkipError(Error("skipped: too big"));
  entry->SetIndexError(Error("index boom"));
  entry->SetStop(entry->StartTime() + 1500ms);
  auto row = NewIndexerTableRow(7, *entry);
  EXPECT_EQ(row.Path, entry->Path());
  EXPECT_THAT(row.GetRow(), ElementsAre("7", "a-result.json", "skipped", "1.500 KB", "index boom",
                                        "", "skipped: too big", "1.5s"));

  auto batched = Entry(dir, "b-attachment.txt", FileStatus::Batched);
  EXPECT_EQ(NewIndexerTableRow(1, *batched).Status, "");
}

TEST(IndexTable, GoldenAtTraceWithHeader) {
  LevelGuard level(logger::TraceLevel);
  TempDir dir;
  auto entry = Entry(dir, "r/x-result.json", FileStatus::Complete, "{\"status\":\"passed\"}");
  entry->SetStop(entry->StartTime() + 250ms);
  Table table = NewIndexTable();
  table.AppendRow(NewIndexerTableRow(1, *entry));
  table.AppendRow(NewIndexerTableStatusFooter({entry}));
  table.AppendRows(NewTypeStatsRows({{watcher::ResultType, 1}}));
  table.AppendRow(NewIndexerTimingsFooter({entry}));

  OutputCapture out;
  const std::string text = table.Render();
  EXPECT_EQ(out.Text(), text + "\n");
  EXPECT_EQ(text,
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
            "------+----------+");
}

TEST(IndexTable, NoHeaderBelowTrace) {
  for (auto level : {logger::InfoLevel, logger::DebugLevel}) {
    LevelGuard guard(level);
    Table table = NewIndexTable();
    table.AppendRow(NewIndexerTableStatusFooter({}));
    EXPECT_EQ(table.Draw(),
              "+---------------------------------------+\n"
              "| Indexer Stats                         |\n"
              "+-----------+---------+--+--+--+--+--+--+\n"
              "| INDEXING: | Total=0 |  |  |  |  |  |  |\n"
              "+-----------+---------+--+--+--+--+--+--+");
  }
}

// A finished batch as the upload statistics see it.
struct FakeBatch : BatchView {
  std::string status;
  int len = 0;
  std::int64_t size = 0;
  watcher::TimePoint start, stop;
  std::int8_t retries = 0;
  std::optional<Error> err;

  std::string StatusText() const override { return status; }
  int Len() const override { return len; }
  int Uploaded() const override { return status == "Completed" ? len : 0; }
  std::int64_t Size() const override { return size; }
  vantle::Duration Duration() const override { return stop - start; }
  std::int8_t Retries() const override { return retries; }
  std::optional<Error> Err() const override { return err; }
  watcher::TimePoint Start() const override { return start; }
  watcher::TimePoint Stop() const override { return stop; }
};

TEST(BatchTable, EmptyRunAtInfoHasNoHeaderAndZeroSummaries) {
  LevelGuard level(logger::InfoLevel);
  Table table = NewBatchTable();
  table.AppendRow(NewBatchTableFilesFooter({}));
  table.AppendRow(NewBatchTableTimingsFooter({}));
  OutputCapture out;
  const std::string text = table.Render();
  EXPECT_EQ(out.Text(), text + "\n");
  EXPECT_EQ(text,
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
            "-------+--+");
}

TEST(BatchTable, GoldenAtDebugWithRowsAndSummaries) {
  LevelGuard level(logger::DebugLevel);
  const watcher::TimePoint t0{};
  FakeBatch done{};
  done.status = "Completed", done.len = 100, done.size = 1536, done.start = t0,
  done.stop = t0 + 1500ms;
  FakeBatch retrying{};
  retrying.status = "", retrying.len = 2, retrying.size = 10485760, retrying.start = t0 + 1s,
  retrying.stop = t0 + 3s;
  retrying.retries = 3, retrying.err = Error("upload failed: 502");
  FakeBatch failed{};
  failed.status = "Failed", failed.len = 1, failed.size = 10, failed.start = t0 + 2s,
  failed.stop = t0 + 2500ms;
  failed.retries = 3, failed.err = Error("timeout");
  const std::vector<const BatchView*> batches = {&done, &retrying, &failed};

  EXPECT_THAT(NewBatchTableRow(2, retrying).GetRow(),
              ElementsAre("2", "", "2", "10.000 MB", "2s", "3", "upload failed: 502"));
  EXPECT_THAT(NewBatchTableFilesFooter(batches).GetRow(),
              ElementsAre("FILES:", "TotalBatches=3", "TotalFiles=103", "UploadedFiles=100",
                          "TotalSize=10.001 MB", "ErrorsCount=2"));
  EXPECT_THAT(NewBatchTableTimingsFooter(batches).GetRow(),
              ElementsAre("TIMINGS:", "Duration=3s", "Min=500ms", "Avg=1.333333333s", "Max=2s"));

  Table table = NewBatchTable();
  for (std::size_t i = 0; i < batches.size(); i++)
    table.AppendRow(NewBatchTableRow(int(i) + 1, *batches[i]));
  table.AppendRow(NewBatchTableFilesFooter(batches));
  table.AppendRow(NewBatchTableTimingsFooter(batches));
  EXPECT_EQ(table.Draw(),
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

TEST(WarningTable, HeaderLinesAndLeftAlignedSizes) {
  TempDir dir;
  auto entry = Entry(dir, "huge-result.json", FileStatus::Preprocessing, std::string(2048, ' '));
  auto row = NewWarningRow(*entry);
  EXPECT_THAT(row.GetRow(), ElementsAre(entry->Path(), "2.000 KB"));

  WarnHeader header;
  header.Msg =
      "The following test results files have the size over 2,000,000 bytes and will be skipped by "
      "Vantle Quarnel:";
  WarningTableRow first, second;
  first.Name = "/results/a-result.json", first.Size = "1.907 MB";
  second.Name = "/results/bb-result.json", second.Size = "10 B";
  LevelGuard level(logger::TraceLevel);  // the warning table never shows a header
  Table table = NewWarningTable();
  table.AppendRow(header);
  table.AppendRow(first);
  table.AppendRow(second);
  EXPECT_EQ(table.Draw(),
            "+-------------------------------------------------------------------------------------"
            "----------------------------------+\n"
            "| !!! WARNING !!!                                                                     "
            "                                  |\n"
            "+-------------------------------------------------------------------------------------"
            "-----------------------+----------+\n"
            "| The following test results files have the size over 2,000,000 bytes and will be "
            "skipped by Vantle Quarnel: |          |\n"
            "+-------------------------------------------------------------------------------------"
            "-----------------------+----------+\n"
            "|                                           /results/a-result.json                    "
            "                       | 1.907 MB |\n"
            "+-------------------------------------------------------------------------------------"
            "-----------------------+----------+\n"
            "|                                          /results/bb-result.json                    "
            "                       | 10 B     |\n"
            "+-------------------------------------------------------------------------------------"
            "-----------------------+----------+");
}

}  // namespace
}  // namespace vantle::tables
