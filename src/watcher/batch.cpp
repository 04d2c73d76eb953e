#include "watcher/batch.hpp"

#include <algorithm>
#include <deque>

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

// Until an attempt begins, start and stop are the moment of creation: a batch not yet sent has
// lasted no time.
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
  // A batch is kept for the statistics until the run ends, and none is appended to once queued.
  batch_.shrink_to_fit();
}

std::vector<std::string> Batch::GetPaths() const {
  std::vector<std::string> paths;
  for (const auto& e : Entries()) {
    if (e->Status() == FileStatus::Uploading) paths.emplace_back(e->Path());
  }
  return paths;
}

namespace {

// The entries of the group that are still to be sent: the completion check may have found a file
// gone (Skipped) while it waited.
std::vector<FileEntryPtr> StillUploading(const std::vector<FileEntryPtr>& group) {
  std::vector<FileEntryPtr> live;
  for (const auto& e : group) {
    if (e->Status() == FileStatus::Uploading) live.push_back(e);
  }
  return live;
}

// The fingerprint of each file of the group as it is sent: the one its validation before batching
// found (a change since then shows after the reply as a change while it was sent, and the file is
// looked at again), else taken now; none for one that cannot be stat'ed (the request then tells).
std::vector<std::optional<StatFingerprint>> FingerprintsOf(const std::vector<FileEntryPtr>& group) {
  std::vector<std::optional<StatFingerprint>> prints;
  prints.reserve(group.size());
  for (const auto& e : group) {
    if (auto validated = e->ValidatedFingerprint()) {
      prints.push_back(validated);
      continue;
    }
    auto stamp = StampNow(std::string(e->Path()));
    prints.push_back(stamp ? std::optional(stamp->Before) : std::nullopt);
  }
  return prints;
}

// Why a file sent whole may not be what the server holds: its size or change times moved while
// it was read for the request. Nothing for a file unchanged, or gone (the server read it whole).
std::optional<vantle::Error> ChangedWhileSent(const FileEntry& entry,
                                              const std::optional<StatFingerprint>& before) {
  if (!before) return std::nullopt;
  const auto now = StampNow(std::string(entry.Path()));
  if (!now || now->Before == *before) return std::nullopt;
  return vantle::Error(fmt::format("{} changed while it was sent (size {} before, {} after)",
                                   entry.Path(), before->Size, now->Before.Size));
}

std::vector<std::string> PathsOf(const std::vector<FileEntryPtr>& group) {
  std::vector<std::string> paths;
  paths.reserve(group.size());
  for (const auto& e : group) paths.emplace_back(e->Path());
  return paths;
}

}  // namespace

void Batch::MarkUploading() const {
  for (const auto& e : Entries()) {
    if (e->Status() == FileStatus::Batched) e->SetStatus(FileStatus::Uploading);
  }
}

void Batch::BeginAttempt() {
  std::lock_guard lock(mu_);
  status_ = BatchStatus::Uploading;
  start_ = Clock::now();
  stop_.reset();
}

void Batch::EndRequest() {
  std::lock_guard lock(mu_);
  stop_ = Clock::now();
}

void Batch::Accept(const Group& group) {
  for (const auto& e : group) {
    // The server read the whole file, so it counts as sent even if the completion check saw it
    // vanish while the request ran.
    e->SetSkipError(std::nullopt);
    e->SetStatus(FileStatus::Complete);
  }
  std::lock_guard lock(mu_);
  uploaded_ += static_cast<int>(group.size());
  if (accepted_.empty()) accepted_.reserve(batch_.size());
  for (const auto& e : group) accepted_.push_back(e.get());
}

bool Batch::Accepted(const FileEntry& entry) const {
  std::lock_guard lock(mu_);
  return std::find(accepted_.begin(), accepted_.end(), &entry) != accepted_.end();
}

bool Batch::DropVanished(const Group& group) {
  bool dropped = false;
  for (const auto& e : group) {
    if (e->StillExists()) continue;
    // As the completion check marks a vanished file.
    e->SetSkipError(vantle::Error("no such file or directory", vantle::ErrorKind::NotFound));
    e->SetStatus(FileStatus::Skipped);
    logger::Debugf("File {} is gone; it is left out of its batch", e->Path());
    dropped = true;
  }
  return dropped;
}

void Batch::Reject(const FileEntryPtr& entry, const vantle::Error& error) {
  logger::Errorf("Failed to upload file: {}. Reason: {}", entry->Path(), error.what());
  entry->SetSkipError(error);
  entry->SetStatus(FileStatus::Failed);
  std::lock_guard lock(mu_);
  refusal_ = error;
}

