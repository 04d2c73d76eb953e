#pragma once
// The pause between upload attempts of a batch: exponential with jitter, stretched to the wait a
// busy server asks for, and cut short when the run is cancelled.

#include <chrono>
#include <functional>

#include "common/duration.hpp"
#include "common/error.hpp"
#include "concurrency/context.hpp"

namespace vantle::watcher {

// How long a batch waits before its next upload attempt.
struct BackoffPolicy {
  // Pause before the second attempt; each later pause doubles it.
  vantle::Duration First = std::chrono::seconds(2);
  // Longest pause the doubling reaches.
  vantle::Duration Limit = std::chrono::seconds(30);
  // Longest "Retry-After" wait honoured, so a server cannot park an upload task for hours.
  vantle::Duration RetryAfterLimit = std::chrono::minutes(2);
};

// The pause before retry number `retry` (1 before the second attempt): First doubled for every
// earlier retry and capped at Limit, plus up to half of that again as jitter (`jitter` in [0, 1),
// still capped at Limit). After a 429 or 503 reply that carries "Retry-After", that wait counts
// when it is longer, up to RetryAfterLimit.
vantle::Duration BackoffDelay(const BackoffPolicy& policy, int retry, const vantle::Error& error,
                              double jitter);

// True for a server reply that repeating the same request cannot change (400, 403, 404, 413, 415,
// 422): the batch is split instead, so only the refused files fail. Other HTTP statuses (5xx, 408,
// 429, ...), network errors and time limits are worth another attempt after a pause.
bool RetryCannotHelp(const vantle::Error& error);

// Decides whether to attempt once more after a failed attempt and waits first: called with the
// retry number and the attempt's error, returns false when the run was cancelled meanwhile.
using RetryPause = std::function<bool(int retry, const vantle::Error& error)>;

// A pause that waits BackoffDelay with random jitter and wakes at once when `ctx` is cancelled.
RetryPause NewBackoffPause(BackoffPolicy policy, concurrency::Context ctx);

}  // namespace vantle::watcher
