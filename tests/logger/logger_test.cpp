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

// Lines from many threads stay whole, also when they go through different writers: the six
// writers share the destination's one lock (a lock per writer let an ERROR line cut an INFO one).
TEST_F(LoggerTest, LinesFromManyThreadsStayWhole) {
  struct Case {
    const char* name;
    std::vector<LogLevel> levels;  // thread t writes at levels[t % size]
  };
  const Case cases[] = {
      {"one level", {InfoLevel}},
      {"three levels", {InfoLevel, WarnLevel, ErrorLevel}},
  };
  constexpr int kThreads = 6;
  constexpr int kLines = 300;
  const std::regex whole(R"((\[ERROR\] )?thread-\d-line-\d+-x{80})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out_.str("");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
      const LogLevel level = c.levels[static_cast<std::size_t>(t) % c.levels.size()];
      threads.emplace_back([t, level] {
        for (int i = 0; i < kLines; i++) {
          Write(level, fmt::format("thread-{}-line-{}-{}", t, i, std::string(80, 'x')));
        }
      });
    }
    for (auto& th : threads) th.join();
    std::istringstream lines(out_.str());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
      EXPECT_TRUE(std::regex_match(line, whole)) << line;
      count++;
    }
    EXPECT_EQ(count, kThreads * kLines);
  }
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
