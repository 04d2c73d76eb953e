/*
 * Checks the conversion between duration text and Duration values in both directions. Tables pair
 * an input with its exact result, or malformed text with its full error message, and a last test
 * sends values through FormatDuration and back through ParseDuration. Parsing takes several
 * spellings of one length, such as 1.5h and 1h30m, while formatting settles on one.
 */
#include "common/duration.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace vantle {
namespace {

// The parts add up: 1h2m3.5s is 3600 + 120 + 3.5 seconds, or 3723500ms. Zero may stand without a
// unit.
TEST(ParseDuration, AcceptsUnitsAndCombinations) {
  struct Case {
    const char* text;
    Duration want;
  } cases[] = {
      {"600s", 600s},   {"10m", 10min},     {"1h30m", 90min},        {"1.5h", 90min},
      {"300ms", 300ms}, {"2us", 2us},       {"2\u00b5s", 2us},       {"80ns", 80ns},
      {"0", 0s},        {"-1.5s", -1500ms}, {"1h2m3.5s", 3723500ms}, {".5s", 500ms},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// A minus is accepted only in front, so in 1h-5m it is read as part of the unit. 99999999999h is
// about 3.6e23 nanoseconds, which no 64-bit count can hold.
TEST(ParseDuration, RejectsMalformedText) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"30", "time: missing unit in duration \"30\""},
      {"", "time: invalid duration \"\""},
      {"10x", "time: unknown unit \"x\" in duration \"10x\""},
      {"s", "time: invalid duration \"s\""},
      {"1h-5m", "time: unknown unit \"h-\" in duration \"1h-5m\""},
      {"99999999999h", "time: invalid duration \"99999999999h\""},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().message, c.message);
  }
}

// From a minute up, the smaller units are printed even when zero, as in 10h0m0s; below a second
// one unit carries the fraction, so 1500us gives 1.5ms.
TEST(FormatDuration, LargestUnitFirstAndSmallUnitsBelowASecond) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {0s, "0s"},        {600s, "10m0s"},  {3723500ms, "1h2m3.5s"}, {90500ms, "1m30.5s"},
      {2500ms, "2.5s"},  {350ms, "350ms"}, {12us, "12\u00b5s"},     {80ns, "80ns"},
      {1500us, "1.5ms"}, {10h, "10h0m0s"}, {-2500ms, "-2.5s"},      {1s, "1s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(FormatDuration, RoundTripsThroughParse) {
  for (Duration d : {Duration(1), Duration(999999999), Duration(3600000000001), Duration(61s)}) {
    auto parsed = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(parsed.has_value()) << FormatDuration(d);
    EXPECT_EQ(*parsed, d);
  }
}

}  // namespace
}  // namespace vantle
