// The test command of `watch`: line relays, starting the child without a shell, its exit status
// and its environment.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/watch/child.hpp"
#include "commands/watch/watch.hpp"
#include "logger/logger.hpp"
#include "support/eventually.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vantle::commands::watch {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using vantle::testing::Eventually;
using vantle::testing::ScopedEnv;
using vantle::testing::TempDir;

// Feeds `input` through a pipe (from a writer thread, so large inputs do not block) into
// ScanLines.
struct Scanned {
  std::vector<std::string> lines;
  Status status;
};
// Returns the lines delivered before the scan ended, together with its status, so a failed scan
// can still be checked for what came first.
Scanned Scan(const std::string& input, std::size_t max_line) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // The descriptor is copied, but the input is captured by reference; that holds because the
  // thread is joined before this function returns.
  std::thread writer([fd = fds[1], &input] {
    std::size_t off = 0;
    while (off < input.size()) {
      // A pipe may take only part of the data, so the loop goes on from the offset reached.
      // Closing the write end afterwards is what gives the scanner its end of input.
      ssize_t n = ::write(fd, input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  Scanned out;
  // Each view is copied into a string at once, so the result does not depend on how long the
  // scanner keeps its buffer.
  out.status = ScanLines(fds[0], max_line, [&](std::string_view l) { out.lines.emplace_back(l); });
  // Drain what a failed scan left so the writer can finish.
  char buf[4096];
  while (::read(fds[0], buf, sizeof(buf)) > 0) {
  }
  ::close(fds[0]);
  writer.join();
  return out;
}

TEST(ScanLines, SplitsLinesAndDropsTheCarriageReturnBeforeTheFeed) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"plain", "a\nb\n", {"a", "b"}},
      {"crlf", "a\r\nb\r\n", {"a", "b"}},
      {"last line without feed", "a\nlast", {"a", "last"}},
      {"last line with a lone carriage return", "a\nlast\r", {"a", "last"}},
      {"only one carriage return dropped", "a\r\r\n", {"a\r"}},
      {"carriage return inside a line stays", "a\rb\n", {"a\rb"}},
      {"empty lines", "\n\n", {"", ""}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    Scanned s = Scan(c.input, 1024);
    EXPECT_TRUE(s.status) << c.name;
    EXPECT_THAT(s.lines, ElementsAreArray(c.want)) << c.name;
  }
}

TEST(ScanLines, LinesLongerThanTheReadChunkArriveWhole) {
  // Three chunks and 17 bytes more, so the line spans several reads and does not end on a chunk
  // boundary. It is sent twice, the second time as a last line without a feed.
  const std::string big(3 * kInitialReadBuffer + 17, 'x');
  Scanned s = Scan("a\n" + big + "\nb\n" + big, kDefaultMaxLineSize);
  ASSERT_TRUE(s.status) << s.status.error().message;
  EXPECT_THAT(s.lines, ElementsAre("a", big, "b", big));
}

TEST(ScanLines, ALineOverTheLimitStopsTheScanAfterTheLinesBeforeIt) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"with feed", "abcd\nabcde\nz\n", {"abcd"}},
      {"last line", "abcd\nabcde", {"abcd"}},
      {"no feed for longer than a chunk", std::string(2 * kInitialReadBuffer, 'y'), {}},
  };
  for (const Case& c : cases) {
    // With a limit of 4, "abcd" just fits and "abcde" is one byte too long. The "z" after it is
    // never delivered, as the scan does not resume at the next line.
    Scanned s = Scan(c.input, 4);
    ASSERT_FALSE(s.status) << c.name;
    EXPECT_EQ(s.status.error().message, kTokenTooLong) << c.name;
    EXPECT_THAT(s.lines, ElementsAreArray(c.want)) << c.name;
  }
}

TEST(MaxLineSize, ZeroMeansTheDefault) {
  EXPECT_EQ(MaxLineSize(0), kDefaultMaxLineSize);
  EXPECT_EQ(MaxLineSize(10), 10u);
}

// Collects relayed lines; shared, so a relay that outlives a test never touches freed memory.
struct Sink {
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<std::string> failures;
  // Returns a copy made under the lock, so a test can look at the lines while a relay thread is
  // still adding more.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu);
    return lines;
  }
};
// Builds the pair of callbacks for one stream: the first stores a line, the second the message of
// a scan that failed. Each lambda owns a share of the sink.
LineRelay RelayTo(const std::shared_ptr<Sink>& sink) {
  return LineRelay{[sink](std::string_view l) {
                     std::lock_guard<std::mutex> lock(sink->mu);
                     sink->lines.emplace_back(l);
                   },
                   [sink](const Error& e) {
                     std::lock_guard<std::mutex> lock(sink->mu);
                     sink->failures.push_back(e.message);
                   }};
}

