#include "common/write_all.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vantle {
namespace {

// A pipe holds far less than this, so every byte arrives only while the reader drains it.
TEST(WriteAll, WritesEveryByteOfABufferLargerThanThePipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string sent(1 << 20, 'x');
  std::string received;
  std::thread reader([&] {
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) received.append(chunk, n);
  });
  // Checked only after the join, so that the reader has finished and both ends are closed by then.
  // Closing the write end must come before the join, as it ends the read loop.
  const bool written = WriteAll(fds[1], sent);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_TRUE(written);
  EXPECT_EQ(received, sent);
}

TEST(WriteAll, FailsWithTheWritesErrno) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  // Cleared first, so the EBADF below can only come from the call under test.
  errno = 0;
  EXPECT_FALSE(WriteAll(fds[1], "lost"));
  EXPECT_EQ(errno, EBADF);
  ::close(fds[0]);
}

// A write to descriptor -1 would fail, so success shows that none was tried.
TEST(WriteAll, NothingToWriteSucceedsWithoutAWrite) {
  EXPECT_TRUE(WriteAll(-1, ""));
}

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ReplaceFileAtomically, ReplacesTheFileWithTheGivenModeAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  const auto path = std::filesystem::path(dir.path()) / "report.json";
  // The old text is longer than the new one, so writing over it without truncating would leave a
  // visible tail.
  std::ofstream(path) << "old content that is longer";
  ASSERT_TRUE(ReplaceFileAtomically(path.string(), "new", 0640));
  EXPECT_EQ(ReadWhole(path), "new");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // One entry means that report.json is alone in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(ReplaceFileAtomically, NamesTheStepThatFailed) {
  testing::TempDir dir;
  const auto missing_folder = std::filesystem::path(dir.path()) / "gone" / "report.json";
  // The parent folder does not exist, so the failure comes before any content is written.
  auto created = ReplaceFileAtomically(missing_folder.string(), "x", 0600);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().Step, ReplaceStep::Create);
  EXPECT_EQ(created.error().Errno, ENOENT);

  // Renaming over a folder that is not empty fails after the temporary file was written; it is
  // removed again.
  const auto folder = std::filesystem::path(dir.path()) / "taken";
  std::filesystem::create_directories(folder / "inside");
  auto renamed = ReplaceFileAtomically(folder.string(), "x", 0600);
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().Step, ReplaceStep::Rename);
  // The listing does not descend, so the one entry is "taken"; a leftover temporary file would be
  // a second.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// A terminal is written through, found by its device number (no other device is opened to ask),
// and the link to it stays; a device that is neither a terminal nor /dev/null is refused.
TEST(WriteOutputFile, WritesThroughATerminalAndRefusesOtherDevices) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    GTEST_SKIP() << "no pseudo terminals here";
  }
  testing::TempDir dir;
  const auto link = std::filesystem::path(dir.path()) / "report.json";
  std::filesystem::create_symlink(::ptsname(master), link);
  ASSERT_TRUE(WriteOutputFile(link.string(), "to the terminal", 0644));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  char got[64] = {};
  const ssize_t n = ::read(master, got, sizeof got);
  ::close(master);
  EXPECT_EQ(std::string(got, n > 0 ? n : 0), "to the terminal");

  std::filesystem::remove(link);
  std::filesystem::create_symlink("/dev/zero", link);
  auto refused = WriteOutputFile(link.string(), "x", 0644);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Step, ReplaceStep::Refuse);
  EXPECT_EQ(refused.error().Reason,
            "it is a symbolic link to /dev/zero (a character device); a link or special file is "
            "written to only when it is a FIFO, a terminal or /dev/null");
}

}  // namespace
}  // namespace vantle
