#include "concurrency/wait_group.hpp"

#include <algorithm>

namespace vantle::concurrency {

void WaitGroup::Add(int n) {
  // Notify while holding the lock: a waiter that sees zero may return and destroy the group at
  // once, so nothing of it may be touched after the lock is released.
  std::lock_guard lock(mu_);
  count_ = std::max(0, count_ + n);
  if (count_ == 0) cv_.notify_all();
}

void WaitGroup::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return count_ == 0; });
}

bool WaitGroup::WaitFor(Duration timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return count_ == 0; });
}

int WaitGroup::Count() const {
  std::lock_guard lock(mu_);
  return count_;
}

}  // namespace vantle::concurrency