// The complete environment handed to the test children. PATH lets bare program names be found, and
// GREETING shows whether a variable was expanded.
std::vector<std::string> BaseEnv() {
  return {"PATH=/usr/bin:/bin", "GREETING=hello there"};
}

TEST(RunChild, ExitStatusAndBothStreamsRelayed) {
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    int want_status;
    std::vector<std::string> want_out;
    std::vector<std::string> want_err;
  };
  // A normal exit gives the child's own status, death by a signal gives 128 plus its number (137
  // for signal 9), and a program that cannot be started gives 1. In the printf case the format is
  // reused for each argument, so every argument prints on its own line and stays unexpanded.
  const Case cases[] = {
      {"success", "sh", {"-c", "echo out; echo err >&2"}, 0, {"out"}, {"err"}},
      {"exit status", "sh", {"-c", "echo out; exit 3"}, 3, {"out"}, {}},
      {"killed by a signal", "sh", {"-c", "kill -KILL $$"}, 128 + 9, {}, {}},
      {"arguments one by one, no shell",
       "printf",
       {"[%s]\\n", "a b", "$GREETING", "*", "; exit 9"},
       0,
       {"[a b]", "[$GREETING]", "[*]", "[; exit 9]"},
       {}},
      {"the environment given", "sh", {"-c", "echo \"$GREETING\""}, 0, {"hello there"}, {}},
      {"last line without a feed, before the return", "printf", {"tail"}, 0, {"tail"}, {}},
      {"program not found", "no-such-program-4f1c", {}, 1, {}, {}},
      {"a command line as one program name", "echo hello", {}, 1, {}, {}},
      {"absolute path", "/bin/sh", {"-c", "exit 0"}, 0, {}, {}},
  };
  for (const Case& c : cases) {
    auto out = std::make_shared<Sink>();
    auto err = std::make_shared<Sink>();
    ChildCommand cmd{c.program, c.args, BaseEnv()};
    EXPECT_EQ(RunChild(cmd, 1024, RelayTo(out), RelayTo(err)), c.want_status) << c.name;
    // Read straight after the return without waiting, so the relays must have delivered the
    // child's lines by then.
    EXPECT_THAT(out->Lines(), ElementsAreArray(c.want_out)) << c.name;
    EXPECT_THAT(err->Lines(), ElementsAreArray(c.want_err)) << c.name;
  }
}

TEST(RunChild, ATooLongLineEndsOneRelayWithoutHarmingTheChild) {
  auto out = std::make_shared<Sink>();
  auto err = std::make_shared<Sink>();
  // Far more than a pipe holds follows the long line: the child must neither block nor die.
  ChildCommand cmd{"sh",
                   {"-c",
                    "echo before; head -c 300000 /dev/zero | tr '\\0' x; echo; "
                    "seq 1 100000; echo done >&2; exit 4"},
                   BaseEnv()};
  // The seq output alone is 588895 bytes. Status 4 shows that the shell reached its last command,
  // so the output was still read after the relay had given up at the 1000-byte limit.
  EXPECT_EQ(RunChild(cmd, 1000, RelayTo(out), RelayTo(err)), 4);
  EXPECT_THAT(out->Lines(), ElementsAre("before"));
  EXPECT_THAT(out->failures, ElementsAre(std::string(kTokenTooLong)));
  // The other stream has its own relay and is not affected by the failure on standard output.
  EXPECT_THAT(err->Lines(), ElementsAre("done"));
  EXPECT_THAT(err->failures, IsEmpty());
}

TEST(RunChild, ABackgroundProcessHoldingThePipesDoesNotHoldTheCaller) {
  auto out = std::make_shared<Sink>();
  // The background sleep inherits the pipe's write end, so end of input would not come for 30
  // seconds, long after the shell itself has exited.
  ChildCommand cmd{"sh", {"-c", "sleep 30 & echo started"}, BaseEnv()};
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(RunChild(cmd, 1024, RelayTo(out), RelayTo(std::make_shared<Sink>())), 0);
  // The bound lies well under the 30 seconds of the sleep but leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
  EXPECT_THAT(out->Lines(), ElementsAre("started"));
}

