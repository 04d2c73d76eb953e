/*
 * Checks how sizes, counts and timings become table text. The footer and group tests compare the
 * cells that GetRow and GetRows return, without any layout. The last two tests append such rows to
 * a ready-made table and compare the whole drawing. Whether the index table has a header depends
 * on the log level, so those tests set it through a guard.
 */
#include "tables/stats.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "logger/logger.hpp"
#include "support/scoped_log_level.hpp"

namespace vantle::tables {
namespace {

using ::testing::ElementsAre;
using LevelGuard = vantle::testing::ScopedLogLevel;
using namespace std::chrono_literals;

// Captures what Render writes.
class OutputCapture {
 public:
  OutputCapture() { SetOutput(&out_); }
  ~OutputCapture() { SetOutput(nullptr); }
  std::string Text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

TEST(FormatSize, PicksTheLargestWholeUnit) {
  // The unit is chosen from the byte count before rounding: 1073741823 is one byte short of a GB,
  // so it stays in MB and 1023.999999 rounds up to "1024.000 MB". Below 1024, negative values
  // included, the number is printed as plain bytes without decimals. The LL suffix keeps the 5 GB
  // product from overflowing int.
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
  for (const auto& [size, text] : cases) EXPECT_EQ(FormatSize(size), text) << size;
}

TEST(IndexerStatusFooter, ShowsOnlyNonZeroCountsAndErrorsWhenPresent) {
  IndexerTableStatusFooter none;
  // The total is printed even at zero; the other counts are left out.
  EXPECT_THAT(none.GetRow(), ElementsAre("INDEXING:", "Total=0"));

  IndexerTableStatusFooter some;
  some.TotalIndexed = 3, some.Completed = 2, some.Retry = 1;
  EXPECT_THAT(some.GetRow(), ElementsAre("INDEXING:", "Total=3", "Completed=2", "Retry=1"));

  IndexerTableStatusFooter errors = some;
  // With errors present, the breakdown is printed in full, so IndexErrors appears although it is
  // 0. The counts copied from the earlier footer stay in front.
  errors.FilesWithErrors = 1, errors.HashErrorsCount = 1;
  EXPECT_THAT(errors.GetRow(), ElementsAre("INDEXING:", "Total=3", "Completed=2", "Retry=1",
                                           "WithErrors=1", "IndexErrors=0", "HashErrors=1"));
}

TEST(TimingsFooter, SpanShortestAverageLongestNeverNegative) {
  // No spans must give zeros rather than a division by a count of zero.
  EXPECT_THAT(NewTimingsFooter({}).GetRow(),
              ElementsAre("TIMINGS:", "Duration=0s", "Min=0s", "Avg=0s", "Max=0s"));

  // A fixed time point makes the spans exact and needs no waiting.
  const std::chrono::steady_clock::time_point t0{};
  // The last two spans overlap, which separates the two kinds of total. Duration runs from t0 to
  // t0 + 6s, so it is 6s, while the average adds the spans' own lengths, 1 + 2 + 4 = 7s, and
  // divides by 3.
  const std::vector<TimeSpan> spans = {
      {t0, t0 + 1s, 1s}, {t0 + 1s, t0 + 3s, 2s}, {t0 + 2s, t0 + 6s, 4s}};
  auto footer = NewTimingsFooter(spans);
  EXPECT_EQ(footer.Duration, 6s);  // the first start to the last stop
  EXPECT_EQ(footer.Min, 1s);
  EXPECT_EQ(footer.Max, 4s);
  EXPECT_EQ(footer.Avg, Duration(2333333333));  // 7s / 3, rounded towards zero
  EXPECT_THAT(footer.GetRow(),
              ElementsAre("TIMINGS:", "Duration=6s", "Min=1s", "Avg=2.333333333s", "Max=4s"));

  // A stop that is not after its start counts as no time.
  auto backwards = NewTimingsFooter({{t0 + 5s, t0 + 2s, -3s}});
  // Both the stop minus the start and the given length are -3s here, and neither may reach the
  // output.
  EXPECT_THAT(backwards.GetRow(),
              ElementsAre("TIMINGS:", "Duration=0s", "Min=0s", "Avg=0s", "Max=0s"));
}

TEST(GroupRows, HeaderThenOneRowPerKeyInKeyOrder) {
  // The keys go in out of order, so the expected rows prove the sorting. Only the first row
  // carries the label; the others start with an empty cell that keeps the keys under their
  // heading.
  EXPECT_THAT(
      NewTypeStatsRows({{"vantle.result", 2}, {"vantle.attach", 5}}).GetRows(),
      ElementsAre(ElementsAre("STATS:", "type", "count"), ElementsAre("", "vantle.attach", "5"),
                  ElementsAre("", "vantle.result", "2")));
  EXPECT_THAT(
      NewSkipReasonRows({{"skipped: too big", 1}, {"filtered", 3}}).GetRows(),
      ElementsAre(ElementsAre("SKIPS:", "Reason", "Count"), ElementsAre("", "filtered", "3"),
                  ElementsAre("", "skipped: too big", "1")));
  // Without any groups the heading row still remains.
  EXPECT_THAT(NewSkipReasonRows({}).GetRows(),
              ElementsAre(ElementsAre("SKIPS:", "Reason", "Count")));
}

TEST(IndexTable, NoHeaderBelowTrace) {
  for (auto level : {logger::InfoLevel, logger::DebugLevel}) {
    // The guard lives until after Draw, so the level holds both while the table is built and while
    // it is drawn.
    LevelGuard guard(level);
    Table table = NewIndexTable();
    table.AppendRow(IndexerTableStatusFooter{});
    // The row fills two of eight columns. The other six stay in the drawing at zero width, with
    // just their two padding spaces.
    EXPECT_EQ(table.Draw(),
              "+---------------------------------------+\n"
              "| Indexer Stats                         |\n"
              "+-----------+---------+--+--+--+--+--+--+\n"
              "| INDEXING: | Total=0 |  |  |  |  |  |  |\n"
              "+-----------+---------+--+--+--+--+--+--+");
  }
}

TEST(WarningTable, HeaderLinesAndLeftAlignedSizes) {
  // The message is an ordinary row with one cell, so its 106 characters set the width of the first
  // column.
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
  // Names are centred: 22 characters in 106 leave 42 spaces on each side, while 23 leave 83, split
  // as 41 and 42 with the odd one on the right. Sizes are left-aligned, so "10 B" is padded on the
  // right to the width of "1.907 MB".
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
