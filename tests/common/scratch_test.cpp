/*
 * Checks that a scratch folder is created under TMPDIR and disappears with its owner or on a fatal
 * signal. Each test points TMPDIR at its own temporary folder, so an empty folder afterwards means
 * that nothing was left behind. The signal tests fork, because the signal is meant to end the
 * process; the parent judges the outcome from the wait status and the files.
 */
#include "common/scratch.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vantle {
namespace {

namespace fs = std::filesystem;

// tmp_ must stay declared before tmpdir_, whose initializer reads its path; destruction runs in
// the reverse order.
class ScratchFolderTest : public ::testing::Test {
 protected:
  // The nested file makes sure that removal has to go through subfolders, not just the top level.
  static void Fill(const fs::path& dir) {
    fs::create_directories(dir / "nested" / "deeper");
    std::ofstream(dir / "a-result.json") << "{}";
    std::ofstream(dir / "nested" / "deeper" / "b-attachment.txt") << "text";
  }

  bool Empty() const { return fs::is_empty(tmp_); }

  vantle::testing::TempDir tmp_{"scratch-test-"};
  vantle::testing::ScopedEnv tmpdir_{"TMPDIR", tmp_.path().c_str()};
};

TEST_F(ScratchFolderTest, LivesInTmpdirAndIsRemovedWithItsContents) {
  {
    auto scratch = ScratchFolder::Create("unit-");
    ASSERT_TRUE(scratch) << scratch.error().message;
    EXPECT_EQ(scratch->Path().parent_path(), tmp_.path());
    EXPECT_TRUE(scratch->Path().filename().string().starts_with("unit-"));
    // Only the owner may have access: the mask drops special bits, and what remains must equal
    // 0700.
    EXPECT_EQ(fs::status(scratch->Path()).permissions() & fs::perms::all, fs::perms::owner_all);
    Fill(scratch->Path());
    // Both objects are destroyed at the closing brace, the emptied one included, and the folder
    // must be gone after that.
    ScratchFolder moved(std::move(*scratch));
    EXPECT_FALSE(Empty());
  }
  EXPECT_TRUE(Empty());
}

TEST_F(ScratchFolderTest, FailsWithTheFolderWhenTmpdirIsMissing) {
  ::setenv("TMPDIR", "/no/such/folder", 1);
  auto scratch = ScratchFolder::Create("unit-");
  ASSERT_FALSE(scratch);
  EXPECT_NE(scratch.error().message.find("/no/such/folder"), std::string::npos);
}

// A signal that ends the process removes the folder first, and still ends the process by that
// signal.
TEST_F(ScratchFolderTest, ASignalRemovesTheFolderBeforeEndingTheProcess) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto scratch = ScratchFolder::Create("signal-");
      // Status 3 marks a failed setup. _exit runs no destructors, so in this child only the signal
      // handling can remove the folder.
      if (!scratch) ::_exit(3);
      Fill(scratch->Path());
      scratch->RemoveOnSignal();
      ::raise(sig);
      ::_exit(4);  // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Being ended by the signal differs from a handler that calls exit: a shell or parent process
    // sees the difference in this status.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(Empty());
  }
}

// A signal the process was started to ignore (a background job, nohup) neither ends it nor takes
// the files of the run that goes on.
TEST_F(ScratchFolderTest, AnIgnoredSignalLeavesTheFolderAlone) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGINT, SIG_IGN);
    auto scratch = ScratchFolder::Create("ignored-");
    if (!scratch) ::_exit(3);
    Fill(scratch->Path());
    // SIGINT is already ignored at this point, and registering must not replace that. The child
    // then reports 0 if its file survived the signal and 5 if not.
    scratch->RemoveOnSignal();
    ::raise(SIGINT);
    ::_exit(fs::exists(scratch->Path() / "a-result.json") ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the ignored signal removed the files";
}

}  // namespace
}  // namespace vantle
