/*
 * Keeps deadlines for periodic and one-shot events that callers poll with a time, and blocks only
 * through a Context, whose WaitFor returning true makes Wait and SleepFor return false.
 */
#include "concurrency/timer.hpp"

#include <algorithm>
#include <chrono>

namespace vantle::concurrency {

namespace {
constexpr Duration kMinPeriod = std::chrono::milliseconds(1);
}  // namespace

Ticker::Ticker(Duration period, Clock::time_point start)
    : period_(std::max(period, kMinPeriod)), next_(start + period_) {}

bool Ticker::TryTick(Clock::time_point now) {
  if (now < next_) return false;
  // Skip every tick that is already overdue: only one is delivered for all of them.
  const auto behind = (now - next_) / period_ + 1;
  // With a 10 ms period and next_ 25 ms overdue, behind is 3 and next_ moves 30 ms, which keeps
  // the original rhythm and lands 5 ms ahead.
  next_ += period_ * behind;
  return true;
}

void Ticker::Reset(Duration period, Clock::time_point now) {
  period_ = std::max(period, kMinPeriod);
  next_ = now + period_;
}

bool Ticker::Wait(const Context& ctx) {
  for (;;) {
    if (TryTick()) return true;
    const auto left = next_ - Clock::now();
    // The deadline may pass between the poll and the subtraction, so a negative remainder becomes
    // zero.
    if (ctx.WaitFor(std::max(left, Clock::duration::zero()))) return false;
  }
}

Timer::Timer(Duration delay, Clock::time_point start)
    : deadline_(start + std::max(delay, Duration::zero())) {}

bool Timer::TryFire(Clock::time_point now) {
  if (fired_ || now < deadline_) return false;
  fired_ = true;
  return true;
}

bool SleepFor(const Context& ctx, Duration d) {
  return !ctx.WaitFor(d);
}

}  // namespace vantle::concurrency
