#include "concurrency/wait_group.hpp"

#include <algorithm>

namespace vantle::concurrency {

void WaitGroup::Add(int n) {
  bool zero = false;
  {
    std::lock_guard lock(mu_);
    count_ = std::max(0, count_ + n);
    zero = count_ == 0;
  }
  if (zero) cv_.notify_all();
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
