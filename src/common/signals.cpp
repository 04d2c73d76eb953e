#include "common/signals.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <mutex>

namespace vantle {
namespace {

constexpr std::size_t kSignalCount = std::size(kTerminationSignals);
constexpr std::size_t kSlots = 8;

// What the handler reads: plain lock-free atomics, written only under `registry_mu` and before
// the handler can see them.
std::array<std::array<std::atomic<SignalHook>, kSlots>, kSignalCount> hooks{};
std::array<std::array<std::atomic<SignalCleanup>, kSlots>, kSignalCount> cleanups{};
std::array<struct sigaction, kSignalCount> actions_before{};
static_assert(std::atomic<SignalHook>::is_always_lock_free &&
                  std::atomic<SignalCleanup>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

// Guards the slots and the installed handlers against two threads adding or removing at once.
std::mutex registry_mu;
std::array<int, kSignalCount> users{};  // hooks and cleanups per signal

int IndexOf(int sig) {
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (kTerminationSignals[i] == sig) return static_cast<int>(i);
  }
  return -1;
}

// The action the signal had before the first hook: the default one ends the process once this
// handler returns (the signal stays blocked until then); another program's handler is called.
void TakeActionBefore(int sig, const struct sigaction& before) {
  if (before.sa_handler == SIG_IGN) return;
  if (before.sa_handler == SIG_DFL) {
    ::sigaction(sig, &before, nullptr);
    ::raise(sig);
    return;
  }
  if ((before.sa_flags & SA_SIGINFO) != 0) {
    before.sa_sigaction(sig, nullptr, nullptr);
  } else {
    before.sa_handler(sig);
  }
}

extern "C" void Dispatch(int sig) {
  const int saved_errno = errno;
  const int index = IndexOf(sig);
  if (index >= 0) {
    bool keep = false;
    bool end = false;
    for (auto& slot : hooks[index]) {
      const SignalHook hook = slot.load();
      if (hook == nullptr) continue;
      const SignalVerdict verdict = hook(sig);
      keep = keep || verdict == SignalVerdict::Keep;
      end = end || verdict == SignalVerdict::End;
    }
    if (end || !keep) {
      for (auto& slot : cleanups[index]) {
        if (const SignalCleanup cleanup = slot.load()) cleanup(sig);
      }
      TakeActionBefore(sig, actions_before[index]);
    }
  }
  errno = saved_errno;
}

// Installs the dispatcher for the signal at `index` unless the signal is ignored; false then.
bool Install(std::size_t index) {
  if (users[index] > 0) return true;
  struct sigaction before {};
  ::sigaction(kTerminationSignals[index], nullptr, &before);
  if (before.sa_handler == SIG_IGN) return false;
  actions_before[index] = before;
  struct sigaction action {};
  action.sa_handler = Dispatch;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(kTerminationSignals[index], &action, nullptr);
  return true;
}

void Uninstall(std::size_t index) {
  if (users[index] > 0) return;
  ::sigaction(kTerminationSignals[index], &actions_before[index], nullptr);
}

template <class Fn>
bool Store(std::array<std::atomic<Fn>, kSlots>& slots, Fn fn) {
  for (auto& slot : slots) {
    Fn empty = nullptr;
    if (slot.compare_exchange_strong(empty, fn)) return true;
  }
  return false;
}

template <class Fn>
void Erase(std::array<std::atomic<Fn>, kSlots>& slots, Fn fn) {
  for (auto& slot : slots) {
    Fn expected = fn;
    if (slot.compare_exchange_strong(expected, nullptr)) return;
  }
}

// The latch's state, for its hook.
std::atomic<int> latch_fd{-1};
std::atomic<bool> latch_armed{false};
std::atomic<int> latch_signal{0};
std::atomic<std::int64_t> latch_first{0};

SignalVerdict LatchHook(int sig) {
  if (!latch_armed.load()) return SignalVerdict::None;
  const std::int64_t now = MonotonicNanos();
  int none = 0;
  if (latch_signal.compare_exchange_strong(none, sig)) {
    latch_first.store(now);
    const char byte = static_cast<char>(sig);
    (void)!::write(latch_fd.load(), &byte, 1);
    return SignalVerdict::Keep;
  }
  return now - latch_first.load() >= kSecondSignalNanos ? SignalVerdict::End : SignalVerdict::Keep;
}

}  // namespace

std::int64_t MonotonicNanos() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

SignalHookGuard::SignalHookGuard(std::initializer_list<int> signals, SignalHook hook)
    : hook_(hook) {
  Add(signals);
}

SignalHookGuard::SignalHookGuard(std::initializer_list<int> signals, SignalCleanup cleanup)
    : cleanup_(cleanup) {
  Add(signals);
}

void SignalHookGuard::Add(std::initializer_list<int> signals) {
  std::lock_guard lock(registry_mu);
  for (int sig : signals) {
    const int index = IndexOf(sig);
    if (index < 0 || (added_ & (1u << index)) != 0) continue;
    // Stored before the dispatcher is installed, so the first signal already sees it.
    const bool stored =
        hook_ != nullptr ? Store(hooks[index], hook_) : Store(cleanups[index], cleanup_);
    if (!stored) continue;
    if (!Install(static_cast<std::size_t>(index))) {
      hook_ != nullptr ? Erase(hooks[index], hook_) : Erase(cleanups[index], cleanup_);
      continue;
    }
    ++users[index];
    added_ |= 1u << index;
  }
}

SignalHookGuard::~SignalHookGuard() {
  std::lock_guard lock(registry_mu);
  for (std::size_t index = 0; index < kSignalCount; ++index) {
    if ((added_ & (1u << index)) == 0) continue;
    hook_ != nullptr ? Erase(hooks[index], hook_) : Erase(cleanups[index], cleanup_);
    --users[index];
    Uninstall(index);
  }
}

SignalLatch::SignalLatch(std::function<void(int sig)> on_signal, bool armed) {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }
  latch_signal.store(0);
  latch_first.store(0);
  latch_fd.store(wake_write_);
  latch_armed.store(armed);
  thread_ = std::thread([this, on_signal = std::move(on_signal)]() mutable { Run(on_signal); });
  guard_ = std::make_unique<SignalHookGuard>(
      std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP, SIGQUIT}, LatchHook);
}

