#include "junit/mapping.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <limits>
#include <string>

#include "junit/timestamp.hpp"

namespace vantle::junit {
namespace {

// Sets the local zone for one test (POSIX rules, so no zone database is needed) and puts UTC back.
class ZoneForTest {
 public:
  explicit ZoneForTest(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneForTest() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

TEST(MessageOf, SaysMoreThanTheType) {
  struct Case {
    const char* message;
    const char* type;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"expected 1 but was 2", "AssertionError", "trace", "expected 1 but was 2"},
      // jest-junit: no message at all; the first non-empty line of the text says it.
      {"", "", "\n  \nError: expect(received).toEqual(expected)\n\n- Expected",
       "Error: expect(received).toEqual(expected)"},
      // PHPUnit: only the exception class in `type`, the message in the text.
      {"", "PHPUnit\\Framework\\ExpectationFailedException",
       "Failed asserting that false is true.\n\n/src/ProbeTest.php:9",
       "Failed asserting that false is true."},
      // A message that only repeats the type says nothing more.
      {"TestFailed", "TestFailed", "not ok 2 - fails", "not ok 2 - fails"},
      // Catch2: a message that only calls the type's macro, a text under a bare heading.
      {"TEST_CASE( \"throws\" )", "TEST_CASE",
       "FAILED:\n  TEST_CASE( \"throws\" )\nunexpected exception: boom\nat probe.cpp:7",
       "unexpected exception: boom"},
      {"1 == 2", "REQUIRE", "FAILED:\n  REQUIRE( 1 == 2 )", "1 == 2"},
      {"", "IOError", "", "IOError"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(MessageOf(c.message, c.type, c.text), c.expected);
  }
  // A long first line is cut, never inside a UTF-8 sequence.
  const std::string long_line = std::string(kMessageLimit - 1, 'x') + "ü and more";
  const std::string cut = MessageOf("", "", long_line);
  EXPECT_EQ(cut, std::string(kMessageLimit - 1, 'x') + "…");
}

TEST(ApplyProblems, FailureWeighsMostAndTheTraceHoldsEveryFailureInOrder) {
  TestCase test;
  ApplyProblems({{Outcome::Skipped, "later", "", "skip text"},
                 {Outcome::Broken, "teardown", "", "error text"},
                 {Outcome::Failed, "first assertion", "", "one"},
                 {Outcome::Failed, "second assertion", "", "two"}},
                test);
  EXPECT_EQ(test.outcome, Outcome::Failed);
  EXPECT_EQ(test.message, "first assertion");
  EXPECT_EQ(test.trace, "error text\n\none\n\ntwo");

  TestCase skipped;
  ApplyProblems({{Outcome::Skipped, "not here", "", ""}}, skipped);
  EXPECT_EQ(skipped.outcome, Outcome::Skipped);
  EXPECT_EQ(skipped.message, "not here");
}

TEST(Names, PackageOnlyFromDottedPathsAndNoRepeatedName) {
  const std::pair<const char*, const char*> packages[] = {
      {"com.acme.CartTest", "com.acme"},
      {"test_probe.TestGroup", "test_probe"},
      {"probe.test.js", ""},
      {"broken.test.ts", ""},
      {"Probe suite fails", ""},
      {"src/cart.spec", ""},
      {"Nums/ParamTest", ""},
      {"NoPackage", ""},
      {"a..b", ""},
  };
  for (const auto& [classname, package] : packages) {
    EXPECT_EQ(PackageOf(classname), package) << classname;
  }
  TestCase jest;
  jest.classname = "Probe suite fails";
  jest.name = "Probe suite fails";
  EXPECT_EQ(FullName(jest), "Probe suite fails");
  TestCase java;
  java.classname = "com.acme.CartTest";
  java.name = "addsItem";
  EXPECT_EQ(FullName(java), "com.acme.CartTest.addsItem");
  EXPECT_EQ(SuiteName("CartTest", "com.acme"), "com.acme.CartTest");
  EXPECT_EQ(SuiteName("com.acme.CartTest", "com.acme"), "com.acme.CartTest");
  EXPECT_EQ(SuiteName("pytest", ""), "pytest");
}

TEST(Millis, AbsurdTimesAreZeroOrClamped) {
  const std::pair<double, std::int64_t> cases[] = {
      {1.5, 1500},
      {0, 0},
      {-3, 0},
      {1e300, kMaxCaseMillis},
      {std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& [seconds, millis] : cases) EXPECT_EQ(Millis(seconds), millis) << seconds;
}

TEST(ZonelessStart, TheReadingThatEndsShortlyBeforeTheFileWasWritten) {
  // 2027-01-02T23:04:14 as written, read as if UTC.
  const std::int64_t wall = 1798931054000;
  constexpr std::int64_t kHour = 3600 * 1000;
  struct Case {
    const char* zone;
    std::int64_t modified;  // the report file's modification time
    std::int64_t expected;
  };
  const Case cases[] = {
      // UTC+9, pytest writes local time: the file was written 9 hours before the UTC reading.
      {"JST-9", wall - 9 * kHour + 2000, wall - 9 * kHour},
      // UTC+9, a UTC writer (Ant): only the UTC reading ends before the file's time.
      {"JST-9", wall + 2000, wall},
      // UTC-5: both readings end before the file's time; the closer one wins.
      {"EST5", wall + 5 * kHour + 2000, wall + 5 * kHour},
      {"EST5", wall + 2000, wall},
      // Neither within a day: local time.
      {"JST-9", wall + 72 * kHour, wall - 9 * kHour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.modified - wall));
    ZoneForTest zone(c.zone);
    EXPECT_EQ(ZonelessStart(wall, 1000, c.modified), c.expected);
  }
}

TEST(PlaceCases, AttemptsOfOneTestFollowEachOtherAndTheLastDecides) {
  auto make = [](const char* name, Outcome outcome, double seconds) {
    TestCase test;
    test.classname = "probe";
    test.name = name;
    test.outcome = outcome;
    test.seconds = seconds;
    return test;
  };
  const std::vector<TestCase> cases = {
      make("TestFlaky", Outcome::Failed, 0), make("TestFail", Outcome::Failed, 0),
      make("TestPass", Outcome::Passed, 2),  make("TestFail", Outcome::Failed, 0),
      make("TestFlaky", Outcome::Passed, 0), make("TestFail", Outcome::Failed, 0),
      make("TestSkip", Outcome::Skipped, 0),
  };
  const std::vector<Placement> placed = PlaceCases(cases, 1000);
  ASSERT_EQ(placed.size(), cases.size());
  const bool last[] = {false, false, true, false, true, true, true};
  const bool flaky[] = {false, false, false, false, true, false, false};
  const std::size_t test[] = {0, 1, 2, 1, 0, 1, 6};
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(placed[k].last, last[k]);
    EXPECT_EQ(placed[k].flaky, flaky[k]);
    EXPECT_EQ(placed[k].test, test[k]);
    EXPECT_LE(placed[k].start, placed[k].stop);
  }
  // Attempts of a zero-length test are 1 ms apart, in the order they ran.
  EXPECT_EQ(placed[1].start, 1000);
  EXPECT_EQ(placed[3].start, 3000);
  EXPECT_EQ(placed[5].start, 3001);
  EXPECT_LT(placed[0].start, placed[4].start);

  // Absurd times cannot overflow the running clock.
  const std::vector<TestCase> huge(3, make("Huge", Outcome::Passed, 1e300));
  const std::vector<Placement> far = PlaceCases(huge, std::numeric_limits<std::int64_t>::max() - 5);
  for (const Placement& placement : far) EXPECT_LE(placement.start, placement.stop);
}

TEST(ReadMarkers, AttachmentAndPropertyLines) {
  OutputMarkers markers;
  ReadMarkers(
      "--- Captured Out ---\n[[ATTACHMENT|/work/screenshot.png]]\n  [[ATTACHMENT|log.txt]]  \n"
      "[[PROPERTY|browser=firefox 128]]\n[[PROPERTY|=no name]]\n[[ATTACHMENT|]]\n"
      "text [[ATTACHMENT|inline.txt]] text\n[[PROPERTY|url=http://a/?b=c]]",
      markers);
  EXPECT_EQ(markers.attachments, (std::vector<std::string>{"/work/screenshot.png", "log.txt"}));
  EXPECT_EQ(markers.properties, (Properties{{"browser", "firefox 128"}, {"url", "http://a/?b=c"}}));
}

TEST(Masked, SecretNamesLoseTheirValues) {
  const Properties masked = Masked({{"db.password", "hunter2"},
                                    {"deploy.api.token", "ghp_x"},
                                    {"java.version", "17"},
                                    {"AWS_ACCESS_KEY", "AKIA"}});
  EXPECT_EQ(masked, (Properties{{"db.password", "***"},
                                {"deploy.api.token", "***"},
                                {"java.version", "17"},
                                {"AWS_ACCESS_KEY", "***"}}));
}

}  // namespace
}  // namespace vantle::junit