// Threads of this process now.
std::size_t ThreadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// A background process that keeps the pipes open past the grace period: the relays are told to
// stop and are joined before RunChild returns, so none outlives it (once the caller has moved on,
// a relay left running could log during the process's static destruction).
TEST(RunChild, TheRelaysAreJoinedBeforeItReturns) {
  const TempDir dir("vantle-watch-relays-");
  const std::string pid_file = (dir / "background.pid").string();
  auto out = std::make_shared<Sink>();
  auto err = std::make_shared<Sink>();
  ChildCommand cmd{"sh",
                   {"-c", "sleep 30 & echo $! >" + pid_file + "; echo started; echo warned >&2"},
                   BaseEnv()};
  const std::size_t threads_before = ThreadCount();
  EXPECT_EQ(RunChild(cmd, 1024, RelayTo(out), RelayTo(err)), 0);
  EXPECT_EQ(ThreadCount(), threads_before) << "a relay outlives RunChild";
  EXPECT_THAT(out->Lines(), ElementsAre("started"));
  EXPECT_THAT(err->Lines(), ElementsAre("warned"));
  pid_t background = 0;
  std::ifstream(pid_file) >> background;
  if (background > 0) ::kill(background, SIGKILL);
}

// Captures the log while it lives.
class CapturedLog {
 public:
  // The log output is one setting for the whole process, so only one capture should live at a
  // time; the destructor takes the pointer back before the text is destroyed.
  CapturedLog() { logger::SetOutput(&text_); }
  ~CapturedLog() { logger::SetOutput(nullptr); }
  std::string Text() const { return text_.str(); }

 private:
  std::ostringstream text_;
};

TEST(RunChild, AProgramThatCannotStartIsNamedInAnErrorLine) {
  const TempDir dir("vantle-watch-child-");
  const auto not_executable = dir / "plain.txt";
  std::ofstream(not_executable) << "echo never\n";
  struct Case {
    std::string program;
    std::string want;
    std::string start_error;  // what the run report is told
  };
  const Case cases[] = {
      {"no-such-program-4f1c",
       "[ERROR] cannot start the test command \"no-such-program-4f1c\": command not found in PATH",
       "cannot run no-such-program-4f1c: No such file or directory"},
      {"/no/such/cmd", "[ERROR] cannot start the test command \"/no/such/cmd\": no such file",
       "cannot run /no/such/cmd: No such file or directory"},
      {not_executable.string(),
       "[ERROR] cannot start the test command \"" + not_executable.string() +
           "\": permission denied",
       "cannot run " + not_executable.string() + ": Permission denied"},
  };
  for (const Case& c : cases) {
    CapturedLog log;
    ChildCommand cmd{c.program, {}, BaseEnv()};
    std::string start_error;
    EXPECT_EQ(RunChild(cmd, 1024, {}, {}, {}, &start_error), 1) << c.program;
    EXPECT_THAT(log.Text(), HasSubstr(c.want)) << c.program;
    EXPECT_EQ(start_error, c.start_error);
  }
  // A child that starts leaves it empty.
  std::string start_error;
  EXPECT_EQ(RunChild(ChildCommand{"true", {}, BaseEnv()}, 1024, {}, {}, {}, &start_error), 0);
  EXPECT_EQ(start_error, "");
}

// How long after a first signal a second one kills the child (the escalation in child.cpp).
constexpr auto kKillWindow = std::chrono::seconds(1);

// Runs a child that ignores SIGINT and SIGTERM on its own thread; signals sent to this process
// reach it through the forwarding.
class StubbornChild {
 public:
  StubbornChild() {
    ChildCommand cmd{"sh",
                     // Ends on its own after about ten seconds, so a failing test cannot hang.
                     {"-c",
                      "trap 'echo got a signal' INT TERM; echo ready; "
                      "i=0; while [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done"},
                     BaseEnv()};
    runner_ = std::thread([this, cmd] {
      status_ = RunChild(cmd, 1024, RelayTo(out_), RelayTo(std::make_shared<Sink>()));
      done_ = true;
    });
    // "ready" comes once the shell has set its trap.
    Eventually([this] { return Ready(); });
  }
  ~StubbornChild() {
    if (runner_.joinable()) runner_.join();
  }
  bool Ready() { return !out_->Lines().empty(); }
  bool Done() const { return done_; }
  int Status() {
    runner_.join();
    return status_;
  }
  // Waits, with a generous bound, for the child to end.
  bool Ends() {
    return Eventually([this] { return done_.load(); });
  }
  std::size_t SignalsSeen() {
    std::size_t n = 0;
    for (const auto& l : out_->Lines()) n += l == "got a signal";
    return n;
  }

 private:
  std::shared_ptr<Sink> out_ = std::make_shared<Sink>();
  // Started in the constructor's body, when the members declared below it are already initialised.
  std::thread runner_;
  std::atomic<bool> done_{false};
  int status_ = -1;
};

