#pragma once
// Executors for short tasks, so a pipeline never spends one OS thread per file.
//   TaskPool   - at most N worker threads, started only when work is waiting and no worker is idle;
//                tasks run in submission order.
//   TimerQueue - one thread that runs callbacks after a delay (delayed hand-overs, retries).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/duration.hpp"
#include "concurrency/notifier.hpp"

namespace vantle::concurrency {

class TaskPool {
 public:
  // A pool of at most `max_workers` threads (at least one).
  explicit TaskPool(std::size_t max_workers);
  // Same as Shutdown.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task`; false (and the task is dropped) after Shutdown.
  bool Submit(std::function<void()> task);
  // Refuses new tasks, runs the queued ones, and joins the workers.
  void Shutdown();
  // Threads started so far; never above the maximum.
  std::size_t Workers() const;

 private:
  void Work();

  const std::size_t max_workers_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool closing_ = false;
};

class TimerQueue {
 public:
  TimerQueue() = default;
  // Drops the callbacks that are not yet due and joins the thread.
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Runs `fn` on the queue's thread once `delay` has passed. Callbacks must be short and must not
  // block: they hold up the ones due after them.
  void After(Duration delay, std::function<void()> fn);
  // Callbacks waiting for their time.
  std::size_t Scheduled() const;

 private:
  void Run();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Keyed by due time and then by arrival, so equal due times run in the order scheduled.
  std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> due_;
  std::uint64_t sequence_ = 0;
  std::thread thread_;
  bool closing_ = false;
};

}  // namespace vantle::concurrency
