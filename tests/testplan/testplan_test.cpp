/*
 * Covers turning a list of test cases into plan JSON and writing it to disk. Two writers are
 * compared: Save on a plan file, which creates missing directories, and WriteTestCasePlan, which
 * needs the directory to exist. The file tests run inside a temporary working directory with a
 * fixed umask, so relative paths and file modes have known results. Both writers also print a
 * message to the stream they are given.
 */
#include "testplan/testplan.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vantle::testplan {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as "", which matches none of the expected plans.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The mask removes the file type bits and keeps the permission, set-id and sticky bits. If stat
// fails, the zeroed struct makes the result 0 after the failure is recorded.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A fresh temporary folder as the working directory, with umask 022, for one test.
class TestPlanFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the change, since TearDown needs the old directory to return to.
    previous_cwd = fs::current_path();
    fs::current_path(dir);
    previous_umask = ::umask(022);
  }
  void TearDown() override {
    ::umask(previous_umask);
    // Runs before the members are destroyed, so the process has left the folder by the time
    // TempDir removes it.
    fs::current_path(previous_cwd);
  }

  vantle::testing::TempDir dir{"vantle-testplan-"};
  fs::path previous_cwd;
  mode_t previous_umask = 0;
  std::ostringstream out;
};

const api::List<api::TestCaseInfo> kTwoTests{{5, "A"}, {9, "B"}};
const std::string kTwoTestsJSON =
    R"({"version":"1.0","tests":[{"id":5,"selector":"A"},{"id":9,"selector":"B"}]})";

TEST(Encode, OneCompactLineWithHTMLCharactersEscaped) {
  EXPECT_EQ(Encode(MakePlan(kTwoTests)), kTwoTestsJSON);
  EXPECT_EQ(Encode(MakePlan({{1, "a<b>&\"c\""}})),
            R"({"version":"1.0","tests":[{"id":1,"selector":"a\u003cb\u003e\u0026\"c\""}]})");
  // No tests must give an empty array, not null.
  EXPECT_EQ(Encode(MakePlan({})), R"({"version":"1.0","tests":[]})");
}

TEST_F(TestPlanFiles, SaveCreatesMissingDirectoriesAndWritesThePlan) {
  TestPlanFile plan = NewTestPlan("a/b/.vantle", "testplan.json", kTwoTests);
  EXPECT_EQ(plan.GetFilePath(), "a/b/.vantle/testplan.json");
  // Asked for before Save, so the absolute path cannot depend on the file being there.
  auto abs = plan.AbsPath();
  ASSERT_TRUE(abs);
  EXPECT_EQ(*abs, (fs::current_path() / "a/b/.vantle/testplan.json").string());

  ASSERT_TRUE(plan.Save(out));
  EXPECT_EQ(out.str(), "Save test plan for [2] to file [" + *abs + "]\n");
  EXPECT_EQ(ReadFile(*abs), kTwoTestsJSON);
  // Save leaves the plan file itself with 0755, unlike the 0644 of the test-case writer.
  EXPECT_EQ(ModeOf(*abs), 0755);
  EXPECT_EQ(ModeOf(dir / "a/b/.vantle"), 0755);
  EXPECT_EQ(ModeOf(dir / "a"), 0755);
}

TEST_F(TestPlanFiles, EveryWriterReplacesALongerFileWhole) {
  // The plan takes 75 bytes, so a writer that did not truncate would leave 425 of these characters
  // behind it.
  const std::string longer(500, 'x');
  struct Case {
    const char* name;
    std::function<Status(const std::string&)> write;
  };
  // Save ignores the path argument because it builds the same file from "out" and "plan.json",
  // relative to the working directory.
  const Case cases[] = {
      {"Save",
       [&](const std::string&) { return NewTestPlan("out", "plan.json", kTwoTests).Save(out); }},
      {"test-case writer",
       [&](const std::string& path) { return WriteTestCasePlan(out, path, kTwoTests); }},
  };
  fs::create_directory(dir / "out");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / "out/plan.json").string();
    // The temporary stream closes at the end of the statement, so the long content is in the file
    // before the writer opens it.
    std::ofstream(path) << longer;
    ASSERT_TRUE(c.write(path));
    EXPECT_EQ(ReadFile(path), kTwoTestsJSON);
  }
}

TEST_F(TestPlanFiles, TestCaseWriterNeedsTheDirectoryAndPrintsNoNewline) {
  const std::string missing = (dir / "nowhere/plan.json").string();
  auto failed = WriteTestCasePlan(out, "nowhere/plan.json", kTwoTests);
  ASSERT_FALSE(failed);
  // The error names the absolute path although a relative one was passed.
  EXPECT_EQ(failed.error().message, "open " + missing + ": no such file or directory");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  // Drops whatever the failed call printed, so the comparison sees the text of the successful one
  // alone.
  out.str("");
  ASSERT_TRUE(WriteTestCasePlan(out, "plan.json", kTwoTests));
  EXPECT_EQ(out.str(), "Save test plan for [2] to file [" + (dir / "plan.json").string() + "]");
  EXPECT_EQ(ModeOf(dir / "plan.json"), 0644);
  EXPECT_EQ(ReadFile(dir / "plan.json"), kTwoTestsJSON);
}

TEST_F(TestPlanFiles, WriteFailuresNameTheirCause) {
  // This device can be opened but refuses each write for lack of space, which reaches the write
  // error rather than the open error.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  auto saved = NewTestPlan("/dev", "full", kTwoTests).Save(out);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message,
            "unable to write job run plan: write /dev/full: no space left on device");

  auto written = WriteTestCasePlan(out, "/dev/full", kTwoTests);
  ASSERT_FALSE(written);
  // This writer gives the general text alone, while Save adds the path and the system's reason.
  EXPECT_EQ(written.error().message, "unable to write job run plan");
}

TEST_F(TestPlanFiles, DirectoryBlockedByAFileFails) {
  std::ofstream("blocker") << "x";
  auto made = MakeTestPlanDir("blocker/sub");
  ASSERT_FALSE(made);
  // The error names "blocker", the component that stopped the walk, not the requested
  // "blocker/sub".
  EXPECT_EQ(made.error().message, "mkdir " + (dir / "blocker").string() + ": not a directory");

  EXPECT_TRUE(MakeTestPlanDir("."));  // an existing directory is fine
  EXPECT_TRUE(MakeTestPlanDir(dir.path()));
}

TEST_F(TestPlanFiles, DefaultPathIsInTheWorkingDirectory) {
  // The path follows the current working directory, which the fixture has moved, and no file has
  // to exist there.
  auto path = GetDefaultAbsFilePath();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, (fs::current_path() / ".vantle" / "testplan.json").string());
}

}  // namespace
}  // namespace vantle::testplan
