/*
 * Implements the generation counter that waiters sleep on and the subscriber list that sources
 * notify.
 */
#include "concurrency/notifier.hpp"

#include <algorithm>

namespace vantle::concurrency {

void Notifier::Notify() {
  {
    std::lock_guard lock(mu_);
    ++generation_;
  }
  cv_.notify_all();
}

std::uint64_t Notifier::Generation() {
  std::lock_guard lock(mu_);
  return generation_;
}

void Notifier::WaitChanged(std::uint64_t seen, std::optional<Clock::time_point> deadline) {
  std::unique_lock lock(mu_);
  // Compares generations rather than trusting the wake-up: with `seen` 4 and the counter already
  // at 5, the wait returns without sleeping, and spurious wake-ups go back to sleep.
  auto changed = [&] { return generation_ != seen; };
  if (deadline) {
    cv_.wait_until(lock, *deadline, changed);
  } else {
    cv_.wait(lock, changed);
  }
}

void NotifierSet::Remove(const NotifierPtr& n) {
  // Drops one entry only, so a notifier added twice stays subscribed once.
  auto it = std::find(subscribers_.begin(), subscribers_.end(), n);
  if (it != subscribers_.end()) subscribers_.erase(it);
}

void NotifierSet::NotifyAll() const {
  for (const auto& n : subscribers_) n->Notify();
}

}  // namespace vantle::concurrency
