#pragma once
// Cancellable contexts: a tree of cancellation scopes. Cancelling a context cancels its children.
// Cheap to copy (a shared handle). Thread-safe.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vantle::concurrency {

class Context {
 public:
  // A context that is never cancelled unless Cancel is called on it.
  static Context Background();

  // A child that is cancelled when this context is, or when the child itself is cancelled.
  Context WithCancel() const;

  void Cancel() const;
  bool Cancelled() const;

  // Blocks until cancelled, or until the timeout passes; true when cancelled.
  bool WaitFor(std::chrono::nanoseconds timeout) const;
  void Wait() const;

  // Calls `fn` once when the context is cancelled (at once if it already is). The callback runs on the
  // cancelling thread and must not block.
  void OnCancel(std::function<void()> fn) const;

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool cancelled = false;
    std::vector<std::function<void()>> callbacks;
  };
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace vantle::concurrency
