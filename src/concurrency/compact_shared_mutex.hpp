#pragma once
// A read-write lock in four bytes, for objects kept by the hundred thousand (a std::shared_mutex
// takes 56). Meets the SharedMutex requirements, so std::unique_lock and std::shared_lock work
// with it. Threads that must wait sleep in the kernel (std::atomic wait) rather than spin.
//
// No preference for writers: a writer waits until no reader holds the lock. It suits short holds
// of a lock that few threads share at a time; a lock that readers hold back to back without a gap
// can keep a writer waiting.

#include <atomic>
#include <cstdint>

namespace vantle::concurrency {

class CompactSharedMutex {
 public:
  CompactSharedMutex() = default;
  CompactSharedMutex(const CompactSharedMutex&) = delete;
  CompactSharedMutex& operator=(const CompactSharedMutex&) = delete;

  // The uncontended paths are inline: a lock taken on every field read must cost no call.
  void lock() {
    std::uint32_t free = 0;
    if (!state_.compare_exchange_weak(free, kWriter, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
      LockSlow();
    }
  }
  bool try_lock();
  void unlock() {
    if (state_.exchange(0, std::memory_order_release) & kSleepers) state_.notify_all();
  }

  void lock_shared() {
    std::uint32_t seen = state_.load(std::memory_order_relaxed);
    if ((seen & kWriter) != 0 ||
        !state_.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
      LockSharedSlow();
    }
  }
  bool try_lock_shared();
  void unlock_shared() {
    const std::uint32_t now = state_.fetch_sub(1, std::memory_order_release) - 1;
    if ((now & kReaders) == 0 && (now & kSleepers) != 0) WakeAfterLastReader(now);
  }

 private:
  static constexpr std::uint32_t kWriter = 1u << 31;
  // Set by a thread before it sleeps; the unlock that clears it wakes every sleeper, and those
  // that still cannot take the lock set it again.
  static constexpr std::uint32_t kSleepers = 1u << 30;
  static constexpr std::uint32_t kReaders = kSleepers - 1;  // the count of readers

  void LockSlow();
  void LockSharedSlow();
  // Wakes the sleepers once the last reader is out (`now`: the state it left).
  void WakeAfterLastReader(std::uint32_t now);
  // Sleeps while the lock is still in `seen`, marking a sleeper first; returns at once when none
  // of the `blocking` bits is set in `seen`, or when the lock moved on from it.
  void Sleep(std::uint32_t seen, std::uint32_t blocking);

  std::atomic<std::uint32_t> state_{0};
};

static_assert(sizeof(CompactSharedMutex) == 4);

}  // namespace vantle::concurrency
