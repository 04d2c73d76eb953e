#pragma once
// Waiting on a condition another thread or process brings about: polled, with a bound generous
// enough for a loaded or instrumented machine, so a test never guesses how long something takes.

#include <chrono>
#include <thread>

namespace vantle::testing {

// Polls `cond` until it holds or `bound` has passed; true when it held.
template <class Cond>
bool Eventually(Cond cond, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace vantle::testing
