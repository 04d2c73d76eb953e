/*
 * Checks that a report file is replaced in one step: the text goes to a temporary file that is
 * then renamed over the target. The tests look at the target's inode, its mode and the names left
 * in the folder, so a rewrite in place or a leftover file would show. Failures must name the path
 * and leave the folder as it was.
 */
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace vantle::run_outcome
