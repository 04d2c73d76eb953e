#pragma once
// A counter of tasks in flight with a wait-for-zero operation. Thread-safe.

#include <condition_variable>
#include <mutex>

#include "common/duration.hpp"

namespace vantle::concurrency {

class WaitGroup {
 public:
  // Adds `n` tasks (may be negative, but the count never drops below zero).
  void Add(int n = 1);
  // Marks one task finished.
  void Done() { Add(-1); }
  // Blocks until the count is zero.
  void Wait();
  // Blocks until the count is zero or the timeout passes; true when it reached zero.
  bool WaitFor(Duration timeout);
  // The current count.
  int Count() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace vantle::concurrency
