#include "watcher/processor.hpp"

#include <fmt/format.h>

#include "concurrency/selector.hpp"
#include "concurrency/timer.hpp"
#include "logger/logger.hpp"
#include "watcher/errors.hpp"

namespace vantle::watcher {

Storage NewStorage() {
  Storage storage;
  for (UploadPriority p = 0; p <= 3; p++) storage[p];
  return storage;
}

bool HasAnyCandidates(const Storage& storage) {
  for (const auto& [priority, bucket] : storage) {
    for (const auto& [path, entry] : bucket) {
      if (entry->Status() == FileStatus::Ready) return true;
    }
  }
  return false;
}

Processor::Processor(std::shared_ptr<const WatcherConfig> config, RuleListsPtr rule_lists,
                     std::shared_ptr<CandidatesQueue> candidates_chan,
                     std::shared_ptr<BatchQueue> batch_queue,
                     std::shared_ptr<EntryQueue> retry_chan)
    : config_(std::move(config)),
      candidates_(NewStorage()),
      candidates_chan_(std::move(candidates_chan)),
      retry_chan_(std::move(retry_chan)),
      batch_queue_(std::move(batch_queue)),
      rule_lists_(std::move(rule_lists)) {}

Processor::~Processor() {
  ctx_.Cancel();
  if (task_.joinable()) task_.join();
}

Stop Processor::Start(const concurrency::Context& ctx) {
  logger::Trace("starting processor module...");
  ctx_ = ctx.WithCancel();
  task_ = std::thread([this, task_ctx = ctx_] { Run(task_ctx); });
  logger::Trace("processor module started");
  return [this]() -> vantle::Status {
    logger::Trace("stopping processor module...");
    ctx_.Cancel();
    return vantle::Ok();
  };
}

void Processor::Run(concurrency::Context ctx) {
  concurrency::Ticker ticker(config_->ProcessInterval);
  bool running = true;
  concurrency::Selector select;
  select.OnDone(ctx, [&] { running = false; });
  select.OnTick(ticker, [&] {
    for (int i = 0; i < config_->ThreadsCount && !ctx.Cancelled(); ++i) Pass(ctx);
  });
  select.OnReceive<std::vector<FileEntryPtr>>(
      candidates_chan_, [&](std::vector<FileEntryPtr> list) { Distribute(list); });
  while (running) select.Wait();
  logger::Debug("processor module stopped");
}

void Processor::Distribute(const std::vector<FileEntryPtr>& entries) {
  work_hint_ = work_hint_ || !entries.empty();
  for (const auto& entry : entries) {
    if (!entry) continue;
    // A path already waiting keeps its entry (and the key that views that entry's path).
    candidates_[entry->Priority()].try_emplace(std::string_view(entry->Path()), entry);
  }
}

bool Processor::BatchFailedSinceLastPass() {
  bool failed = false;
  std::erase_if(outstanding_, [&](const BatchPtr& b) {
    const BatchStatus status = b->GetStatus();
    failed = failed || status == BatchStatus::Failed;
    return status == BatchStatus::Completed || status == BatchStatus::Failed;
  });
  return failed;
}

bool Processor::HasReleasableOrphans() const {
  auto bucket = candidates_.find(PriorityOf(AttachType));
  if (bucket == candidates_.end()) return false;
  for (const auto& candidate : bucket->second) {
    const FileEntryPtr& entry = candidate.second;
    if (entry->Status() != FileStatus::Orphan) continue;
    const auto listed = rule_lists_->Delay.InList(entry->Path());
    if (listed && listed->Parent &&
        listed->Parent->Status().In(FileStatus::Complete, FileStatus::Skipped, FileStatus::Failed,
                                    FileStatus::Batched, FileStatus::Uploading)) {
      return true;
    }
  }
  return false;
}

BatchPtr Processor::Pass(const concurrency::Context& ctx) {
  // A pass also runs for files whose batch failed (once discovery has stopped nothing else would
  // send them back to the pre-processor, and the run would hang until its timeout), and for
  // orphans whose parent has been dealt with (else they would never be uploaded).
  const bool batch_failed = BatchFailedSinceLastPass();
  if (!work_hint_ && !batch_failed) return nullptr;
  if (!batch_failed && !HasAnyCandidates(candidates_) && !HasReleasableOrphans()) {
    work_hint_ = false;
    return nullptr;
  }
  auto batch = NewBatch(config_->BatchSize);
  for (auto& [priority, bucket] : candidates_) Examine(bucket, *batch);
  if (batch->Len() == 0) {
    work_hint_ = false;
    return nullptr;
  }
  work_hint_ = true;  // more may be waiting behind a full batch
  batch->Queued();
  // Waits while the uploader is behind; meanwhile this task does nothing else.
  if (!batch_queue_->Send(batch, ctx)) return nullptr;
  outstanding_.push_back(batch);
  return batch;
}

void Processor::Examine(CandidateBucket& bucket, Batch& batch) {
  for (auto it = bucket.begin(); it != bucket.end();) {
    const FileEntryPtr& entry = it->second;
    // A final status never changes again: the entry leaves the store, so later passes neither
    // walk past every file uploaded long ago nor stop at a large one that is long done.
    const FileStatus status = entry->Status();
    if (status.In(FileStatus::Complete, FileStatus::Skipped, FileStatus::Failed)) {
      logger::Tracef("File {} is in {} status. Removing it from queue.", entry->Path(),
                     status.String());
      it = bucket.erase(it);
      continue;
    }
    // Then fullness, whatever the entry's status.
    if (batch.IsFull(entry->Size())) {
      logger::Tracef("Batch (size={}, len={}) is full", batch.Size(), batch.Len());
      return;
    }
    if (!IsOrphan(entry) && Validate(entry) && ClaimName(entry)) {
      batch.Append(entry);
      logger::Tracef("File {} joins a batch", entry->Path());
    }
    ++it;
  }
}

bool Processor::IsOrphan(const FileEntryPtr& entry) {
  if (entry->GetType() != AttachType) return false;
  // An attachment already dealt with keeps its status: an uploaded file must not turn Orphan
  // because its parent is being uploaded again. Validation passes over it.
  if (entry->Status().In(FileStatus::Complete, FileStatus::Skipped, FileStatus::Failed,
                         FileStatus::Batched, FileStatus::Uploading)) {
    return false;
  }
  const auto listed = rule_lists_->Delay.InList(entry->Path());
  const FileStatus parent_status =
      listed && listed->Parent ? listed->Parent->Status() : FileStatus::Orphan;
  if (!listed || parent_status.NotIn(FileStatus::Complete, FileStatus::Skipped, FileStatus::Failed,
                                     FileStatus::Batched, FileStatus::Uploading)) {
    entry->SetStatus(FileStatus::Orphan);
    return true;
  }
  if (parent_status == FileStatus::Skipped) {
    const auto parent_err = listed->Parent->SkipErr();
    const vantle::Error cause = parent_err ? *parent_err : vantle::Error("parent file skipped");
    entry->SetSkipError(vantle::Error::Wrap("skipped cause parent file: " + cause.what(), cause));
    entry->SetStatus(FileStatus::Skipped);
    return true;
  }
  if (entry->Status() == FileStatus::Orphan) entry->SetStatus(FileStatus::Ready);
  return false;
}

bool Processor::Validate(const FileEntryPtr& entry) {
  const std::string& path = entry->Path();
  const FileStatus status = entry->Status();
  if (status.In(FileStatus::Complete, FileStatus::Skipped, FileStatus::Failed, FileStatus::Batched,
                FileStatus::Uploading)) {
    logger::Tracef("File {} is in {} status. Removing it from queue.", path, status.String());
    return false;
  }

  std::optional<vantle::Error> skip = entry->SkipErr();
  if (!skip) {
    if (auto listed = rule_lists_->Skipped(path)) {
      skip = listed->Err.ToError();
      entry->SetSkipError(skip);
    }
  }
  if (skip) {
    logger::Debugf("File {} is skipped. Reason: {}", path, skip->what());
    entry->SetStatus(FileStatus::Skipped);
    return false;
  }

  // A record that a scan re-hashed while it was being rewritten can look unchanged: while the
  // tests run, one that does not decode right before batching goes back to wait.
  const bool tests_running = tests_->Running();
  if (!entry->Validate(/*count_failure=*/!tests_running) || entry->Status() != FileStatus::Ready ||
      (tests_running && !entry->Decodes())) {
    logger::Debugf("File {} not ready to uploading. Moving it from [{}] to [{}] and push to retry",
                   path, entry->Status().String(), FileStatus::Retry.String());
    entry->SetStatus(FileStatus::Retry);
    // A detached send, so this task never waits on the retry queue.
    retry_chan_->SendAsync(entry);
    return false;
  }

  if (entry->UploadingAttempts() >= kMaxUploadingAttempts) {
    logger::Errorf("Failed to upload file: {}. Reason: achieved max uploading retries", path);
    entry->SetStatus(FileStatus::Failed);
    return false;
  }
  return true;
}

std::size_t Processor::ResendKeptAttachments(const IndexedFiles& files) {
  if (rule_lists_->Keep.Empty()) return 0;
  std::size_t resent = 0;
  files.Range([&](const std::string& path, const FileEntryPtr& entry) {
    if (entry->Status() != FileStatus::Skipped || !rule_lists_->Keep.InList(path)) return true;
    const auto skip = entry->SkipErr();
    const auto listed = rule_lists_->Skip.InList(path);
    if (!skip || !listed || skip->what() != listed->Err.ToError().what()) return true;
    logger::Infof("file {} is listed by a test that did not pass; uploading it", path);
    entry->SetSkipError(std::nullopt);
    Resend(entry);
    ++resent;
    return true;
  });
  return resent;
}

bool Processor::ClaimName(const FileEntryPtr& entry) {
  const std::string& path = entry->Path();
  const auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto [it, free] = sent_names_.try_emplace(name, entry);
  const FileEntryPtr& holder = it->second;
  // The same path sent again (a record changed after its upload) keeps its name; a holder whose
  // upload failed for good hands it on.
  if (free || holder == entry || holder->Path() == path) return true;
  if (holder->Status() == FileStatus::Failed) {
    it->second = entry;
    return true;
  }
  if (entry->FileHash() == holder->FileHash() && !entry->FileHash().empty()) {
    logger::Infof("file {} is skipped: {} was sent under the same name with the same content", path,
                  holder->Path());
    entry->SetSkipError(
        SkipError{fmt::format("duplicate of {}: the same name and content", holder->Path()), false}
            .ToError());
    entry->SetStatus(FileStatus::Skipped);
    return false;
  }
  const std::string reason = fmt::format("another file named {} was sent in this session", name);
  logger::Errorf("file {} is not sent: {} ({})", path, reason, holder->Path());
  entry->SetIndexError(vantle::Error(reason));
  entry->SetStatus(FileStatus::Failed);
  return false;
}

void Processor::Resend(const FileEntryPtr& entry) {
  // The stored hash must be that of the new content, or no validation would ever agree with it.
  entry->Update();
  entry->SetStatus(FileStatus::Retry);
  retry_chan_->SendAsync(entry);
}

}  // namespace vantle::watcher
