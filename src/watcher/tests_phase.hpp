#pragma once
// Whether the tests that write the results are still running. `watch` runs them as its child and
// uploads while they write: until they end, a record that does not decode yet and a file that keeps
// changing wait instead of failing. `upload` has no tests to wait for: they count as ended from the
// start, which is also where a new phase begins.

#include <atomic>
#include <memory>

namespace vantle::watcher {

class TestsPhase {
 public:
  // The tests are running (set before the pipeline sees the first file).
  void Begin() { running_.store(true, std::memory_order_release); }
  // The tests have ended; they never run again.
  void End() { running_.store(false, std::memory_order_release); }
  bool Running() const { return running_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> running_{false};
};

using TestsPhasePtr = std::shared_ptr<const TestsPhase>;

// A phase whose tests have ended: what a module follows until told otherwise.
inline TestsPhasePtr TestsEndedPhase() {
  static const auto ended = std::make_shared<const TestsPhase>();
  return ended;
}

}  // namespace vantle::watcher
