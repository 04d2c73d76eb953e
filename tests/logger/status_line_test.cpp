#include "logger/status_line.hpp"

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logger/logger.hpp"

namespace vantle::logger {
namespace {

// Log lines and status-line frames land in one transcript, in the order they were written.
class StatusLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetOutput(&transcript_);
    SetGlobalLogLevel(InfoLevel);
  }
  void TearDown() override {
    EndStatusLine();
    SetOutput(nullptr);
  }
  void Begin() {
    BeginStatusLine([this](std::string_view bytes) { transcript_ << bytes; });
  }
  std::ostringstream transcript_;
};

TEST_F(StatusLineTest, LogLinesEraseTheBarAndHaveItRedrawnBelow) {
  Begin();
  ShowStatusLine("1 found");
  ShowStatusLine("2 found");
  Info("a log line");
  Error("broken");
  EndStatusLine();
  EXPECT_EQ(transcript_.str(),
            "\r1 found\x1b[K"
            "\r2 found\x1b[K"
            "\r\x1b[K"
            "a log line\n"
            "\r2 found\x1b[K"
            "\r\x1b[K"
            "[ERROR] broken\n"
            "\r2 found\x1b[K"
            "\r\x1b[K");
}

TEST_F(StatusLineTest, NothingChangesWhenNoLineIsShownOrAfterItEnded) {
  Info("before");
  ShowStatusLine("ignored: not begun");
  Begin();
  Info("begun, nothing drawn yet");  // no erase for a line never drawn
  EndStatusLine();
  EndStatusLine();
  ShowStatusLine("ignored: ended");
  Info("after");
  { StatusLinePause pause; }
  EXPECT_EQ(transcript_.str(), "before\nbegun, nothing drawn yet\nafter\n");
  EXPECT_FALSE(StatusLineActive());
}

TEST_F(StatusLineTest, EndingInsideAPauseLeavesNothingToRedraw) {
  Begin();
  ShowStatusLine("bar");
  {
    StatusLinePause pause;
    transcript_ << "table\n";
    EndStatusLine();
  }
  Info("closing");
  EXPECT_EQ(transcript_.str(), "\rbar\x1b[K\r\x1b[Ktable\nclosing\n");
}

// Many threads logging while the bar is redrawn: every log line starts at the start of a row and
// is followed by a redraw, never cut by a frame.
TEST_F(StatusLineTest, ConcurrentLogLinesAreNeverCutByFrames) {
  Begin();
  ShowStatusLine("bar");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        if (t == 0) {
          ShowStatusLine("bar");
        } else {
          Infof("line {} {}", t, i);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EndStatusLine();
  std::string text = transcript_.str();
  int lines = 0;
  for (std::size_t pos = text.find("line "); pos != std::string::npos;
       pos = text.find("line ", pos + 1)) {
    ++lines;
    ASSERT_GE(pos, 3u);
    EXPECT_EQ(text.substr(pos - 3, 3), "\x1b[K") << "at " << pos;
    const std::size_t end = text.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(text.substr(pos, end - pos).find('\r'), std::string::npos);
    EXPECT_EQ(text.substr(end + 1, 4), "\rbar");
  }
  EXPECT_EQ(lines, 600);
}

}  // namespace
}  // namespace vantle::logger
