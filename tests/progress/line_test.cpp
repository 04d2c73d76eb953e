/*
 * Checks the text of the progress line, from its building blocks up to the whole line. Byte
 * counts, elapsed time and rate are tested on their own first, then FormatLine joins them with the
 * file counts and drops parts until the result is shorter than the terminal width. Exact widths
 * around each drop are tested, followed by a sweep over many widths.
 */
#include "progress/line.hpp"

#include <chrono>

#include <gtest/gtest.h>

namespace vantle::progress {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;

TEST(FormatBytesTest, PicksTheLargestUnitThatReadsBelow1024) {
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {KiB, "1.0 KiB"},
      {KiB + KiB / 2, "1.5 KiB"},
      {MiB - 1, "1.0 MiB"},  // would round to "1024.0 KiB"
      {10 * MiB + MiB / 4, "10.2 MiB"},
      {3 * GiB, "3.0 GiB"},
      {5 * GiB * 1024, "5.0 TiB"},
      {std::int64_t{7} * GiB * 1024 * 1024 * 1024, "7168.0 PiB"},  // no unit above PiB
  };
  for (const auto& c : cases) EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes;
}

TEST(FormatElapsedTest, MinutesAndSecondsThenHours) {
  const struct {
    Duration elapsed;
    const char* text;
  } cases[] = {
      {0s, "0:00"},     {999ms, "0:00"},    {61s, "1:01"},
      {3599s, "59:59"}, {3600s, "1:00:00"}, {26h + 3min + 7s, "26:03:07"},
      {-5s, "0:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatElapsed(c.elapsed), c.text) << c.text;
}

TEST(FormatRateTest, BytesPerSecondOfElapsedTime) {
  EXPECT_EQ(FormatRate(0, 0s), "0 B/s");
  EXPECT_EQ(FormatRate(5 * MiB, 0s), "0 B/s");  // no time yet: no figure to divide by
  EXPECT_EQ(FormatRate(512, 2s), "256 B/s");
  EXPECT_EQ(FormatRate(3 * MiB, 2s), "1.5 MiB/s");
  EXPECT_EQ(FormatRate(GiB, 500ms), "2.0 GiB/s");
}

// At 12 seconds, 1.5 MiB is 1572864 / 12 = 131072 bytes per second, the 128.0 KiB/s expected
// below.
const Counts kSample{120, 80, 2, 1, 3 * MiB / 2, 3 * MiB, 12s};

TEST(FormatLineTest, LeavesOutTheLeastUsefulPartsUntilTheLineFits) {
  const std::string files = "Files: 120 found, 80 uploaded, 2 failed, 1 skipped";
  const struct {
    std::size_t width;
    std::string line;
  } cases[] = {
      {200, files + " | 1.5 MiB of 3.0 MiB | 128.0 KiB/s | 0:12"},
      {93, files + " | 1.5 MiB of 3.0 MiB | 128.0 KiB/s | 0:12"},  // exactly width - 1
      {92, files + " | 1.5 MiB of 3.0 MiB | 0:12"},
      {79, files + " | 1.5 MiB of 3.0 MiB | 0:12"},
      {78, files + " | 0:12"},
      {0, files + " | 1.5 MiB of 3.0 MiB | 0:12"},  // unknown width: 80 columns
      {58, files + " | 0:12"},
      {57, files},
      {20, "Files: 120 found, 8"},
      {2, "F"},
      {1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatLine(kSample, c.width), c.line) << c.width;
}

TEST(FormatLineTest, NeverReachesTheLastColumnWhateverTheFigures) {
  const Counts samples[] = {
      {},
      kSample,
      {9'999'999, 9'000'000, 500'000, 499'999, 700 * GiB, 900 * GiB, 100h},
  };
  for (const auto& counts : samples) {
    // Starts at 1 because width 0 means unknown and is treated as 80 columns.
    for (std::size_t width = 1; width <= 250; ++width) {
      EXPECT_LT(FormatLine(counts, width).size(), width) << width;
    }
  }
}

TEST(FormatLineTest, ZeroElapsedAndLargeTables) {
  EXPECT_EQ(FormatLine({}, 120),
            "Files: 0 found, 0 uploaded, 0 failed, 0 skipped | 0 B of 0 B | 0 B/s | 0:00");
  // 40 GiB is 40960 MiB; divided by 7201 seconds that gives about 5.69, shown as 5.7 MiB/s.
  const Counts big{100'000, 99'000, 600, 400, 40 * GiB, 41 * GiB, 2h + 1s};
  EXPECT_EQ(FormatLine(big, 200),
            "Files: 100000 found, 99000 uploaded, 600 failed, 400 skipped | 40.0 GiB of 41.0 GiB "
            "| 5.7 MiB/s | 2:00:01");
}

}  // namespace
}  // namespace vantle::progress
