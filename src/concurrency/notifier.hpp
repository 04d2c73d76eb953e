#pragma once
// The wake-up mechanism under every blocking primitive of this module. A waiting task owns one
// Notifier and subscribes it to each source it waits on (channels, contexts); a source notifies its
// subscribers whenever its state changes. The waiter snapshots the generation before it inspects
// the sources, so a change that happens between the inspection and the wait is never lost.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vantle::concurrency {

using Clock = std::chrono::steady_clock;

// One waiter's wake-up signal: a generation counter guarded by a mutex and a condition variable.
class Notifier {
 public:
  // Bumps the generation and wakes the waiter.
  void Notify();
  // The current generation; take it before checking the sources.
  std::uint64_t Generation();
  // Blocks until the generation differs from `seen` or the deadline (if any) passes.
  void WaitChanged(std::uint64_t seen, std::optional<Clock::time_point> deadline);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t generation_ = 0;
};

using NotifierPtr = std::shared_ptr<Notifier>;

// The subscribers of one source. Not locked itself: the source calls it under its own lock, so once
// Remove has returned the removed notifier is never woken by this source again.
class NotifierSet {
 public:
  void Add(const NotifierPtr& n) { subscribers_.push_back(n); }
  void Remove(const NotifierPtr& n);
  void NotifyAll() const;
  bool Empty() const { return subscribers_.empty(); }

 private:
  std::vector<NotifierPtr> subscribers_;
};

}  // namespace vantle::concurrency
