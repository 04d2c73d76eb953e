/*
 * Runs callbacks on background threads: a pool takes tasks from a shared deque, and a timer thread
 * takes callbacks from a map ordered by due time. In both, one mutex guards the queue and the
 * closing flag, a condition variable wakes the threads, and the lock is released while a callback
 * runs. Both destructors close the queue and join, but the pool drains its tasks first while the
 * timer leaves pending callbacks unrun.
 */
#include "concurrency/task_pool.hpp"

#include <algorithm>

namespace vantle::concurrency {

TaskPool::TaskPool(std::size_t max_workers) : max_workers_(std::max<std::size_t>(1, max_workers)) {}

TaskPool::~TaskPool() {
  Shutdown();
}

bool TaskPool::Submit(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (closing_) return false;
    tasks_.push_back(std::move(task));
    // Start a thread only when the queued work would otherwise wait for a busy one.
    if (idle_ < tasks_.size() && workers_.size() < max_workers_) {
      workers_.emplace_back([this] { Work(); });
    }
  }
  cv_.notify_one();
  return true;
}

void TaskPool::Shutdown() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    // The threads are moved out so that the joins run without mu_, which every worker must take
    // again to finish.
    workers.swap(workers_);
  }
  cv_.notify_all();
  for (auto& w : workers) {
    if (w.joinable()) w.join();
  }
}

std::size_t TaskPool::Workers() const {
  std::lock_guard lock(mu_);
  return workers_.size();
}

void TaskPool::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [&] { return closing_ || !tasks_.empty(); });
    --idle_;
    if (tasks_.empty()) return;  // closing and nothing left to run
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

TimerQueue::~TimerQueue() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TimerQueue::After(Duration delay, std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (closing_) return;
    // The sequence number keeps keys unique, so emplace cannot drop a callback that shares its due
    // time with another.
    due_.emplace(std::make_pair(Clock::now() + std::max(delay, Duration::zero()), sequence_++),
                 std::move(fn));
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  cv_.notify_all();
}

std::size_t TimerQueue::Scheduled() const {
  std::lock_guard lock(mu_);
  return due_.size();
}

void TimerQueue::Run() {
  std::unique_lock lock(mu_);
  while (!closing_) {
    if (due_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = due_.begin();
    if (Clock::now() < first->first.first) {
      // An earlier callback or closing also ends this wait, so the loop picks the first entry
      // afresh.
      cv_.wait_until(lock, first->first.first);
      continue;
    }
    auto fn = std::move(first->second);
    due_.erase(first);
    lock.unlock();
    fn();
    lock.lock();
  }
}

}  // namespace vantle::concurrency
