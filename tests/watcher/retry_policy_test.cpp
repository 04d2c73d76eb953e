// The retry policy of a batch upload: its repeat count and the pause before each repeat.

#include "watcher/retry_policy.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vantle::watcher {
namespace {

using namespace std::chrono_literals;

vantle::Error HttpError(int status, std::optional<std::chrono::seconds> retry_after = {}) {
  vantle::Error e("server said no", vantle::ErrorKind::Http, status);
  e.retry_after = retry_after;
  return e;
}

TEST(Backoff, DoublesFromTheFirstPauseUpToTheLimitWithJitterOnTop) {
  const RetryPolicy policy;  // 2 s doubling to 30 s
  struct Case {
    int retry;
    double jitter;
    vantle::Duration delay;
  };
  const std::vector<Case> cases = {
      {1, 0.0, 2s},       {2, 0.0, 4s},   {3, 0.0, 8s},     {4, 0.0, 16s},
      {5, 0.0, 30s},      {40, 0.0, 30s}, {1, 0.5, 2500ms}, {3, 0.99, 8s + 3960ms},
      {4, 0.99, 23920ms}, {5, 0.99, 30s},  // with jitter the limit holds as well
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BackoffDelay(policy, c.retry, HttpError(500), c.jitter), c.delay)
        << "retry " << c.retry << " jitter " << c.jitter;
  }
}

TEST(Backoff, RetryAfterCountsOnlyForBusyRepliesAndOnlyWhenLonger) {
  const RetryPolicy policy;
  struct Case {
    vantle::Error error;
    vantle::Duration delay;
  };
  const std::vector<Case> cases = {
      {HttpError(503, 20s), 20s},  {HttpError(429, 45s), 45s},
      {HttpError(503, 1s), 2s},     // shorter than the backoff: the backoff holds
      {HttpError(503, 24h), 2min},  // a wait beyond reason is cut
      {HttpError(500, 20s), 2s},    // other statuses do not ask to wait
      {HttpError(503), 2s},         // no header
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BackoffDelay(policy, 1, c.error, 0.0), c.delay) << c.error.status;
  }
}

TEST(Backoff, PauseWaitsAndWakesAtOnceOnCancellation) {
  const RetryPolicy fast{10ms, 40ms, 1s};
  auto ctx = concurrency::Context::Background().WithCancel();
  auto pause = NewBackoffPause(fast, ctx);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(pause(1, HttpError(500)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 10ms);

  // A long pause (a server asking for a minute) ends as soon as the run is cancelled.
  const RetryPolicy slow{1min, 1min, 1min};
  auto long_pause = NewBackoffPause(slow, ctx);
  std::atomic<bool> finished{false};
  std::atomic<bool> went_on{true};
  std::thread waiter([&] {
    went_on = long_pause(1, HttpError(503, 60s));
    finished = true;
  });
  std::this_thread::sleep_for(20ms);  // only lets the waiter start; the result holds either way
  start = std::chrono::steady_clock::now();
  ctx.Cancel();
  waiter.join();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(went_on);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(Backoff, RepeatsEndOnceThePolicysCountIsUsedUp) {
  auto ctx = concurrency::Context::Background().WithCancel();
  struct Case {
    const char* name;
    RetryPause pause;
    int allowed;
  };
  RetryPolicy two_quick{1ms, 1ms, 1ms};
  two_quick.MaxRetries = 2;
  RetryPolicy none{1ms, 1ms, 1ms};
  none.MaxRetries = 0;
  const std::vector<Case> cases = {{"backoff, two repeats", NewBackoffPause(two_quick, ctx), 2},
                                   {"backoff, no repeat", NewBackoffPause(none, ctx), 0},
                                   {"default without waiting", NoPause(), 3},
                                   {"one repeat without waiting", NoPause(1), 1}};
  for (const Case& c : cases) {
    for (int retry = 1; retry <= 5; ++retry) {
      EXPECT_EQ(c.pause(retry, HttpError(503)), retry <= c.allowed) << c.name << " retry " << retry;
    }
  }

  // Used up: refused at once, without waiting for a pause of a minute.
  RetryPolicy slow{1min, 1min, 1min};
  slow.MaxRetries = 1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(NewBackoffPause(slow, ctx)(2, HttpError(503)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

}  // namespace
}  // namespace vantle::watcher