SignalLatch::~SignalLatch() {
  guard_.reset();
  latch_armed.store(false);
  const char quit = 0;
  (void)!::write(wake_write_, &quit, 1);
  if (thread_.joinable()) thread_.join();
  latch_fd.store(-1);
  if (wake_read_ >= 0) ::close(wake_read_);
  if (wake_write_ >= 0) ::close(wake_write_);
}

void SignalLatch::Arm() {
  latch_armed.store(true);
}

int SignalLatch::Signal() const {
  return latch_signal.load();
}

void SignalLatch::SetStop(std::function<void()> stop) {
  std::lock_guard lock(mu_);
  stop_ = std::move(stop);
  if (stopped_ && stop_) stop_();
}

void SignalLatch::Run(std::function<void(int sig)> on_signal) {
  if (wake_read_ < 0) return;
  for (;;) {
    char byte = 0;
    const ssize_t n = ::read(wake_read_, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == 0) return;
    if (on_signal) on_signal(static_cast<unsigned char>(byte));
    std::lock_guard lock(mu_);
    stopped_ = true;
    if (stop_) stop_();
  }
}

std::string SignalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "signal " + std::to_string(sig);
  }
}

}  // namespace vantle

namespace vantle {

std::string InterruptNotice(int sig) {
  return SignalName(sig) +
         " received: the run stops; no new file is sent, the uploads under way get a few seconds "
         "to end (a second signal ends the program at once)";
}

std::string InterruptedText(int sig) {
  return "interrupted by " + SignalName(sig);
}

}  // namespace vantle
