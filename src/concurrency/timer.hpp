#pragma once
// Tickers, one-shot timers and sleeps. Tickers and timers run no thread of their own: they know
// their next deadline, and a Selector waits until the earliest deadline of its sources.

#include <optional>

#include "common/duration.hpp"
#include "concurrency/context.hpp"
#include "concurrency/notifier.hpp"

namespace vantle::concurrency {

// Fires every `period`, the first time one period after creation. Ticks that nobody took in time
// collapse into one, so a slow task is not flooded with stale ticks. Used by one task at a time.
class Ticker {
 public:
  // A non-positive period is raised to one millisecond so a misconfigured ticker cannot spin.
  explicit Ticker(Duration period, Clock::time_point start = Clock::now());

  // True, and the tick is consumed, when a tick is due at `now`.
  bool TryTick(Clock::time_point now = Clock::now());
  // When the next tick is due.
  Clock::time_point Next() const { return next_; }
  Duration Period() const { return period_; }
  // Restarts the ticker with a new period, counted from `now`.
  void Reset(Duration period, Clock::time_point now = Clock::now());
  // Waits for the next tick; false when `ctx` is cancelled first.
  bool Wait(const Context& ctx);

 private:
  Duration period_;
  Clock::time_point next_;
};

// Fires once, `delay` after creation. Used by one task at a time.
class Timer {
 public:
  explicit Timer(Duration delay, Clock::time_point start = Clock::now());

  // True exactly once: the first call at or after the deadline.
  bool TryFire(Clock::time_point now = Clock::now());
  bool Fired() const { return fired_; }
  Clock::time_point Deadline() const { return deadline_; }

 private:
  Clock::time_point deadline_;
  bool fired_ = false;
};

// Sleeps for `d` unless `ctx` is cancelled first; true when the whole time passed.
bool SleepFor(const Context& ctx, Duration d);

}  // namespace vantle::concurrency