vantle::Status Batch::Upload(const watcher::Upload& upload, const RetryPause& pause,
                             const concurrency::Context& cancel) {
  const std::int64_t size = Size();
  logger::Tracef("batch ({}) START uploading", size);
  MarkUploading();
  // Files are sent group by group; a group refused for good is replaced by its two halves.
  std::deque<Group> groups{Entries()};
  std::optional<vantle::Error> failure;  // the failure that awaits a repeat
  std::optional<vantle::Error> changed;  // the last file that changed while it was sent
  BeginAttempt();
  while (!groups.empty()) {
    const Group group = StillUploading(groups.front());
    if (group.empty()) {
      // Every file of a failing group is gone: nothing is left to repeat.
      groups.pop_front();
      failure.reset();
      continue;
    }
    if (failure) {
      if (!pause || !pause(retries_ + 1, *failure)) break;
      {
        std::lock_guard lock(mu_);
        ++retries_;
      }
      BeginAttempt();
      failure.reset();
    }
    if (cancel.Cancelled()) {
      failure = vantle::Error("context canceled", vantle::ErrorKind::Canceled);
      break;
    }
    Sent sent = Send(group, upload, cancel);
    switch (sent.Outcome) {
      case SendOutcome::Accepted:
        if (sent.Err) changed = std::move(sent.Err);
        groups.pop_front();
        continue;
      case SendOutcome::Vanished:
        continue;
      case SendOutcome::Cancelled:
        failure = std::move(sent.Err);
        break;  // out of the switch, and then of the attempts
      case SendOutcome::Refused:
        groups.pop_front();
        if (group.size() == 1) {
          Reject(group.front(), *sent.Err);
        } else {
          const auto half = group.begin() + static_cast<std::ptrdiff_t>(group.size() / 2);
          groups.emplace_front(half, group.end());
          groups.emplace_front(group.begin(), half);
        }
        continue;
      case SendOutcome::Retryable: {
        failure = std::move(sent.Err);
        std::lock_guard lock(mu_);
        status_ = BatchStatus::Retrying;
        continue;
      }
    }
    break;
  }
  if (!failure && changed) failure = changed;
  return Finish(size, std::move(failure));
}

Batch::Sent Batch::Send(const Group& group, const watcher::Upload& upload,
                        const concurrency::Context& cancel) {
  for (const auto& e : group) e->CountUploadRequest();
  const auto before = FingerprintsOf(group);
  auto sent = upload(PathsOf(group), cancel);
  EndRequest();
  if (!sent) {
    // A file that vanished explains the failure, whatever it was.
    if (DropVanished(group)) return {SendOutcome::Vanished, std::nullopt};
    if (sent.error().kind == vantle::ErrorKind::Canceled) {
      return {SendOutcome::Cancelled, sent.error()};
    }
    if (RetryCannotHelp(sent.error())) return {SendOutcome::Refused, sent.error()};
    return {SendOutcome::Retryable, sent.error()};
  }
  // A file that changed while it was read for the request is not complete: it stays to be looked
  // at again (and sent in its new form); the others are.
  std::optional<vantle::Error> changed;
  Group accepted;
  for (std::size_t i = 0; i < group.size(); ++i) {
    if (auto change = ChangedWhileSent(*group[i], before[i])) {
      logger::Warnf("{}; it is looked at again", change->what());
      changed = std::move(change);
    } else {
      accepted.push_back(group[i]);
    }
  }
  Accept(accepted);
  return {SendOutcome::Accepted, std::move(changed)};
}

vantle::Status Batch::Finish(std::int64_t size, std::optional<vantle::Error> failure) {
  // Files never accepted nor refused go back for another batch.
  bool unsent = false;
  for (const auto& e : Entries()) {
    if (e->Status() != FileStatus::Uploading) continue;
    e->SetStatus(FileStatus::Retry);
    e->AddUploadingAttempt();
    unsent = true;
  }
  bool failed = false;
  {
    std::lock_guard lock(mu_);
    if (!stop_) stop_ = Clock::now();
    err_ = unsent && failure ? failure : refusal_;
    failed = unsent || (uploaded_ == 0 && refusal_.has_value());
    status_ = failed ? BatchStatus::Failed : BatchStatus::Completed;
  }
  logger::Debugf("batch ({}) uploaded in [{}] with status [{}]", size,
                 vantle::FormatDuration(Duration()), String(GetStatus()));
  if (!failed) return vantle::Ok();
  return vantle::Fail(*Err());
}

BatchStatus Batch::GetStatus() const {
  std::lock_guard lock(mu_);
  return status_;
}

std::string Batch::StatusText() const {
  return String(GetStatus());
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

int Batch::Uploaded() const {
  std::lock_guard lock(mu_);
  return uploaded_;
}

vantle::Duration Batch::Duration() const {
  std::lock_guard lock(mu_);
  return std::max(vantle::Duration::zero(), std::chrono::duration_cast<vantle::Duration>(
                                                stop_.value_or(Clock::now()) - start_));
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
  return stop_.value_or(Clock::now());
}

BatchReport Batch::Report() const {
  BatchReport report;
  report.StatusText = StatusText();
  report.Len = Len();
  report.Uploaded = Uploaded();
  report.Size = Size();
  report.Duration = Duration();
  report.Retries = Retries();
  report.Err = Err();
  report.Start = Start();
  report.Stop = Stop();
  return report;
}

}  // namespace vantle::watcher
