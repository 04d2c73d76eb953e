#pragma once
// Cancellable contexts: a tree of cancellation scopes. Cancelling a context cancels its children.
// Cheap to copy (a shared handle). Thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vantle::concurrency {

class Context {
 public:
  // A context that is never cancelled unless Cancel is called on it.
  static Context Background();

  // A child that is cancelled when this context is, or when the child itself is cancelled.
  Context WithCancel() const;

  // Cancels this context and its children; later calls do nothing.
  void Cancel() const;
  // True once Cancel has been called on this context or an ancestor.
  bool Cancelled() const;

  // Blocks until cancelled, or until the timeout passes; true when cancelled.
  bool WaitFor(std::chrono::nanoseconds timeout) const;
  // Blocks until cancelled.
  void Wait() const;

  // Calls `fn` once when the context is cancelled (at once if it already is). The callback runs on
  // the cancelling thread and must not block.
  void OnCancel(std::function<void()> fn) const;

  // Like OnCancel, but the registration can be withdrawn with RemoveOnCancel. Returns 0 (and has
  // run `fn` already) when the context was cancelled before.
  std::uint64_t AddOnCancel(std::function<void()> fn) const;
  // Withdraws a registration of AddOnCancel; unknown ids (and 0) are ignored. A callback that is
  // running on the cancelling thread at this moment may still finish after this returns.
  void RemoveOnCancel(std::uint64_t id) const;

 private:
  struct State {
    std::mutex Mutex;
    std::condition_variable Changed;  // notified once, when cancelled
    bool Cancelled = false;
    std::uint64_t NextId = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> Callbacks;
  };
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace vantle::concurrency
