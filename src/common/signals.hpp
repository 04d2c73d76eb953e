#pragma once
// One handler per termination signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) for the whole program,
// shared by every part that acts on them. A part adds its hook for as long as a guard lives; the
// order in which parts add or remove hooks never changes what a signal does.
//
// On a signal every hook runs (async-signal-safe code only) and gives its verdict: Keep (the
// signal is taken care of and the process goes on: forwarded to a child, or noted for a stop in
// good order), End (the process must end now, whatever the others said) or None. Unless a hook
// keeps the process and none ends it, every cleanup runs (temporary files removed, a progress line
// erased) and the signal then takes the action it had before the first hook was added. A signal
// that was ignored then stays ignored: no hook is installed for it (nohup, a background job).

#include <csignal>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vantle {

enum class SignalVerdict { None, Keep, End };
using SignalHook = SignalVerdict (*)(int sig);
using SignalCleanup = void (*)(int sig);

// The signals a hook or cleanup can be added for.
inline constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Adds a hook or a cleanup for some of kTerminationSignals while it lives. At most eight of each
// per signal at once.
class SignalHookGuard {
 public:
  SignalHookGuard(std::initializer_list<int> signals, SignalHook hook);
  SignalHookGuard(std::initializer_list<int> signals, SignalCleanup cleanup);
  ~SignalHookGuard();
  SignalHookGuard(const SignalHookGuard&) = delete;
  SignalHookGuard& operator=(const SignalHookGuard&) = delete;

 private:
  void Add(std::initializer_list<int> signals);
  SignalHook hook_ = nullptr;
  SignalCleanup cleanup_ = nullptr;
  unsigned added_ = 0;  // one bit per index in kTerminationSignals
};

// A second signal this long after the first ends a run that is stopping in good order; a burst
// (a terminal's SIGINT together with a runner's SIGTERM) counts as one signal.
inline constexpr std::int64_t kSecondSignalNanos = 1'000'000'000;

// Keeps the first termination signal so that a run can stop in good order: the process goes on,
// and `on_signal`, then the stop function, run once on a thread of the latch; a second signal
// kSecondSignalNanos or more after the first ends the process at once (after the cleanups).
// Until Arm the latch has no say. One latch at a time.
class SignalLatch {
 public:
  explicit SignalLatch(std::function<void(int sig)> on_signal, bool armed = true);
  // Removes the hook and ends the thread; `on_signal` is not called after this returns.
  ~SignalLatch();
  SignalLatch(const SignalLatch&) = delete;
  SignalLatch& operator=(const SignalLatch&) = delete;

  // From now on the latch keeps or ends on a signal.
  void Arm();
  // The first signal kept, 0 before one came.
  int Signal() const;
  // What stops the run on the signal (null: nothing); called at once when the signal came
  // already. Once this returns, the previous function is not called any more.
  void SetStop(std::function<void()> stop);

 private:
  void Run(std::function<void(int sig)> on_signal);
  std::mutex mu_;
  std::function<void()> stop_;  // guarded by mu_
  bool stopped_ = false;        // guarded by mu_: the signal's stop has run
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::thread thread_;
  std::unique_ptr<SignalHookGuard> guard_;
};

// "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", or "signal N".
std::string SignalName(int sig);

// A run a signal ended exits with this plus the signal's number.
inline constexpr int kSignalExitBase = 128;
// The one line said when a signal stops an upload in good order.
std::string InterruptNotice(int sig);
// The run's error once a signal stopped it: "interrupted by SIGTERM".
std::string InterruptedText(int sig);

// Monotonic nanoseconds (async-signal-safe).
std::int64_t MonotonicNanos();

}  // namespace vantle
