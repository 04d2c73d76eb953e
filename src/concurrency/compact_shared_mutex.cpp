#include "concurrency/compact_shared_mutex.hpp"

namespace vantle::concurrency {

bool CompactSharedMutex::try_lock() {
  std::uint32_t seen = state_.load(std::memory_order_relaxed);
  while ((seen & (kWriter | kReaders)) == 0) {
    if (state_.compare_exchange_weak(seen, seen | kWriter, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

void CompactSharedMutex::LockSlow() {
  while (!try_lock()) Sleep(state_.load(std::memory_order_relaxed), kWriter | kReaders);
}

bool CompactSharedMutex::try_lock_shared() {
  std::uint32_t seen = state_.load(std::memory_order_relaxed);
  while ((seen & kWriter) == 0) {
    if (state_.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

void CompactSharedMutex::LockSharedSlow() {
  while (!try_lock_shared()) Sleep(state_.load(std::memory_order_relaxed), kWriter);
}

void CompactSharedMutex::WakeAfterLastReader(std::uint32_t now) {
  // The sleepers are writers. When the state moved meanwhile, whoever moved it holds the lock now
  // and wakes them at its own unlock.
  if (state_.compare_exchange_strong(now, now & ~kSleepers, std::memory_order_relaxed)) {
    state_.notify_all();
  }
}

void CompactSharedMutex::Sleep(std::uint32_t seen, std::uint32_t blocking) {
  if ((seen & blocking) == 0) return;  // free again: try at once
  if ((seen & kSleepers) == 0) {
    if (!state_.compare_exchange_strong(seen, seen | kSleepers, std::memory_order_relaxed)) {
      return;  // moved: look again
    }
    seen |= kSleepers;
  }
  state_.wait(seen, std::memory_order_relaxed);
}

}  // namespace vantle::concurrency
