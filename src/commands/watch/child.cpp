#include "commands/watch/child.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "common/process.hpp"
#include "common/signals.hpp"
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

// A second signal this long after the first kills a child that did not stop on the first; a
// burst (the terminal's SIGINT together with a runner's SIGTERM) is passed on, not escalated.
constexpr std::int64_t kKillAfterNanos = kSecondSignalNanos;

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

// Sends `sig` to the child, or keeps it for the child that is about to be known.
void SendToChild(int sig) {
  g_pending.store(sig);
  const pid_t child = g_child.load();
  // Started() may have taken the pending signal already; whoever exchanges it sends it.
  if (child > 0 && g_pending.exchange(0) != 0) ::kill(child, sig);
}

// The process goes on: the child decides, and its end ends the tests.
SignalVerdict ForwardSignal(int sig) {
  const std::int64_t now = MonotonicNanos();
  std::int64_t first = 0;
  if (g_first_signal.compare_exchange_strong(first, now) || now - first < kKillAfterNanos) {
    SendToChild(sig);
  } else {
    // The child had its chance to stop: a child that ignores SIGTERM must not hold the run.
    g_killed.store(true);
    SendToChild(SIGKILL);
  }
  return SignalVerdict::Keep;
}

// Passes SIGINT, SIGTERM, SIGHUP and SIGQUIT on to the child while it lives. A second one at
// least kKillAfterNanos after the first kills the child instead.
class SignalForwarding {
 public:
  SignalForwarding() {
    // An earlier child's state is cleared before the hook can see a signal.
    g_child.store(0);
    g_pending.store(0);
    g_first_signal.store(0);
    g_killed.store(false);
    hook_.emplace(std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP, SIGQUIT}, ForwardSignal);
  }
  ~SignalForwarding() { g_child.store(0); }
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
  std::optional<SignalHookGuard> hook_;
};

// Waits until `fd` can be read or `stop_fd` (when not -1) has been written to; false for the
// latter: the relay is to end now.
bool WaitReadable(int fd, int stop_fd) {
  if (stop_fd < 0) return true;
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return true;  // the read says what is wrong
    if (fds[1].revents != 0) return false;
    return true;
  }
}

// Reads and drops whatever is left, so the child is not blocked or killed by a stalled reader.
void Drain(int fd, int stop_fd) {
  char buf[kInitialReadBuffer];
  while (WaitReadable(fd, stop_fd)) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

// One relay's task: lines until the end of the stream, or until the stop pipe is written to.
std::thread StartRelay(int fd, std::size_t max_line, LineRelay relay, int stop_fd,
                       std::shared_ptr<concurrency::WaitGroup> running) {
  running->Add();
  return std::thread([fd, max_line, relay = std::move(relay), stop_fd, running]() mutable {
    auto scanned = ScanLines(
        fd, max_line,
        [&](std::string_view line) {
          if (relay.Line) relay.Line(line);
        },
        stop_fd);
    if (!scanned) {
      if (relay.Failed) relay.Failed(scanned.error());
      Drain(fd, stop_fd);
    }
    ::close(fd);
    running->Done();
  });
}

// The two relays of one child, always joined: after the end of both streams, or once the grace
// period has passed (a background process of the child still holds a pipe), told to stop first.
class Relays {
 public:
  Relays() {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      stop_read_ = fds[0];
      stop_write_ = fds[1];
    }
  }
  ~Relays() {
    Stop();
    if (stop_read_ >= 0) ::close(stop_read_);
    if (stop_write_ >= 0) ::close(stop_write_);
  }
  Relays(const Relays&) = delete;
  Relays& operator=(const Relays&) = delete;

  void Start(int fd, std::size_t max_line, LineRelay relay) {
    threads_.push_back(StartRelay(fd, max_line, std::move(relay), stop_read_, running_));
  }
  // Waits for both streams to end, at most the grace period, then ends the relays and joins them.
  void Stop() {
    if (threads_.empty()) return;
    if (!running_->WaitFor(kRelayGrace) && stop_write_ >= 0) {
      const char stop = 1;
      (void)!::write(stop_write_, &stop, 1);
    }
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  int stop_read_ = -1;
  int stop_write_ = -1;
  std::shared_ptr<concurrency::WaitGroup> running_ = std::make_shared<concurrency::WaitGroup>();
  std::vector<std::thread> threads_;
};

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

Status ScanLines(int fd, std::size_t max_line, const std::function<void(std::string_view)>& line,
                 int stop_fd) {
  std::string buf;
  buf.reserve(std::min(max_line, kInitialReadBuffer));
  std::vector<char> chunk(kInitialReadBuffer);
  auto emit = [&](std::string_view text) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    line(text);
  };
  for (;;) {
    if (!WaitReadable(fd, stop_fd)) return Ok();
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
             const std::function<void()>& exited, std::string* start_error) {
  Relays relays;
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
    relays.Start(child->Out, max_line, std::move(out));
    relays.Start(child->Err, max_line, std::move(err));
    forwarding.Started(child->Pid);
    code = WaitForExit(child->Pid, forwarding);
    // Still inside the forwarding, so a signal always finds one of the two.
    if (exited) exited();
  }
  relays.Stop();
  return code;
}

}  // namespace vantle::commands::watch
