#pragma once
// The fixed waits of the watcher pipeline, gathered in one place so tests can shorten them.

#include <chrono>

#include "common/duration.hpp"
#include "watcher/retry_policy.hpp"

namespace vantle::watcher {

struct Timings {
  // Pause before the pre-processor tries a file that failed validation again.
  vantle::Duration RetryDelay = std::chrono::milliseconds(500);
  // Longest wait of the uploader's stop for the uploads in flight.
  vantle::Duration UploadDrainLimit = std::chrono::seconds(3);
  // Longest wait, after that, for the aborted uploads to end (an aborted request ends within
  // about a second).
  vantle::Duration UploadAbortLimit = std::chrono::seconds(2);
  // Period of the watcher's indexing-settled check while stopping.
  vantle::Duration IndexCheckInterval = std::chrono::seconds(1);
  // Longest wait for indexing to settle while stopping.
  vantle::Duration IndexSettleLimit = std::chrono::seconds(10);
  // Pause between the two halves of the completion check.
  vantle::Duration DoneRecheckDelay = std::chrono::milliseconds(200);
  // How often a batch repeats a failed upload and how long it waits before each repeat.
  RetryPolicy Retry;
};

}  // namespace vantle::watcher
