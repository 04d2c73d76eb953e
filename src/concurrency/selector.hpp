#pragma once
// Waiting on whichever of several sources is ready first: a context's cancellation, tickers, timers
// and input channels. A task registers its sources and handlers once, then calls Wait in its loop:
//
//   Selector sel;
//   bool running = true;
//   sel.OnDone(ctx, [&] { running = false; });
//   sel.OnTick(ticker, [&] { Flush(); });
//   sel.OnReceive(queue, [&](Entry e) { Process(e); });
//   while (running) sel.Wait();
//
// When several sources are ready, the search starts after the one served last, so no ready source
// starves another. Handlers run on the waiting task with no lock of the selector held.

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/duration.hpp"
#include "concurrency/channel.hpp"
#include "concurrency/context.hpp"
#include "concurrency/notifier.hpp"
#include "concurrency/timer.hpp"

namespace vantle::concurrency {

class Selector {
 public:
  Selector() : notifier_(std::make_shared<Notifier>()) {}
  ~Selector() = default;  // each case unsubscribes itself
  Selector(const Selector&) = delete;
  Selector& operator=(const Selector&) = delete;

  // Runs `fn` on a Wait once `ctx` is cancelled (and on every later Wait, since it stays ready).
  void OnDone(const Context& ctx, std::function<void()> fn);
  // Runs `fn` for each tick of `ticker`, which must outlive the selector.
  void OnTick(Ticker& ticker, std::function<void()> fn);
  // Runs `fn` once when `timer` fires; the timer must outlive the selector.
  void OnTimer(Timer& timer, std::function<void()> fn);
  // Takes one item from `channel` and passes it to `fn`. A closed and drained channel is never
  // ready.
  template <class T>
  void OnReceive(std::shared_ptr<Channel<T>> channel, std::function<void(T)> fn);

  // Waits until a source is ready and runs its handler.
  void Wait() { WaitUntil(std::nullopt); }
  // Like Wait, but gives up after `timeout`; false when no source became ready in time.
  bool WaitFor(Duration timeout) { return WaitUntil(Clock::now() + timeout); }

 private:
  struct Case {
    virtual ~Case() = default;
    // Runs the handler and returns true when the source is ready now.
    virtual bool TryRun() = 0;
    // When a time-driven source becomes ready; none for event-driven ones.
    virtual std::optional<Clock::time_point> Deadline() const { return std::nullopt; }
  };
  template <class T>
  struct ReceiveCase;

  bool WaitUntil(std::optional<Clock::time_point> deadline);

  NotifierPtr notifier_;
  std::vector<std::unique_ptr<Case>> cases_;
  std::size_t next_ = 0;
};

template <class T>
struct Selector::ReceiveCase : Selector::Case {
  ReceiveCase(std::shared_ptr<Channel<T>> ch, std::function<void(T)> f, NotifierPtr n)
      : channel_(std::move(ch)), fn_(std::move(f)), notifier_(std::move(n)) {
    channel_->Subscribe(notifier_);
  }
  ~ReceiveCase() override { channel_->Unsubscribe(notifier_); }
  bool TryRun() override {
    auto item = channel_->TryReceive();
    if (!item) return false;
    fn_(std::move(*item));
    return true;
  }

 private:
  std::shared_ptr<Channel<T>> channel_;
  std::function<void(T)> fn_;
  NotifierPtr notifier_;
};

template <class T>
void Selector::OnReceive(std::shared_ptr<Channel<T>> channel, std::function<void(T)> fn) {
  cases_.push_back(std::make_unique<ReceiveCase<T>>(std::move(channel), std::move(fn), notifier_));
}

}  // namespace vantle::concurrency
