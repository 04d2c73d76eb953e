/*
 * Polls a list of registered cases and runs the handler of the first ready one. When none is
 * ready, the waiting task sleeps on the notifier until a source signals it or the earliest
 * deadline arrives, then polls again. Cancellation signals the notifier, while tickers and timers
 * only supply a deadline.
 */
#include "concurrency/selector.hpp"

#include <algorithm>

namespace vantle::concurrency {

namespace {

struct DoneCase {
  DoneCase(Context c, std::function<void()> f, const NotifierPtr& n)
      : ctx(std::move(c)), fn(std::move(f)) {
    // The lambda holds its own shared pointer, so a callback still running on the cancelling
    // thread after the destructor withdraws it has a live notifier.
    registration = ctx.AddOnCancel([n] { n->Notify(); });
  }
  ~DoneCase() { ctx.RemoveOnCancel(registration); }
  Context ctx;
  std::function<void()> fn;
  std::uint64_t registration = 0;
};

}  // namespace

void Selector::OnDone(const Context& ctx, std::function<void()> fn) {
  struct Impl : Case {
    Impl(const Context& c, std::function<void()> f, const NotifierPtr& n)
        : done(c, std::move(f), n) {}
    bool TryRun() override {
      if (!done.ctx.Cancelled()) return false;
      done.fn();
      return true;
    }
    DoneCase done;
  };
  cases_.push_back(std::make_unique<Impl>(ctx, std::move(fn), notifier_));
}

void Selector::OnTick(Ticker& ticker, std::function<void()> fn) {
  struct Impl : Case {
    Impl(Ticker& t, std::function<void()> f) : ticker(t), fn(std::move(f)) {}
    bool TryRun() override {
      if (!ticker.TryTick()) return false;
      fn();
      return true;
    }
    std::optional<Clock::time_point> Deadline() const override { return ticker.Next(); }
    Ticker& ticker;
    std::function<void()> fn;
  };
  cases_.push_back(std::make_unique<Impl>(ticker, std::move(fn)));
}

void Selector::OnTimer(Timer& timer, std::function<void()> fn) {
  struct Impl : Case {
    Impl(Timer& t, std::function<void()> f) : timer(t), fn(std::move(f)) {}
    bool TryRun() override {
      if (!timer.TryFire()) return false;
      fn();
      return true;
    }
    std::optional<Clock::time_point> Deadline() const override {
      // A fired timer must offer no deadline: its time is past, so each wait would return at once
      // and the loop would spin.
      if (timer.Fired()) return std::nullopt;
      return timer.Deadline();
    }
    Timer& timer;
    std::function<void()> fn;
  };
  cases_.push_back(std::make_unique<Impl>(timer, std::move(fn)));
}

bool Selector::WaitUntil(std::optional<Clock::time_point> deadline) {
  const std::size_t count = cases_.size();
  for (;;) {
    // Take the generation first: a source that turns ready after its check below bumps it, and
    // the wait then returns at once instead of missing the change.
    const std::uint64_t seen = notifier_->Generation();
    for (std::size_t i = 0; i < count; ++i) {
      // With three cases and index 2 served last, `next_` is 3 and the search goes 0, 1, 2. With
      // no cases the loop body never runs, so there is no modulo by zero.
      const std::size_t index = (next_ + i) % count;
      if (cases_[index]->TryRun()) {
        next_ = index + 1;
        return true;
      }
    }
    std::optional<Clock::time_point> wake = deadline;
    for (const auto& c : cases_) {
      // Keeps the earliest time: a caller's limit in 50 ms and a tick due in 20 ms give a wake-up
      // in 20 ms.
      if (auto d = c->Deadline()) wake = wake ? std::min(*wake, *d) : *d;
    }
    // Tests the caller's limit, not `wake`, so waking for a tick leads to another poll. Coming
    // after the poll, it gives even a zero timeout one check of the sources.
    if (deadline && Clock::now() >= *deadline) return false;
    notifier_->WaitChanged(seen, wake);
  }
}

}  // namespace vantle::concurrency
