#pragma once
// A bounded FIFO queue between tasks. Capacity N buffers up to N items; capacity 0 buffers nothing,
// so every hand-over waits until a receiver takes the item (a rendezvous). Senders that find no
// room wait in arrival order and are served in that order. Closing refuses new sends, wakes waiting
// senders (who withdraw their items) and lets receivers drain what was delivered before.
// All operations are thread-safe; share a channel through std::shared_ptr.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "concurrency/context.hpp"
#include "concurrency/notifier.hpp"

namespace vantle::concurrency {

template <class T>
class Channel {
 public:
  // A channel that buffers `capacity` items; 0 makes every send wait for a receiver.
  explicit Channel(std::size_t capacity = 0) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // The number of items the channel buffers without a receiver.
  std::size_t Capacity() const { return capacity_; }

  // Waits until the item is buffered or taken by a receiver. False when `ctx` is cancelled or the
  // channel is closed first; the item is then not delivered.
  bool Send(T item, const Context& ctx);
  // Send without a cancellation.
  bool Send(T item) { return Send(std::move(item), Context::Background()); }

  // Delivers the item without blocking the caller: it joins the waiting senders' line and reaches a
  // receiver in turn, like a sender task of its own but without a thread. False when closed.
  bool SendAsync(T item);

  // The next item when one is buffered or offered by a waiting sender; else nothing, at once.
  std::optional<T> TryReceive();
  // Waits for the next item. Nothing when `ctx` is cancelled first, or the channel is closed and
  // drained.
  std::optional<T> Receive(const Context& ctx);
  std::optional<T> Receive() { return Receive(Context::Background()); }

  // Refuses further sends and wakes everyone waiting on the channel. Items already delivered
  // (buffered or sent with SendAsync) can still be received.
  void Close();
  bool Closed() const;
  // Items a receiver could take now: buffered ones plus those offered by waiting senders.
  std::size_t Pending() const;

  // Wakes `n` whenever an item becomes available or the channel closes (used by Selector).
  void Subscribe(const NotifierPtr& n);
  void Unsubscribe(const NotifierPtr& n);

 private:
  // What a blocked Send waits on: set when a receiver took its item.
  struct Handshake {
    bool Taken = false;
    NotifierPtr Sender;
  };
  // An item offered by a sender that found no room. SendAsync items have no handshake: a walk
  // that runs far ahead of its receivers queues one of these per file, so they stay small, and the
  // line keeps them in blocks (a deque) rather than a heap node each.
  struct Slot {
    T Item;
    std::shared_ptr<Handshake> Sync;
  };

  // Moves waiting senders' items into free buffer places (called under mu_).
  void PromoteWaiting();
  // Takes the front waiting slot's item and wakes its sender (called under mu_).
  T TakeSlot();

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::deque<T> buffer_;
  std::deque<Slot> waiting_;
  NotifierSet receivers_;
  bool closed_ = false;
};

template <class T>
bool Channel<T>::Send(T item, const Context& ctx) {
  auto waker = std::make_shared<Notifier>();
  auto handshake = std::make_shared<Handshake>();
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    if (waiting_.empty() && buffer_.size() < capacity_) {
      buffer_.push_back(std::move(item));
      receivers_.NotifyAll();
      return true;
    }
    handshake->Sender = waker;
    waiting_.push_back(Slot{std::move(item), handshake});
    receivers_.NotifyAll();
  }
  const std::uint64_t reg = ctx.AddOnCancel([waker] { waker->Notify(); });
  bool delivered = false;
  for (;;) {
    const std::uint64_t seen = waker->Generation();
    {
      std::lock_guard lock(mu_);
      if (handshake->Taken) {
        delivered = true;
        break;
      }
      if (closed_ || ctx.Cancelled()) {
        // Not taken, so still in line: withdraw it (rare, so found by a search).
        waiting_.erase(std::find_if(waiting_.begin(), waiting_.end(),
                                    [&](const Slot& slot) { return slot.Sync == handshake; }));
        break;
      }
    }
    waker->WaitChanged(seen, std::nullopt);
  }
  ctx.RemoveOnCancel(reg);
  return delivered;
}

template <class T>
bool Channel<T>::SendAsync(T item) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  if (waiting_.empty() && buffer_.size() < capacity_) {
    buffer_.push_back(std::move(item));
  } else {
    waiting_.push_back(Slot{std::move(item), nullptr});
  }
  receivers_.NotifyAll();
  return true;
}

template <class T>
std::optional<T> Channel<T>::TryReceive() {
  std::lock_guard lock(mu_);
  if (!buffer_.empty()) {
    T value = std::move(buffer_.front());
    buffer_.pop_front();
    PromoteWaiting();
    return value;
  }
  if (!waiting_.empty()) return TakeSlot();
  return std::nullopt;
}

template <class T>
std::optional<T> Channel<T>::Receive(const Context& ctx) {
  auto waker = std::make_shared<Notifier>();
  Subscribe(waker);
  const std::uint64_t reg = ctx.AddOnCancel([waker] { waker->Notify(); });
  std::optional<T> result;
  for (;;) {
    const std::uint64_t seen = waker->Generation();
    result = TryReceive();
    if (result || ctx.Cancelled()) break;
    if (Closed()) {
      // An item may have been sent, and the channel closed, since the look above.
      result = TryReceive();
      break;
    }
    waker->WaitChanged(seen, std::nullopt);
  }
  ctx.RemoveOnCancel(reg);
  Unsubscribe(waker);
  return result;
}

template <class T>
void Channel<T>::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  closed_ = true;
  for (const auto& slot : waiting_) {
    if (slot.Sync) slot.Sync->Sender->Notify();
  }
  receivers_.NotifyAll();
}

template <class T>
bool Channel<T>::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

template <class T>
std::size_t Channel<T>::Pending() const {
  std::lock_guard lock(mu_);
  return buffer_.size() + waiting_.size();
}

template <class T>
void Channel<T>::Subscribe(const NotifierPtr& n) {
  std::lock_guard lock(mu_);
  receivers_.Add(n);
}

template <class T>
void Channel<T>::Unsubscribe(const NotifierPtr& n) {
  std::lock_guard lock(mu_);
  receivers_.Remove(n);
}

template <class T>
void Channel<T>::PromoteWaiting() {
  while (buffer_.size() < capacity_ && !waiting_.empty()) buffer_.push_back(TakeSlot());
}

template <class T>
T Channel<T>::TakeSlot() {
  Slot slot = std::move(waiting_.front());
  waiting_.pop_front();
  if (slot.Sync) {
    slot.Sync->Taken = true;
    slot.Sync->Sender->Notify();
  }
  return std::move(slot.Item);
}

}  // namespace vantle::concurrency
