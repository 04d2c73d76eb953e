#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_outcome/outcome.hpp"
#include "support/temp_dir.hpp"

namespace vantle::run_outcome {
namespace {

using vantle::testing::TempDir;
namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Names in the folder, so a temporary file left behind shows.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted to make them comparable with a
  // literal list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RunReportFile, ReplacesTheFileWholeAndLeavesNothingElse) {
  TempDir dir;
  const std::string path = dir.Write("out/report.json", "an earlier report");
  const std::string other = dir.Write("out/other.txt", "kept");
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  // The mask belongs to the whole process. With 022 a new file's 0666 becomes the 0644 expected
  // below. The old mask is restored before the assertion, because a failed ASSERT returns at once.
  const mode_t previous_mask = ::umask(022);
  const auto written = WriteReportFile(path, "{\"formatVersion\": 1}\n");
  ::umask(previous_mask);
  ASSERT_TRUE(written) << written.error().message;

  EXPECT_EQ(ReadAll(path), "{\"formatVersion\": 1}\n");
  EXPECT_EQ(ReadAll(other), "kept");
  EXPECT_EQ(Names(fs::path(path).parent_path()),
            (std::vector<std::string>{"other.txt", "report.json"}));
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "a new file renamed over the old one, not rewritten";
  EXPECT_EQ(after.st_mode & 0777, 0644u) << "readable like any new file, not owner-only";

  // A bare name goes to the working directory.
  const auto cwd = fs::current_path();
  fs::current_path(dir.path());
  const auto bare = WriteReportFile("bare.json", "{}\n");
  // The working directory is also process-wide, so it goes back before anything can end the test
  // early.
  fs::current_path(cwd);
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_EQ(ReadAll(dir.path() + "/bare.json"), "{}\n");
}

TEST(RunReportFile, AFolderThatIsNotThereFailsWithThePathAndTheReason) {
  TempDir dir;
  const std::string path = dir.path() + "/missing/report.json";
  const auto written = WriteReportFile(path, "{}\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message,
            "cannot write the report " + path + ": no such file or directory");
  EXPECT_FALSE(fs::exists(dir.path() + "/missing"));

  // A folder in place of the file: the rename fails and the temporary file goes.
  const std::string folder = dir.path() + "/taken";
  // A plain file cannot be renamed over a directory, so the write gets as far as its last step and
  // fails there.
  fs::create_directories(folder + "/inside");
  const auto over_folder = WriteReportFile(folder, "{}\n");
  ASSERT_FALSE(over_folder);
  // Searching backwards from position 0 makes this a starts-with check; the system's reason after
  // the colon is left open.
  EXPECT_EQ(over_folder.error().message.rfind("cannot write the report " + folder + ": ", 0), 0u)
      << over_folder.error().message;
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"taken"}));
}

// Bytes a FIFO or pipe holds now, without waiting.
std::string Drain(int fd) {
  std::string got;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<std::size_t>(n));
  return got;
}

// A report path that is a link or a special file is never replaced, so no link (a planted one, or
// /dev/stdout as root) gives way to a regular file and no file a link points to is overwritten:
// standard output, a FIFO someone reads and /dev/null get the report; the rest is refused.
TEST(RunReportFile, LinksAndSpecialFilesAreWrittenThroughOrRefusedNeverReplaced) {
  TempDir dir;
  const std::string victim = dir.Write("victim.txt", "precious");
  const std::string rule =
      "; a link or special file is written to only when it is a FIFO, a terminal or /dev/null";
  int reader = -1;
  struct Case {
    std::string name;
    std::function<void(const std::string&)> plant;
    std::string refusal;  // after "cannot write the report <path>: "; empty: written through
  };
  auto link_to = [](std::string target) {
    return [target](const std::string& p) { fs::create_symlink(target, p); };
  };
  const std::vector<Case> cases = {
      {"link to a file", link_to(victim),
       "it is a symbolic link to " + victim + " (a regular file)" + rule},
      {"dangling link", link_to("gone.json"),
       "it is a symbolic link to gone.json, which does not exist" + rule},
      {"link to a folder", link_to(dir.path()),
       "it is a symbolic link to " + dir.path() + " (a folder)" + rule},
      {"FIFO no one reads", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "no one reads the FIFO"},
      {"FIFO someone reads",
       [&reader](const std::string& p) {
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         reader = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
       },
       ""},
      {"link to /dev/null", link_to("/dev/null"), ""},
      {"block device", link_to("/dev/loop0"),
       "it is a symbolic link to /dev/loop0 (a block device)" + rule},
  };
  for (const Case& c : cases) {
    if (c.name == "block device" && !fs::is_block_file("/dev/loop0")) continue;
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/report.json";
    c.plant(path);
    const auto planted = fs::symlink_status(path).type();
    const auto written = WriteReportFile(path, "{}\n");
    if (c.refusal.empty()) {
      EXPECT_TRUE(written) << written.error().message;
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().message, "cannot write the report " + path + ": " + c.refusal);
    }
    if (reader >= 0) {
      EXPECT_EQ(Drain(reader), "{}\n");
      ::close(reader);
      reader = -1;
    }
    EXPECT_EQ(fs::symlink_status(path).type(), planted) << "never replaced";
    EXPECT_EQ(ReadAll(victim), "precious");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"report.json", "victim.txt"}));
    fs::remove(path);
  }
}

// `--report /dev/stdout` is a fair wish: the report follows what was printed, on that descriptor,
// whatever standard output is (here a pipe).
TEST(RunReportFile, StandardOutputGetsTheReportAfterWhatWasPrinted) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int saved_stdout = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved_stdout, 0);
  ASSERT_EQ(::dup2(pipe_fds[1], STDOUT_FILENO), STDOUT_FILENO);
  std::cout << "printed before\n";
  const auto written = WriteReportFile("/dev/stdout", "{\"formatVersion\": 1}\n");
  std::cout.flush();
  ::dup2(saved_stdout, STDOUT_FILENO);
  ::close(saved_stdout);
  ::close(pipe_fds[1]);
  const std::string got = Drain(pipe_fds[0]);
  ::close(pipe_fds[0]);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(got, "printed before\n{\"formatVersion\": 1}\n");
  EXPECT_TRUE(fs::is_symlink("/dev/stdout")) << "the link stays a link";
}

}  // namespace
}  // namespace vantle::run_outcome
