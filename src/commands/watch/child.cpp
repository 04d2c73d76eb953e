#include "commands/watch/child.hpp"

#include <errno.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "common/process.hpp"
#include "common/system_error.hpp"
#include "common/text.hpp"
#include "concurrency/wait_group.hpp"
#include "logger/logger.hpp"

namespace vantle::commands::watch {
namespace {

// How long the relays may go on after the child has exited before the caller moves on: only a
// background process that inherited the pipes keeps them open that long.
constexpr auto kRelayGrace = std::chrono::seconds(2);
constexpr int kStartFailed = 1;
constexpr int kSignalBase = 128;
constexpr int kForwarded[] = {SIGINT, SIGTERM};

// A second signal this long after the first kills a child that did not stop on the first; a
// burst (the terminal's SIGINT together with a runner's SIGTERM) is passed on, not escalated.
constexpr std::int64_t kKillAfterNanos = 1'000'000'000;

// The running child, for the signal handler; 0 while there is none.
std::atomic<pid_t> g_child{0};
// A signal that arrived before the child's process id was known.
std::atomic<int> g_pending{0};
// Monotonic time of the first signal received while the child runs; 0 before it.
std::atomic<std::int64_t> g_first_signal{0};
// The child was sent SIGKILL.
std::atomic<bool> g_killed{false};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<std::int64_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

// clock_gettime is async-signal-safe.
std::int64_t MonotonicNanos() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Sends `sig` to the child, or keeps it for the child that is about to be known.
void SendToChild(int sig) {
  g_pending.store(sig);
  const pid_t child = g_child.load();
  // Started() may have taken the pending signal already; whoever exchanges it sends it.
  if (child > 0 && g_pending.exchange(0) != 0) ::kill(child, sig);
}

extern "C" void ForwardSignal(int sig) {
  const int saved_errno = errno;
  const std::int64_t now = MonotonicNanos();
  std::int64_t first = 0;
  if (g_first_signal.compare_exchange_strong(first, now) || now - first < kKillAfterNanos) {
    SendToChild(sig);
  } else {
    // The child had its chance to stop: a child that ignores SIGTERM must not hold the run.
    g_killed.store(true);
    SendToChild(SIGKILL);
  }
  errno = saved_errno;
}

// Passes SIGINT and SIGTERM on to the child while it lives, then restores the previous handlers.
// A second one at least kKillAfterNanos after the first kills the child instead.
class SignalForwarding {
 public:
  SignalForwarding() {
    g_child.store(0);
    g_pending.store(0);
    g_first_signal.store(0);
    g_killed.store(false);
    struct sigaction action {};
    action.sa_handler = ForwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kForwarded); i++) {
      ::sigaction(kForwarded[i], &action, &previous_[i]);
    }
  }
  ~SignalForwarding() {
    for (std::size_t i = 0; i < std::size(kForwarded); i++) {
      ::sigaction(kForwarded[i], &previous_[i], nullptr);
    }
    g_child.store(0);
  }
  SignalForwarding(const SignalForwarding&) = delete;
  SignalForwarding& operator=(const SignalForwarding&) = delete;

  void Started(pid_t child) {
    g_child.store(child);
    if (int sig = g_pending.exchange(0); sig != 0) ::kill(child, sig);
  }
  // The child has exited but is not reaped yet: from now on no signal may reach its process id,
  // which the system may give to another process once it is reaped.
  void Exited() { g_child.store(0); }
  bool Killed() const { return g_killed.load(); }

 private:
  struct sigaction previous_[std::size(kForwarded)]{};
};

