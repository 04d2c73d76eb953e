/*
 * Checks how test plans reach a real disk: the JSON text, the path and mode of the file, the
 * progress line and the exact error messages. Two writers are held side by side, Save on a plan
 * from NewTestPlan and WriteTestCasePlan, because they differ on missing folders, links, FIFOs and
 * the closing newline. The fixture makes a temporary folder the working directory, so relative
 * paths land there and are compared with absolute ones. Umask and working directory belong to the
 * whole process, so the fixture puts both back after a test.
 */
#include "testplan/testplan.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/no_file_growth.hpp"
#include "support/temp_dir.hpp"

namespace vantle::testplan {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so comparing with a non-empty plan also
// proves that the file exists.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Keeps the permission, setuid, setgid and sticky bits and drops the file type, so the result
// compares directly with 0755 or 0644. When stat fails, the zeroed struct gives 0 beside the
// recorded failure.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A fresh temporary folder as the working directory, with umask 022, for one test.
class TestPlanFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_cwd = fs::current_path();
    fs::current_path(dir);
    // umask hands back the mask it replaces. With 022 set, a file created with 0666 ends up as
    // 0644, so the mode checks do not depend on the shell that runs the tests.
    previous_umask = ::umask(022);
  }
  void TearDown() override {
    ::umask(previous_umask);
    // The process must leave the folder before the destructor of `dir` removes it, which happens
    // after TearDown.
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
  EXPECT_EQ(Encode(MakePlan({})), R"({"version":"1.0","tests":[]})");
}

// Three folder levels are missing at first. Under umask 022 the new folders and the plan itself
// have mode 0755, unlike the 0644 file of WriteTestCasePlan.
TEST_F(TestPlanFiles, SaveCreatesMissingDirectoriesAndWritesThePlan) {
  TestPlanFile plan = NewTestPlan("a/b/.vantle", "testplan.json", kTwoTests);
  EXPECT_EQ(plan.GetFilePath(), "a/b/.vantle/testplan.json");
  auto abs = plan.AbsPath();
  ASSERT_TRUE(abs);
  EXPECT_EQ(*abs, (fs::current_path() / "a/b/.vantle/testplan.json").string());

  ASSERT_TRUE(plan.Save(out));
  EXPECT_EQ(out.str(), "Save test plan for [2] to file [" + *abs + "]\n");
  EXPECT_EQ(ReadFile(*abs), kTwoTestsJSON);
  EXPECT_EQ(ModeOf(*abs), 0755);
  EXPECT_EQ(ModeOf(dir / "a/b/.vantle"), 0755);
  EXPECT_EQ(ModeOf(dir / "a"), 0755);
}

TEST_F(TestPlanFiles, EveryWriterReplacesALongerFileWhole) {
  // The plan is 75 characters long, so a writer that overwrote in place without truncating would
  // leave 425 x's behind it.
  const std::string longer(500, 'x');
  struct Case {
    const char* name;
    std::function<Status(const std::string&)> write;
  };
  // Save takes folder and name apart and ignores the path argument; "out" resolves against the
  // working directory to the same file.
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
    // The unnamed stream closes at the end of the statement, so the long content is on disk before
    // the writer runs.
    std::ofstream(path) << longer;
    ASSERT_TRUE(c.write(path));
    EXPECT_EQ(ReadFile(path), kTwoTestsJSON);
  }
}

// A relative path is reported in its absolute form. The missing folder is not created, in contrast
// to Save.
TEST_F(TestPlanFiles, TestCaseWriterNeedsTheDirectoryAndPrintsNoNewline) {
  const std::string missing = (dir / "nowhere/plan.json").string();
  auto failed = WriteTestCasePlan(out, "nowhere/plan.json", kTwoTests);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "open " + missing + ": no such file or directory");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  // Drops whatever the failed call printed, so the next comparison sees the output of the
  // successful call alone.
  out.str("");
  ASSERT_TRUE(WriteTestCasePlan(out, "plan.json", kTwoTests));
  EXPECT_EQ(out.str(), "Save test plan for [2] to file [" + (dir / "plan.json").string() + "]");
  EXPECT_EQ(ModeOf(dir / "plan.json"), 0644);
  EXPECT_EQ(ReadFile(dir / "plan.json"), kTwoTestsJSON);
}

TEST_F(TestPlanFiles, WriteFailuresNameTheirCause) {
  fs::create_directory(dir / "out");
  const std::string path = (dir / "out/plan.json").string();
  // Declared outside the block so that the results can be checked after `full_disk` is gone.
  Status saved, written;
  {
    vantle::testing::NoFileGrowth full_disk;
    saved = NewTestPlan("out", "plan.json", kTwoTests).Save(out);
    written = WriteTestCasePlan(out, path, kTwoTests);
  }
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message,
            "unable to write job run plan: write " + path + ": file too large");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "unable to write job run plan");
  // Zero entries means that neither a partial plan.json nor a helper file stays after the two
  // failed writes.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 0)
      << "no temporary file left";
}

