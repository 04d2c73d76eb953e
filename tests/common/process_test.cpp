#include "common/process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(RandString, LettersOnlyAndVaried) {
  const std::string s = RandString(64);
  ASSERT_EQ(s.size(), 64u);
  for (char c : s) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) << c;
  std::set<std::string> seen;
  // Twenty draws of eight letters should nearly always differ; asking for more than 15 distinct
  // ones leaves room for chance.
  for (int i = 0; i < 20; i++) seen.insert(RandString(8));
  EXPECT_GT(seen.size(), 15u);
  EXPECT_EQ(RandString(0), "");
}

// Reads until end of file and closes fd, so the caller must not use it again. On a pipe the end
// comes only when every copy of the write end is closed, including the parent's.
std::string ReadAll(int fd) {
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof(buf))) > 0;) text.append(buf, n);
  ::close(fd);
  return text;
}

int WaitStatus(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Each stream goes to its pipe, arguments arrive one by one, the given environment is the child's
// whole environment, and the child starts with SIGPIPE at its default action even when we ignore
// it.
TEST(StartPiped, ChildStreamsArgumentsEnvironmentAndSignals) {
  // An ignored signal stays ignored across exec, so the child sees the default action only if
  // StartPiped restores it.
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> env = {"ONLY=this"};
  // After -c and its script, "sh" becomes $0 and "a b" becomes $1. HOME is missing from the given
  // environment, so the shell prints "unset" for it.
  auto child = StartPiped("/bin/sh",
                          {"-c",
                           "printf '%s|' \"$1\" \"$ONLY\" \"${HOME-unset}\"; echo oops >&2; "
                           "grep SigIgn /proc/self/status >&2",
                           "sh", "a b"},
                          &env, true);
  std::signal(SIGPIPE, previous);
  ASSERT_TRUE(child);
  // Reading Out to its end first cannot stall the child, because the little it writes to Err fits
  // in that pipe.
  EXPECT_EQ(ReadAll(child->Out), "a b|this|unset|");
  const std::string err = ReadAll(child->Err);
  EXPECT_EQ(err.substr(0, 5), "oops\n");
  // SigIgn is a hexadecimal mask in which signal n has bit n - 1; for SIGPIPE, 13 on Linux, that
  // is 0x1000.
  const unsigned long ignored = std::stoul(err.substr(err.find(':') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1UL << (SIGPIPE - 1)), 0UL) << err;
  EXPECT_EQ(WEXITSTATUS(WaitStatus(child->Pid)), 0);
}

// Without its own pipe the child's standard error is ours; without an environment it has ours.
TEST(StartPiped, SharedStandardErrorAndInheritedEnvironment) {
  ::setenv("VANTLE_START_PIPED_PROBE", "inherited", 1);
  auto child = StartPiped("sh", {"-c", "echo $VANTLE_START_PIPED_PROBE"}, nullptr, false);
  ::unsetenv("VANTLE_START_PIPED_PROBE");
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Err, -1);
  EXPECT_EQ(ReadAll(child->Out), "inherited\n");
  EXPECT_EQ(WEXITSTATUS(WaitStatus(child->Pid)), 0);
}

TEST(StartPiped, ProgramThatCannotStartLeavesNothingOpen) {
  // dup returns the lowest free descriptor, so getting the same number after the failed starts
  // shows that no lower one was leaked.
  const int next_fd_before = ::dup(0);
  ::close(next_fd_before);
  struct Case {
    std::string program;
    int want_errno;
  } cases[] = {
      {"vantle-no-such-program", ENOENT},
      {"/no/such/program", ENOENT},
      {"/", EACCES},
  };
  for (const auto& c : cases) {
    auto child = StartPiped(c.program, {}, nullptr, true);
    ASSERT_FALSE(child) << c.program;
    EXPECT_EQ(child.error().Step, SpawnStep::Start) << c.program;
    EXPECT_EQ(child.error().Errno, c.want_errno) << c.program;
  }
  const int next_fd_after = ::dup(0);
  ::close(next_fd_after);
  EXPECT_EQ(next_fd_after, next_fd_before) << "a pipe end was left open";
}

}  // namespace
}  // namespace vantle