TEST(RunChild, ASecondSignalASecondLaterKillsAChildThatIgnoresTheFirst) {
  StubbornChild child;
  ASSERT_TRUE(child.Ready());
  CapturedLog log;
  // A burst counts as one: both signals are passed on and the child lives on.
  ::kill(::getpid(), SIGTERM);
  ::kill(::getpid(), SIGINT);
  ASSERT_TRUE(Eventually([&] { return child.SignalsSeen() == 2; }));
  // The child has seen both, so they were handled before now: once the kill window has passed
  // from now, the next signal comes later than that after the first, however slow the machine.
  // (Here time passing is what is tested, not a guess at how long something takes.)
  std::this_thread::sleep_for(kKillWindow + std::chrono::milliseconds(200));
  EXPECT_FALSE(child.Done()) << "the burst ended the child";
  ::kill(::getpid(), SIGTERM);
  ASSERT_TRUE(child.Ends()) << "the child was not killed";
  EXPECT_EQ(child.Status(), 128 + SIGKILL);
  EXPECT_THAT(log.Text(), HasSubstr("killed it (SIGKILL)"));
}

// Each termination signal reaches the tests, which decide: here they stop with a status of their
// own, and the caller goes on.
TEST(RunChild, AChildThatStopsOnTheFirstSignalGivesItsOwnStatus) {
  for (const auto& [sig, name] : {std::pair{SIGTERM, "TERM"}, std::pair{SIGINT, "INT"},
                                  std::pair{SIGHUP, "HUP"}, std::pair{SIGQUIT, "QUIT"}}) {
    SCOPED_TRACE(name);
    // As from a terminal, whatever the test runner was started with.
    ::signal(sig, SIG_DFL);
    auto out = std::make_shared<Sink>();
    int status = -1;
    std::thread runner([&, name = std::string(name)] {
      ChildCommand cmd{"sh",
                       {"-c", "trap 'echo stopping; exit 7' " + name +
                                  "; echo ready; "
                                  "i=0; while [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done"},
                       BaseEnv()};
      status = RunChild(cmd, 1024, RelayTo(out), RelayTo(std::make_shared<Sink>()));
    });
    // "ready" comes once the shell has set its trap.
    const bool ready = Eventually([&] { return !out->Lines().empty(); });
    ::kill(::getpid(), sig);
    runner.join();
    ASSERT_TRUE(ready);
    EXPECT_EQ(status, 7);
    EXPECT_THAT(out->Lines(), ElementsAre("ready", "stopping"));
  }
}

// Returns every entry for the name, so a variable present twice is noticed. Including the equals
// sign in the prefix keeps out longer names that merely begin the same way.
std::vector<std::string> EntriesOf(const std::vector<std::string>& env, const std::string& name) {
  std::vector<std::string> found;
  for (const auto& e : env) {
    if (e.rfind(name + "=", 0) == 0) found.push_back(e);
  }
  return found;
}

TEST(PrepareCommand, ProgramArgumentsAndTheTestPlanPath) {
  // Computed from the current folder in the same way for the unset and the empty case, which are
  // expected to give the same default.
  const std::string default_path =
      (std::filesystem::current_path() / ".vantle" / "testplan.json").string();
  struct Case {
    const char* name;
    const char* plan_path;  // nullptr: not set
    std::string want;
  };
  const Case cases[] = {
      {"not set", nullptr, "VANTLE_TESTPLAN_PATH=" + default_path},
      {"empty", "", "VANTLE_TESTPLAN_PATH=" + default_path},
      {"set by the caller", "/plans/mine.json", "VANTLE_TESTPLAN_PATH=/plans/mine.json"},
  };
  // An unrelated variable, to show that the child's environment is built from that of the process
  // and not only from the plan path.
  ScopedEnv other("WATCH_TEST_MARKER", "kept");
  for (const Case& c : cases) {
    ScopedEnv plan("VANTLE_TESTPLAN_PATH", c.plan_path);
    auto cmd = PrepareCommand({"mvn", "-q", "clean test"});
    ASSERT_TRUE(cmd) << c.name;
    EXPECT_EQ(cmd->Program, "mvn");
    // "clean test" stays a single argument with its blank; nothing splits it again.
    EXPECT_THAT(cmd->Args, ElementsAre("-q", "clean test"));
    // Exactly one entry is expected, so a value set by the caller is neither doubled nor followed
    // by the default.
    EXPECT_THAT(EntriesOf(cmd->Env, "VANTLE_TESTPLAN_PATH"), ElementsAre(c.want)) << c.name;
    EXPECT_THAT(EntriesOf(cmd->Env, "WATCH_TEST_MARKER"), ElementsAre("WATCH_TEST_MARKER=kept"));
    // The program's own environment is left as it was.
    const char* own = std::getenv("VANTLE_TESTPLAN_PATH");
    // Building a string from a null pointer is undefined, so an unset variable is compared through
    // a marker text. This keeps it apart from the empty case.
    EXPECT_EQ(own ? std::string(own) : std::string("<unset>"),
              c.plan_path ? std::string(c.plan_path) : std::string("<unset>"))
        << c.name;
  }
}

}  // namespace
}  // namespace vantle::commands::watch