// Reads and drops whatever is left, so the child is not blocked or killed by a stalled reader.
void Drain(int fd) {
  char buf[kInitialReadBuffer];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

void StartRelay(int fd, std::size_t max_line, LineRelay relay,
                std::shared_ptr<concurrency::WaitGroup> running) {
  running->Add();
  std::thread([fd, max_line, relay = std::move(relay), running]() mutable {
    auto scanned = ScanLines(fd, max_line, [&](std::string_view line) {
      if (relay.Line) relay.Line(line);
    });
    if (!scanned) {
      if (relay.Failed) relay.Failed(scanned.error());
      Drain(fd);
    }
    ::close(fd);
    running->Done();
  }).detach();
}

// Why the program could not be started, in words that point at the fix.
std::string StartFailure(const std::string& program, int err) {
  std::string reason;
  if (err == ENOENT) {
    reason = program.find('/') == std::string::npos ? "command not found in PATH" : "no such file";
  } else if (err == EACCES) {
    reason = "permission denied (not an executable file, or a folder on the way is not searchable)";
  } else {
    reason = SystemReason(err, ReasonCase::AsSystem);
  }
  return fmt::format("cannot start the test command {}: {}", Quote(program), reason);
}

// Logs at error level why the child could not be started.
void LogStartFailure(const std::string& program, const SpawnFailure& failure) {
  switch (failure.Step) {
    case SpawnStep::OutputPipe:
      logger::Errorf("failed to read stdout: {}",
                     SystemReason(failure.Errno, ReasonCase::AsSystem));
      return;
    case SpawnStep::ErrorPipe:
      logger::Errorf("failed to read stderr: {}",
                     SystemReason(failure.Errno, ReasonCase::AsSystem));
      return;
    case SpawnStep::Start:
      logger::Error(StartFailure(program, failure.Errno));
      return;
  }
}

int ExitStatus(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return kSignalBase + WTERMSIG(wait_status);
  return kStartFailed;
}

// Waits until the child has exited, stops the signal forwarding to it and reaps it; returns its
// exit status (1 when waiting fails).
int WaitForExit(pid_t pid, SignalForwarding& forwarding) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return kStartFailed;
  }
  forwarding.Exited();
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) return kStartFailed;
  }
  if (forwarding.Killed()) {
    logger::Warn("the test command did not stop on the first signal: killed it (SIGKILL)");
  }
  return ExitStatus(wait_status);
}

}  // namespace

std::size_t MaxLineSize(std::int64_t configured) {
  return configured > 0 ? static_cast<std::size_t>(configured) : kDefaultMaxLineSize;
}

Status ScanLines(int fd, std::size_t max_line, const std::function<void(std::string_view)>& line) {
  std::string buf;
  buf.reserve(std::min(max_line, kInitialReadBuffer));
  std::vector<char> chunk(kInitialReadBuffer);
  auto emit = [&](std::string_view text) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    line(text);
  };
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(fmt::format("read: {}", SystemReason(errno, ReasonCase::AsSystem)));
    }
    if (n == 0) break;
    const std::size_t scanned_before = buf.size();
    buf.append(chunk.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    std::size_t from = scanned_before;
    for (;;) {
      std::size_t feed = buf.find('\n', from);
      if (feed == std::string::npos) break;
      if (feed - start > max_line) return Fail(std::string(kTokenTooLong));
      emit(std::string_view(buf).substr(start, feed - start));
      start = feed + 1;
      from = start;
    }
    buf.erase(0, start);
    if (buf.size() > max_line) return Fail(std::string(kTokenTooLong));
  }
  if (!buf.empty()) emit(buf);
  return Ok();
}

int RunChild(const ChildCommand& cmd, std::size_t max_line, LineRelay out, LineRelay err,
             std::string* start_error) {
  auto relays = std::make_shared<concurrency::WaitGroup>();
  int code = kStartFailed;
  {
    // Set up before the start, so a signal that arrives meanwhile is held for the child.
    SignalForwarding forwarding;
    auto child = StartPiped(cmd.Program, cmd.Args, &cmd.Env, true);
    if (!child) {
      LogStartFailure(cmd.Program, child.error());
      if (start_error) {
        *start_error = fmt::format("cannot run {}: {}", cmd.Program,
                                   SystemReason(child.error().Errno, ReasonCase::AsSystem));
      }
      return kStartFailed;
    }
    StartRelay(child->Out, max_line, std::move(out), relays);
    StartRelay(child->Err, max_line, std::move(err), relays);
    forwarding.Started(child->Pid);
    code = WaitForExit(child->Pid, forwarding);
  }
  relays->WaitFor(kRelayGrace);
  return code;
}

}  // namespace vantle::commands::watch
