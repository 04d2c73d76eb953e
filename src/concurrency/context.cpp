#include "concurrency/context.hpp"

namespace vantle::concurrency {

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithCancel() const {
  Context child(std::make_shared<State>());
  // The parent holds only a weak reference, so finished children do not pin memory beyond a callback.
  std::weak_ptr<State> weak = child.state_;
  OnCancel([weak] {
    if (auto s = weak.lock()) Context(s).Cancel();
  });
  return child;
}

void Context::Cancel() const {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) return;
    state_->cancelled = true;
    callbacks.swap(state_->callbacks);
  }
  state_->cv.notify_all();
  for (auto& fn : callbacks) fn();
}

bool Context::Cancelled() const {
  std::lock_guard lock(state_->mu);
  return state_->cancelled;
}

bool Context::WaitFor(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->cancelled; });
}

void Context::Wait() const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->cancelled; });
}

void Context::OnCancel(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->cancelled) {
      state_->callbacks.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

}  // namespace vantle::concurrency
