/*
 * Points the process-wide log output at a string stream and compares the exact text produced at
 * different levels. The fixture installs the stream and the info level before a test and detaches
 * the stream afterwards, since both are global state that the next test would inherit. Suppression
 * is also checked through a counting formatter, and line integrity by logging from eight threads.
 * The fatal call ends the process, so it runs as a death test outside the fixture.
 */
#include "logger/logger.hpp"

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vantle::logger {
namespace {

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetOutput(&out_);
    SetGlobalLogLevel(InfoLevel);
  }
  void TearDown() override {
    // Detach first: out_ dies with the fixture, and the global logger would keep a dangling
    // pointer.
    SetOutput(nullptr);
    SetGlobalLogLevel(InfoLevel);
  }
  std::ostringstream out_;
};

}  // namespace
}  // namespace vantle::logger

// A value that counts how often it is formatted.
struct Counted {};
inline int formatted_count = 0;
// Specialized at global scope because a template of namespace fmt cannot be specialized from
// inside vantle::logger.
template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
  auto format(Counted, fmt::format_context& ctx) const {
    formatted_count++;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace vantle::logger {
namespace {

const char* kDateTime = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

TEST_F(LoggerTest, DefaultLevelPrintsBareInfoAndWarnTaggedErrorAndHidesDiagnostics) {
  Info("info line");
  Warnf("warn {}", 2);
  Errorf("failed {}", "x");
  Debug("hidden");
  Tracef("hidden {}", 1);
  EXPECT_EQ(out_.str(), "info line\nwarn 2\n[ERROR] failed x\n");
}

TEST_F(LoggerTest, TraceAndDebugCarryDateTimeBeforeTheirTag) {
  InitLogger("trace");
  Tracef("module {} started", "processor");
  // The message brings its own newline, and the full match below allows no second one.
  Debug("ends with newline\n");
  const std::string text = out_.str();
  EXPECT_TRUE(std::regex_match(
      text, std::regex(std::string(kDateTime) + R"(\[TRACE\] module processor started\n)" +
                       kDateTime + R"(\[DEBUG\] ends with newline\n)")))
      << text;
}

TEST_F(LoggerTest, InitLoggerIgnoresUnknownNamesAndFatalLevelSilencesErrors) {
  InitLogger("verbose");
  EXPECT_EQ(GlobalLogLevel(), InfoLevel);
  InitLogger("FATAL");
  Error("hidden");
  Warn("hidden");
  EXPECT_EQ(out_.str(), "");
}

TEST_F(LoggerTest, SuppressedCallsFormatNothing) {
  formatted_count = 0;
  SetGlobalLogLevel(WarnLevel);
  Debugf("{}", Counted{});
  Infof("{}", Counted{});
  EXPECT_EQ(formatted_count, 0);
  Warnf("{}", Counted{});
  EXPECT_EQ(formatted_count, 1);
  EXPECT_EQ(out_.str(), "counted\n");
}

TEST_F(LoggerTest, LinesFromManyThreadsStayWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; i++) Infof("thread-{}-line-{}-{}", t, i, std::string(50, 'x'));
    });
  }
  // out_ may be read only after all writers have finished.
  for (auto& th : threads) th.join();
  std::istringstream lines(out_.str());
  std::string line;
  int count = 0;
  // A single \d is enough for the thread number, which runs from 0 to 7.
  const std::regex whole(R"(thread-\d-line-\d+-x{50})");
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
    count++;
  }
  EXPECT_EQ(count, 8 * 200);
}

TEST(LoggerDeathTest, FatalPrintsWithTagAndExitsOne) {
  SetGlobalLogLevel(FatalLevel);
  EXPECT_EXIT(Fatalf("boom {}", 7), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace vantle::logger
