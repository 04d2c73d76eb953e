#include "progress/bar.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/scratch.hpp"
#include "logger/logger.hpp"
#include "logger/status_line.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vantle::progress {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using watcher::FileInfo;
using watcher::FileStatus;

TEST(CountEntriesTest, CountsFinalStatusesAndSumsSizes) {
  watcher::IndexedFiles files;
  const struct {
    const char* name;
    FileStatus status;
    std::int64_t size;
  } entries[] = {
      {"a-result.json", FileStatus::Complete, 100},
      {"b-result.json", FileStatus::Complete, 50},
      {"c-container.json", FileStatus::Failed, 7},
      {"d-attachment.png", FileStatus::Skipped, 1000},
      {"e-attachment.png", FileStatus::Uploading, 20},
      {"f-attachment.png", FileStatus::Orphan, 3},
      {"g.txt", FileStatus::Ready, 0},
  };
  for (const auto& e : entries) {
    FileInfo info;
    info.Size = e.size;
    // No such file on disk: only the cached metadata is read, never the file.
    files.Store(e.name, watcher::NewEntryBase(std::string("/nonexistent/") + e.name, e.status, info,
                                              std::nullopt, std::nullopt));
  }
  files.Store("h-result.json", watcher::NewEntryBase("/nonexistent/h-result.json", FileStatus::New,
                                                     std::nullopt, std::nullopt, std::nullopt));
  const Counts counts = CountEntries(files);
  EXPECT_EQ(counts, (Counts{8, 2, 1, 1, 150, 1180, 0s}));
}

TEST(NextPollPeriodTest, TenTimesASecondUnlessSamplingIsCostly) {
  const struct {
    Duration cost;
    Duration period;
  } cases[] = {
      {0ms, 100ms}, {5ms, 100ms}, {6ms, 120ms}, {40ms, 800ms}, {265ms, 5300ms}, {3s, 10s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextPollPeriod(c.cost), c.period) << c.cost.count();
  }
}

// Reads what is in the pipe now, without waiting.
std::string Drain(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n <= 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

struct Pipe {
  int read_end = -1, write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_end = fds[0];
    write_end = fds[1];
    ::fcntl(read_end, F_SETFL, O_NONBLOCK);
  }
  ~Pipe() {
    ::close(read_end);
    ::close(write_end);
  }
};

// Waits until `done` holds, for at most a minute, so a loaded machine only makes it slower.
template <class Pred>
bool WaitUntil(Pred done) {
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(BarTest, RedrawsAtMostTenTimesASecondAndErasesTheLineWhenStopped) {
  Pipe pipe;
  std::atomic<int> samples{0};
  const auto began = std::chrono::steady_clock::now();
  Bar bar(
      [&] {
        ++samples;
        return Counts{samples.load(), 0, 0, 0, 0, 0, 0s};
      },
      pipe.write_end);
  ASSERT_TRUE(WaitUntil([&] { return samples.load() >= 4; }));
  logger::Info("");  // a log line in between: erased and redrawn around it
  bar.Stop();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  bar.Stop();  // twice: nothing more
  EXPECT_FALSE(logger::StatusLineActive());

  const std::string out = Drain(pipe.read_end);
  EXPECT_EQ(out.rfind("\r\x1b[K"), out.size() - 4) << "the last bytes erase the line";
  EXPECT_NE(out.find("\rFiles: 1 found,"), std::string::npos);
  EXPECT_NE(out.find("\rFiles: 4 found,"), std::string::npos);
  std::size_t frames = 0;
  for (auto pos = out.find("\rFiles:"); pos != std::string::npos;
       pos = out.find("\rFiles:", pos + 1))
    ++frames;
  // One at start, one per tenth of a second, one redraw after the log line.
  EXPECT_LE(static_cast<double>(frames), seconds * 10 + 2) << out;
  EXPECT_GE(frames, 4u);
}

// Ctrl-C while the bar is shown: the line is erased and the process still ends by the signal.
TEST(BarTest, InterruptErasesTheLineAndEndsTheProcessAsBefore) {
  Pipe pipe;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atomic<int> samples{0};
    Bar bar(
        [&] {
          ++samples;
          return Counts{};
        },
        pipe.write_end);
    while (samples.load() < 2) std::this_thread::sleep_for(5ms);
    ::raise(SIGINT);
    ::_exit(3);  // not reached when the signal ends the process
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  const std::string out = Drain(pipe.read_end);
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out.substr(out.size() - 4), "\r\x1b[K") << out;
  EXPECT_NE(out.find("\rFiles: 0 found"), std::string::npos);
}

// The progress line and the converted folder both act on SIGTERM: whichever came first, the bar
// stopping (as the tables end it) leaves the folder's cleanup in place, and the signal that ends
// the process still removes the folder.
TEST(BarTest, StoppingTheBarKeepsTheScratchFolderCleanupInEitherOrder) {
  for (const bool bar_first : {true, false}) {
    SCOPED_TRACE(bar_first ? "bar first" : "folder first");
    const TempDir base("vantle-bar-scratch-");
    const ScopedEnv tmpdir("TMPDIR", base.path().c_str());
    Pipe pipe;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::optional<Bar> bar;
      if (bar_first) bar.emplace([] { return Counts{}; }, pipe.write_end);
      auto scratch = ScratchFolder::Create("converted-");
      if (!scratch) ::_exit(3);
      std::ofstream(scratch->Path() / "a-result.json") << "{}";
      scratch->RemoveOnSignal();
      if (!bar_first) bar.emplace([] { return Counts{}; }, pipe.write_end);
      bar->Stop();
      ::raise(SIGTERM);
      ::_exit(4);  // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(std::filesystem::is_empty(base.path())) << "the converted folder was left behind";
  }
}

}  // namespace
}  // namespace vantle::progress
