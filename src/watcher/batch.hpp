#pragma once
// A batch: the unit of upload. It carries its entries, sends their paths to the upload function,
// repeats an attempt that failed for a reason that may pass as its retry pause allows, splits
// itself when the server refuses some of its files for good, and records status, repeats, error,
// timing and the files the server accepted for the upload statistics.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/duration.hpp"
#include "common/error.hpp"
#include "concurrency/context.hpp"
#include "watcher/callbacks.hpp"
#include "watcher/files.hpp"
#include "watcher/retry_policy.hpp"
#include "watcher/run_report.hpp"

namespace vantle::watcher {

// Where a batch is in its life.
enum class BatchStatus : std::int8_t {
  New = 0,        // created, being filled
  Queued = 1,     // handed to the batch queue
  Uploading = 2,  // an upload attempt is running
  Completed = 3,  // an attempt succeeded
  Retrying = 4,   // between a failed attempt and the next one
  Failed = 5,     // the last allowed attempt failed
};

// "New", "Queued", "Uploading", "Completed", "Failed"; empty for Retrying.
std::string String(BatchStatus status);

// Most files in one batch.
inline constexpr int kMaxBatchFiles = 100;
class Batch {
 public:
  // An empty batch whose summed size stays below `max_size` bytes (a lone larger file excepted).
  explicit Batch(std::int64_t max_size);

  // Adds the entry and sets it Batched.
  void Append(const FileEntryPtr& entry);
  // The entries in append order.
  std::vector<FileEntryPtr> Entries() const;
  // True when an entry of `entry_size` bytes must not join: never for an empty batch; always at
  // 100 entries; otherwise when the summed size would reach the limit.
  bool IsFull(std::int64_t entry_size) const;
  // Sets the batch Queued.
  void Queued();
  // The paths of the entries now Uploading, in append order.
  std::vector<std::string> GetPaths() const;
  // Uploads the batch. Its entries turn Uploading (those that reached a final status meanwhile
  // keep it) and are sent in one request; the files the server accepts become Complete.
  //  - A refusal that a repeat cannot change (RetryCannotHelp) splits the files in two halves,
  //    sent one after the other, until a refused file stands alone: it ends Failed, with the
  //    server's error as its reason.
  //  - A file found gone after a failed request ends Skipped ("no such file or directory") and the
  //    others are sent again at once: that is no repeat of the failed attempt.
  //  - Any other failure is repeated while `pause` allows it: the pause waits before each repeat
  //    and returns false when the repeats are used up or the run is cancelled, which ends the
  //    attempts. The uploader passes its retry policy's backoff; the default repeats three times
  //    without waiting.
  // `cancel` aborts a request in flight and ends the attempts. Files left unsent go to Retry with
  // one more failed upload counted, and the batch is Failed with the last error, which is
  // returned. A batch whose files all ended Failed is Failed as well.
  vantle::Status Upload(const watcher::Upload& upload, const RetryPause& pause = NoPause(),
                        const concurrency::Context& cancel = concurrency::Context::Background());
  BatchStatus GetStatus() const;

  // Statistics.
  std::string StatusText() const;
  int Len() const;
  int Uploaded() const;  // files the server accepted
  // True when the server accepted this entry's file in this batch.
  bool Accepted(const FileEntry& entry) const;
  std::int64_t Size() const;
  // Of the last attempt: the pause before it does not count, nor does an attempt not yet begun.
  // An attempt still running counts up to now.
  vantle::Duration Duration() const;
  std::int8_t Retries() const;
  std::optional<vantle::Error> Err() const;
  TimePoint Start() const;
  TimePoint Stop() const;  // now while an attempt runs
  // All of the above at once, for the upload report.
  BatchReport Report() const;

 private:
  using Group = std::vector<FileEntryPtr>;

  // What one request for a group came to; the upload loop decides what follows.
  enum class SendOutcome {
    Accepted,   // the server took the group (files that changed meanwhile stay to be sent again)
    Vanished,   // the request failed and a file of the group is gone: the others go again at once
    Refused,    // the server refused the group for good: repeating the same request cannot help
    Retryable,  // any other failure: the attempt may be repeated after a pause
    Cancelled,  // the request was aborted by the run's stop
  };
  struct Sent {
    SendOutcome Outcome;
    // The failure of the request; for Accepted, the last file that changed while it was sent.
    std::optional<vantle::Error> Err;
  };
  // Sends the group in one request and sorts out the answer; accepted files are recorded here.
  Sent Send(const Group& group, const watcher::Upload& upload, const concurrency::Context& cancel);

  // Entries still Batched become Uploading; ones that reached a final status meanwhile keep it.
  void MarkUploading() const;
  // A new attempt begins now: status Uploading, start stamped, no stop time until it ends.
  void BeginAttempt();
  // The request of the attempt has returned.
  void EndRequest();
  // The group's files reached the server.
  void Accept(const Group& group);
  // Files of the group whose files are gone end Skipped; true when there was any.
  static bool DropVanished(const Group& group);
  // The server refused this file for good.
  void Reject(const FileEntryPtr& entry, const vantle::Error& error);
  // Final statuses and the outcome once no more requests are sent; `failure` is the error that
  // left files unsent, if any.
  vantle::Status Finish(std::int64_t size, std::optional<vantle::Error> failure);

  mutable std::mutex mu_;
  std::vector<FileEntryPtr> batch_;
  // Sizes of the entries as they were appended, summed, so the fullness test costs no walk.
  std::int64_t appended_size_ = 0;
  const std::int64_t max_size_;
  std::int8_t retries_ = 0;
  int uploaded_ = 0;
  std::vector<const FileEntry*> accepted_;  // at most kMaxBatchFiles
  std::optional<vantle::Error> err_;
  // The last refusal of a file, kept as the batch's error when the other files went through.
  std::optional<vantle::Error> refusal_;
  BatchStatus status_ = BatchStatus::New;
  TimePoint start_;
  // Unset while an attempt runs.
  std::optional<TimePoint> stop_;
};
using BatchPtr = std::shared_ptr<Batch>;

// A new empty batch with the byte limit.
BatchPtr NewBatch(std::int64_t max_size);

}  // namespace vantle::watcher
