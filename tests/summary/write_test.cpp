#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "summary/summary.hpp"
#include "support/temp_dir.hpp"

namespace vantle::summary {
namespace {

using vantle::testing::ReadFile;
using vantle::testing::TempDir;

TEST(SummaryWrite, TheStepSummaryIsAppendedToAndAFileReplaced) {
  TempDir dir;
  // After an earlier step's text, with or without its last line feed, ours starts a new block.
  const std::string step = dir.Write("step.md", "earlier step\n");
  ASSERT_TRUE(WriteSummaryFile(step, "ours\n", WriteMode::Append));
  EXPECT_EQ(ReadFile(step), "earlier step\n\nours\n");
  const std::string unended = dir.Write("unended.md", "| a | table |");
  ASSERT_TRUE(WriteSummaryFile(unended, "### ours\n", WriteMode::Append));
  EXPECT_EQ(ReadFile(unended), "| a | table |\n### ours\n");

  const std::string file = dir.Write("summary.md", "an older, longer summary\n");
  ASSERT_TRUE(WriteSummaryFile(file, "ours\n", WriteMode::Replace));
  EXPECT_EQ(ReadFile(file), "ours\n");

  const std::string fresh = (dir / "new.md").string();
  ASSERT_TRUE(WriteSummaryFile(fresh, "ours\n", WriteMode::Append));
  EXPECT_EQ(ReadFile(fresh), "ours\n");
}

TEST(SummaryWrite, PathsThatCannotTakeASummaryFailWithTheReason) {
  TempDir dir;
  const std::string other = dir.Write("config.yaml", "token: keep-me\n");
  const std::string link = (dir / "planted.md").string();
  ASSERT_EQ(::symlink(other.c_str(), link.c_str()), 0);
  const std::string fifo = (dir / "pipe.md").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string what;
    std::string path;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a missing folder", (dir / "no/such/summary.md").string(), "no such file or directory"},
      {"a folder", dir.path(), "is a directory"},
      {"a link to another file", link, "a symbolic link, not followed"},
      // A named pipe that nobody reads must not hold the run.
      {"a pipe without a reader", fifo, "no such device or address"},
  };
  for (const auto& c : cases) {
    for (WriteMode mode : {WriteMode::Append, WriteMode::Replace}) {
      const Status written = WriteSummaryFile(c.path, "ours\n", mode);
      ASSERT_FALSE(written) << c.what;
      EXPECT_EQ(written.error().message, "cannot write the job summary " + c.path + ": " + c.reason)
          << c.what;
    }
  }
  EXPECT_EQ(ReadFile(other), "token: keep-me\n") << "the link's target is left alone";
}

TEST(SummaryWrite, ALinkToADeviceIsWrittenThrough) {
  TempDir dir;
  const std::string link = (dir / "out.md").string();
  ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
  EXPECT_TRUE(WriteSummaryFile(link, "ours\n", WriteMode::Replace));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

}  // namespace
}  // namespace vantle::summary
