#pragma once
// How a batch repeats an upload that failed for a reason that may pass: how many repeats, and the
// pause before each, exponential with jitter, stretched to the wait a busy server asks for, and cut
// short when the run is cancelled. The batch asks before every repeat; the uploader sets the
// policy.

#include <chrono>
#include <cstdint>
#include <functional>

#include "common/duration.hpp"
#include "common/error.hpp"
#include "concurrency/context.hpp"

namespace vantle::watcher {

// How often a batch repeats a failed upload and how long it waits before each repeat.
struct RetryPolicy {
  // Pause before the second attempt; each later pause doubles it.
  vantle::Duration First = std::chrono::seconds(2);
  // Longest pause the doubling reaches.
  vantle::Duration Limit = std::chrono::seconds(30);
  // Longest "Retry-After" wait honoured, so a server cannot park an upload task for hours.
  vantle::Duration RetryAfterLimit = std::chrono::minutes(2);
  // Repeats after the first attempt (four attempts in all).
  std::int8_t MaxRetries = 3;
};

// The pause before retry number `retry` (1 before the second attempt): First doubled for every
// earlier retry and capped at Limit, plus up to half of that again as jitter (`jitter` in [0, 1),
// still capped at Limit). After a 429 or 503 reply that carries "Retry-After", that wait counts
// when it is longer, up to RetryAfterLimit.
vantle::Duration BackoffDelay(const RetryPolicy& policy, int retry, const vantle::Error& error,
                              double jitter);

// True for a server reply that repeating the same request cannot change (400, 403, 404, 413, 415,
// 422): the batch is split instead, so only the refused files fail. Other HTTP statuses (5xx, 408,
// 429, ...), network errors and time limits are worth another attempt after a pause.
bool RetryCannotHelp(const vantle::Error& error);

// Decides whether to attempt once more after a failed attempt and waits first: called with the
// retry number (1 before the second attempt) and the attempt's error; false ends the attempts.
using RetryPause = std::function<bool(int retry, const vantle::Error& error)>;

// Allows the policy's MaxRetries repeats, each after BackoffDelay with random jitter; false once
// they are used up (without waiting) or when `ctx` is cancelled during the wait (at once).
RetryPause NewBackoffPause(RetryPolicy policy, concurrency::Context ctx);
// Allows `max_retries` repeats with no wait between attempts.
RetryPause NoPause(std::int8_t max_retries = RetryPolicy{}.MaxRetries);

}  // namespace vantle::watcher
