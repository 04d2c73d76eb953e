/*
 * Keeps cancellation in a state shared by all copies of a handle: a flag, a condition variable and
 * numbered callbacks under one mutex. Cancelling sets the flag, wakes blocked waiters, then runs
 * the callbacks. A child hangs on its parent through such a callback, so cancellation travels down
 * the tree.
 */
#include "concurrency/context.hpp"

#include <algorithm>

namespace vantle::concurrency {

Context Context::Background() {
  return Context(std::make_shared<State>());
}

Context Context::WithCancel() const {
  Context child(std::make_shared<State>());
  // The parent holds only a weak reference, so finished children do not pin memory beyond a
  // callback.
  std::weak_ptr<State> weak = child.state_;
  // If the parent is already cancelled, this runs at once and the child is returned cancelled.
  OnCancel([weak] {
    if (auto s = weak.lock()) Context(s).Cancel();
  });
  return child;
}

void Context::Cancel() const {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  {
    std::lock_guard lock(state_->Mutex);
    if (state_->Cancelled) return;
    state_->Cancelled = true;
    // Taken out under the lock but run after it is released, so a callback may use this context
    // without deadlocking on the mutex.
    callbacks.swap(state_->Callbacks);
  }
  state_->Changed.notify_all();
  for (auto& entry : callbacks) entry.second();
}

bool Context::Cancelled() const {
  std::lock_guard lock(state_->Mutex);
  return state_->Cancelled;
}

bool Context::WaitFor(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(state_->Mutex);
  return state_->Changed.wait_for(lock, timeout, [&] { return state_->Cancelled; });
}

void Context::Wait() const {
  std::unique_lock lock(state_->Mutex);
  state_->Changed.wait(lock, [&] { return state_->Cancelled; });
}

void Context::OnCancel(std::function<void()> fn) const {
  AddOnCancel(std::move(fn));
}

std::uint64_t Context::AddOnCancel(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->Mutex);
    if (!state_->Cancelled) {
      std::uint64_t id = state_->NextId++;
      state_->Callbacks.emplace_back(id, std::move(fn));
      return id;
    }
  }
  // The flag was checked under the lock that Cancel sets it under, so a callback is either in the
  // list Cancel takes or run here, never both.
  fn();
  return 0;
}

void Context::RemoveOnCancel(std::uint64_t id) const {
  if (id == 0) return;
  std::lock_guard lock(state_->Mutex);
  auto& cbs = state_->Callbacks;
  cbs.erase(std::remove_if(cbs.begin(), cbs.end(), [id](const auto& e) { return e.first == id; }),
            cbs.end());
}

}  // namespace vantle::concurrency
