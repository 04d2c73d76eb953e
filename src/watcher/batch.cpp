#include "watcher/batch.hpp"

#include "logger/logger.hpp"

namespace vantle::watcher {

std::string String(BatchStatus status) {
  switch (status) {
    case BatchStatus::New:
      return "New";
    case BatchStatus::Queued:
      return "Queued";
    case BatchStatus::Uploading:
      return "Uploading";
    case BatchStatus::Completed:
      return "Completed";
    case BatchStatus::Failed:
      return "Failed";
    case BatchStatus::Retrying:
      break;
  }
  return "";
}

Batch::Batch(std::int64_t max_size) : max_size_(max_size), start_(Clock::now()), stop_(start_) {}

BatchPtr NewBatch(std::int64_t max_size) {
  return std::make_shared<Batch>(max_size);
}

void Batch::Append(const FileEntryPtr& entry) {
  const std::int64_t size = entry->Size();
  {
    std::lock_guard lock(mu_);
    batch_.push_back(entry);
    appended_size_ += size;
  }
  entry->SetStatus(FileStatus::Batched);
}

std::vector<FileEntryPtr> Batch::Entries() const {
  std::lock_guard lock(mu_);
  return batch_;
}

bool Batch::IsFull(std::int64_t entry_size) const {
  std::lock_guard lock(mu_);
  if (batch_.empty()) return false;
  if (batch_.size() >= static_cast<std::size_t>(kMaxBatchFiles)) return true;
  return appended_size_ + entry_size >= max_size_;
}

void Batch::Queued() {
  std::lock_guard lock(mu_);
  status_ = BatchStatus::Queued;
}

std::vector<std::string> Batch::GetPaths() const {
  std::vector<std::string> paths;
  for (const auto& e : Entries()) {
    if (e->Status() == FileStatus::Uploading) paths.push_back(e->Path());
  }
  return paths;
}

void Batch::SetEntriesStatus(FileStatus status) const {
  for (const auto& e : Entries()) e->SetStatus(status);
}

vantle::Status Batch::Upload(const watcher::Upload& upload) {
  const std::int64_t size = Size();
  logger::Tracef("batch ({}) START uploading", size);
  SetEntriesStatus(FileStatus::Uploading);
  vantle::Status result;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      status_ = BatchStatus::Uploading;
      start_ = Clock::now();
    }
    result = upload(GetPaths());
    if (result) break;
    std::lock_guard lock(mu_);
    if (retries_ >= kMaxBatchRetries) break;
    // Repeat at once: a transient failure usually clears without a pause.
    status_ = BatchStatus::Retrying;
    ++retries_;
  }

  {
    std::lock_guard lock(mu_);
    stop_ = Clock::now();
    err_ = result ? std::nullopt : std::optional<vantle::Error>(result.error());
    status_ = result ? BatchStatus::Completed : BatchStatus::Failed;
  }
  if (result) {
    SetEntriesStatus(FileStatus::Complete);
  } else {
    for (const auto& e : Entries()) {
      e->SetStatus(FileStatus::Retry);
      e->AddUploadingAttempt();
    }
  }
  logger::Debugf("batch ({}) uploaded in [{}] with status [{}]", size,
                 vantle::FormatDuration(Duration()), String(GetStatus()));
  return result;
}

BatchStatus Batch::GetStatus() const {
  std::lock_guard lock(mu_);
  return status_;
}

std::string Batch::StatusText() const {
  return String(GetStatus());
}

bool Batch::IsCompleted() const {
  return GetStatus() == BatchStatus::Completed;
}

int Batch::Len() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(batch_.size());
}

std::int64_t Batch::Size() const {
  std::int64_t total = 0;
  for (const auto& e : Entries()) total += e->Size();
  return total;
}

vantle::Duration Batch::Duration() const {
  std::lock_guard lock(mu_);
  // An attempt still running has no stop time yet: show how long it has run so far.
  if (stop_ < start_) return Clock::now() - start_;
  return stop_ - start_;
}

std::int8_t Batch::Retries() const {
  std::lock_guard lock(mu_);
  return retries_;
}

std::optional<vantle::Error> Batch::Err() const {
  std::lock_guard lock(mu_);
  return err_;
}

TimePoint Batch::Start() const {
  std::lock_guard lock(mu_);
  return start_;
}

TimePoint Batch::Stop() const {
  std::lock_guard lock(mu_);
  return stop_;
}

}  // namespace vantle::watcher