// What stands at the plan's name may have been planted (a committed link, a FIFO). The plan of
// `watch` replaces a link and refuses special files; a named output file is written through to a
// FIFO someone reads or /dev/null, else refused. Neither follows a link to a file or blocks.
TEST_F(TestPlanFiles, PlantedLinksAndFifosAreNeverFollowedOrWaitedFor) {
  const std::string victim = dir.Write("victim.txt", "precious");
  const std::string rule =
      "; a link or special file is written to only when it is a FIFO, a terminal or /dev/null";
  // Set by the FIFO planter and read, closed and reset by the loop; -1 means that no one reads.
  int reader = -1;  // the read end of a FIFO someone reads
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> plant;
    std::string save_refusal;    // after "cannot write the test plan <path>: "; empty: replaced
    std::string output_refusal;  // empty: written (replaced or through)
  };
  // The target is captured by value because the returned function outlives this call. A relative
  // target such as gone.json is resolved from the link's own folder.
  auto link_to = [](std::string target) {
    return [target](const fs::path& p) { fs::create_symlink(target, p); };
  };
  auto fifo = [&reader](bool read) {
    return [&reader, read](const fs::path& p) {
      ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
      // Without O_NONBLOCK, opening the read end would wait for a writer that comes only later in
      // this same thread.
      if (read) reader = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
    };
  };
  const std::vector<Case> cases = {
      {"link to a file", link_to(victim), "",
       "it is a symbolic link to " + victim + " (a regular file)" + rule},
      {"dangling link", link_to("gone.json"), "",
       "it is a symbolic link to gone.json, which does not exist" + rule},
      {"FIFO no one reads", fifo(false), "it is a FIFO; only a regular file or a link is replaced",
       "no one reads the FIFO"},
      {"FIFO someone reads", fifo(true), "it is a FIFO; only a regular file or a link is replaced",
       ""},
      {"link to /dev/null", link_to("/dev/null"), "", ""},
  };
  fs::create_directory(dir / "out");
  for (const Case& c : cases) {
    // Each case is planted anew for both writers, as the first may have replaced what stood there.
    for (bool save : {true, false}) {
      SCOPED_TRACE(c.name + (save ? " (watch)" : " (output file)"));
      const fs::path path = dir / "out/plan.json";
      c.plant(path);
      // symlink_status looks at the link itself, so a replaced link shows up as a change of type
      // even when its target is a regular file.
      const auto planted = fs::symlink_status(path).type();
      auto written = save ? NewTestPlan("out", "plan.json", kTwoTests).Save(out)
                          : WriteTestCasePlan(out, path.string(), kTwoTests);
      const std::string& refusal = save ? c.save_refusal : c.output_refusal;
      if (!refusal.empty()) {
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message,
                  "cannot write the test plan " + path.string() + ": " + refusal);
        EXPECT_EQ(fs::symlink_status(path).type(), planted) << "left as it was";
      } else if (save) {
        ASSERT_TRUE(written) << written.error().message;
        EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::regular) << "the link replaced";
        EXPECT_EQ(ReadFile(path), kTwoTestsJSON);
      } else {
        ASSERT_TRUE(written) << written.error().message;
        EXPECT_EQ(fs::symlink_status(path).type(), planted) << "written through, not replaced";
      }
      if (reader >= 0) {
        char got[256] = {};
        const ssize_t n = ::read(reader, got, sizeof got);
        // A refused Save must leave the pipe empty, while the named output must deliver the full
        // 75 characters, well within the buffer. A read error, -1, counts as no data.
        EXPECT_EQ(std::string(got, n > 0 ? n : 0), save ? "" : kTwoTestsJSON);
        ::close(reader);
        // Otherwise the next case without a reader would read from a closed descriptor.
        reader = -1;
      }
      EXPECT_EQ(ReadFile(victim), "precious");
      EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1)
          << "nothing but the plan's own name";
      // Removes the link or FIFO and not a link's target; symlink and mkfifo both fail on a name
      // that exists.
      fs::remove(path);
    }
  }
}

// The error names the component that stands in the way, "blocker", rather than the requested
// "blocker/sub".
TEST_F(TestPlanFiles, DirectoryBlockedByAFileFails) {
  std::ofstream("blocker") << "x";
  auto made = MakeTestPlanDir("blocker/sub");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, "mkdir " + (dir / "blocker").string() + ": not a directory");

  EXPECT_TRUE(MakeTestPlanDir("."));  // an existing directory is fine
  EXPECT_TRUE(MakeTestPlanDir(dir.path()));
}

TEST_F(TestPlanFiles, DefaultPathIsInTheWorkingDirectory) {
  auto path = GetDefaultAbsFilePath();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, (fs::current_path() / ".vantle" / "testplan.json").string());
}

}  // namespace
}  // namespace vantle::testplan
