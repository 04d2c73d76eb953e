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
  for (auto& th : threads) th.join();
  std::istringstream lines(out_.str());
  std::string line;
  int count = 0;
  const std::regex whole(R"(thread-\d-line-\d+-x{50})");
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
    count++;
  }
  EXPECT_EQ(count, 8 * 200);
}

// The six writers share the destination: lines of several levels from several threads never
// interleave (each writer's own lock would let an ERROR line cut an INFO line).
TEST_F(LoggerTest, LinesOfDifferentLevelsFromManyThreadsStayWhole) {
  const std::string padding(80, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; t++) {
    threads.emplace_back([t, &padding] {
      for (int i = 0; i < 300; i++) {
        switch (t % 3) {
          case 0:
            Infof("thread-{}-line-{}-{}", t, i, padding);
            break;
          case 1:
            Warnf("thread-{}-line-{}-{}", t, i, padding);
            break;
          default:
            Errorf("thread-{}-line-{}-{}", t, i, padding);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream lines(out_.str());
  std::string line;
  int count = 0;
  const std::regex whole(R"((\[ERROR\] )?thread-\d-line-\d+-x{80})");
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
    count++;
  }
  EXPECT_EQ(count, 6 * 300);
}

// A stream that fails every write, as standard output does once its reader is gone.
class FailingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// A destination that cannot be written is said once on standard error; the program goes on.
TEST_F(LoggerTest, AFailingDestinationIsSaidOnceOnStandardError) {
  FailingBuffer buffer;
  std::ostream failing(&buffer);
  SetOutput(&failing);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 5; i++) Infof("line {}", i);
  Error("and an error");
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(
      said,
      std::regex(std::string(kDateTime) +
                 R"(cannot write to standard output \(.*\): nothing more is printed there\n)")))
      << said;
}

TEST(LoggerDeathTest, FatalPrintsWithTagAndExitsOne) {
  SetGlobalLogLevel(FatalLevel);
  EXPECT_EXIT(Fatalf("boom {}", 7), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace vantle::logger
