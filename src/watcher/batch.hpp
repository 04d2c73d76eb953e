#pragma once
// A batch: the unit of upload. It carries its entries, sends their paths to the upload function
// with up to three immediate repeats on failure, and records status, repeats, error and timing for
// the upload statistics.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/duration.hpp"
#include "common/error.hpp"
#include "tables/stats.hpp"
#include "watcher/files.hpp"
#include "watcher/funcs.hpp"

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
// Repeats of a failed upload attempt within one batch (four attempts in all).
inline constexpr std::int8_t kMaxBatchRetries = 3;

class Batch : public tables::BatchView {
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
  // Uploads the batch: every entry Uploading, then attempts until one succeeds or four have
  // failed; success makes the entries Complete, failure sends them to Retry with one more failed
  // upload counted. Returns the last attempt's error.
  vantle::Status Upload(const watcher::Upload& upload);
  BatchStatus GetStatus() const;

  // Statistics (tables::BatchView).
  std::string StatusText() const override;
  bool IsCompleted() const override;
  int Len() const override;
  std::int64_t Size() const override;
  vantle::Duration Duration() const override;  // of the last attempt
  std::int8_t Retries() const override;
  std::optional<vantle::Error> Err() const override;
  TimePoint Start() const override;
  TimePoint Stop() const override;

 private:
  void SetEntriesStatus(FileStatus status) const;

  mutable std::mutex mu_;
  std::vector<FileEntryPtr> batch_;
  // Sizes of the entries as they were appended, summed, so the fullness test costs no walk.
  std::int64_t appended_size_ = 0;
  const std::int64_t max_size_;
  std::int8_t retries_ = 0;
  std::optional<vantle::Error> err_;
  BatchStatus status_ = BatchStatus::New;
  TimePoint start_;
  TimePoint stop_;
};
using BatchPtr = std::shared_ptr<Batch>;

// A new empty batch with the byte limit.
BatchPtr NewBatch(std::int64_t max_size);

}  // namespace vantle::watcher
