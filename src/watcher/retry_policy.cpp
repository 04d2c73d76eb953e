/*
 * Decides whether a failed upload is repeated and works out the pause before it. The callable from
 * NewBackoffPause checks the retry number, gets a delay from BackoffDelay with fresh jitter, then
 * waits on the context. It does not consult RetryCannotHelp, so callers must ask that separately.
 * Policy and context are captured by value, so the callable can outlive the call that made it.
 */
#include "watcher/retry_policy.hpp"

#include <algorithm>
#include <random>

#include "logger/logger.hpp"

namespace vantle::watcher {
namespace {

// Jitter in [0, 1) from a generator per thread, seeded differently on every run.
double RandomJitter() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

bool AsksToWait(const vantle::Error& error) {
  return error.retry_after && (error.status == 429 || error.status == 503);
}

}  // namespace

vantle::Duration BackoffDelay(const RetryPolicy& policy, int retry, const vantle::Error& error,
                              double jitter) {
  vantle::Duration base = policy.First;
  // Stopping at Limit keeps a large retry number from overflowing the duration. With the defaults,
  // retry 5 reaches 32 s and is cut to 30 s.
  for (int i = 1; i < retry && base < policy.Limit; ++i) base *= 2;
  base = std::min(base, policy.Limit);
  jitter = std::clamp(jitter, 0.0, 1.0);
  // Retry 3 with jitter 0.5 gives 8 s plus 2 s; a base already at Limit gains nothing.
  auto spread = std::chrono::duration_cast<vantle::Duration>(base * (jitter / 2));
  vantle::Duration delay = std::min(base + spread, policy.Limit);
  if (AsksToWait(error)) {
    auto asked = std::chrono::duration_cast<vantle::Duration>(*error.retry_after);
    // Applied after the Limit cap, so a 60 s request outlasts the default 30 s, while a shorter
    // one never reduces the backoff.
    delay = std::max(delay, std::min(asked, policy.RetryAfterLimit));
  }
  return delay;
}

bool RetryCannotHelp(const vantle::Error& error) {
  if (error.kind != vantle::ErrorKind::Http) return false;
  switch (error.status) {
    case 400:  // Bad Request
    case 403:  // Forbidden
    case 404:  // Not Found
    case 413:  // Content Too Large
    case 415:  // Unsupported Media Type
    case 422:  // Unprocessable Content
      return true;
    default:
      return false;
  }
}

RetryPause NewBackoffPause(RetryPolicy policy, concurrency::Context ctx) {
  return [policy, ctx](int retry, const vantle::Error& error) {
    if (retry > policy.MaxRetries) return false;
    vantle::Duration delay = BackoffDelay(policy, retry, error, RandomJitter());
    logger::Debugf("batch upload failed ({}), next attempt in [{}]", error.what(),
                   vantle::FormatDuration(delay));
    // A wait ended by cancellation yields true, negated here to stop the attempts.
    return !ctx.WaitFor(delay);
  };
}

RetryPause NoPause(std::int8_t max_retries) {
  return [max_retries](int retry, const vantle::Error&) { return retry <= max_retries; };
}

}  // namespace vantle::watcher
