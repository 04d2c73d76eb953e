#include "watcher/processor.hpp"

#include <algorithm>
#include <iterator>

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
    if (bucket.Any([](const FileEntryPtr& e) { return e->Status() == FileStatus::Ready; })) {
      return true;
    }
  }
  return false;
}

namespace {

bool PathBefore(const FileEntryPtr& a, const FileEntryPtr& b) {
  return std::string_view(a->Path()) < std::string_view(b->Path());
}

}  // namespace

void CandidateBucket::Add(FileEntryPtr entry) {
  if (entries_.size() == head_ || PathBefore(entries_.back(), entry)) {
    entries_.push_back(std::move(entry));
  } else if (entries_.back()->Path() != entry->Path()) {
    late_.push_back(std::move(entry));
  }
}

void CandidateBucket::Settle() {
  if (late_.empty()) return;
  // The first of equal paths stays, among the late ones and against those already waiting.
  std::stable_sort(late_.begin(), late_.end(), PathBefore);
  auto last = std::unique(late_.begin(), late_.end(),
                          [](const auto& a, const auto& b) { return a->Path() == b->Path(); });
  late_.erase(last, late_.end());
  const auto waiting_begin = entries_.begin() + static_cast<std::ptrdiff_t>(head_);
  const auto waiting_end = entries_.end();
  std::erase_if(late_, [&](const FileEntryPtr& e) {
    return std::binary_search(waiting_begin, waiting_end, e, PathBefore);
  });
  const std::size_t middle = entries_.size();
  entries_.insert(entries_.end(), std::make_move_iterator(late_.begin()),
                  std::make_move_iterator(late_.end()));
  late_.clear();
  late_.shrink_to_fit();
  std::inplace_merge(entries_.begin() + static_cast<std::ptrdiff_t>(head_),
                     entries_.begin() + static_cast<std::ptrdiff_t>(middle), entries_.end(),
                     PathBefore);
}

void CandidateBucket::CloseGaps(std::size_t end) {
  std::size_t write = end;
  for (std::size_t read = end; read-- > head_;) {
    if (!entries_[read]) continue;
    if (--write != read) entries_[write] = std::move(entries_[read]);
  }
  head_ = write;
  if (head_ == entries_.size()) {
    entries_.clear();
    head_ = 0;
  } else if (head_ > entries_.size() / 2) {
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  // A drained bucket gives its room back: the store's peak was early in a large run, and the
  // names claimed grow towards the end.
  if (entries_.capacity() > 64 && entries_.size() < entries_.capacity() / 4) {
    entries_.shrink_to_fit();
  }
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
    if (entry) candidates_[entry->Priority()].Add(entry);
  }
  for (auto& [priority, bucket] : candidates_) bucket.Settle();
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
  return bucket->second.Any([&](const FileEntryPtr& entry) {
    if (entry->Status() != FileStatus::Orphan) return false;
    const auto listed = rule_lists_->Delay.InList(entry->Path());
    return listed && listed->Parent &&
           listed->Parent->Status().In(FileStatus::Complete, FileStatus::Skipped,
                                       FileStatus::Failed, FileStatus::Batched,
                                       FileStatus::Uploading);
  });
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
  using Step = CandidateBucket::Step;
  bucket.Walk([&](const FileEntryPtr& entry) {
    // A final status never changes again: the entry leaves the store, so later passes neither
    // walk past every file uploaded long ago nor stop at a large one that is long done.
    const FileStatus status = entry->Status();
    if (status.In(FileStatus::Complete, FileStatus::Skipped, FileStatus::Failed)) {
      logger::Tracef("File {} is in {} status. Removing it from queue.", entry->Path(),
                     status.String());
      return Step::Remove;
    }
    // Then fullness, whatever the entry's status.
    if (batch.IsFull(entry->Size())) {
      logger::Tracef("Batch (size={}, len={}) is full", batch.Size(), batch.Len());
      return Step::Stop;
    }
    if (!IsOrphan(entry) && Validate(entry) && ClaimName(entry)) {
      batch.Append(entry);
      logger::Tracef("File {} joins a batch", entry->Path());
    }
    return Step::Keep;
  });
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
  const std::string_view path = entry->Path();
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
  const std::string_view path = entry->Path();
  auto [holder, free] = sent_names_.Insert(entry);
  // The same path sent again (a record changed after its upload) keeps its name; a holder whose
  // upload failed for good hands it on (the name, and so the slot's key, stay the same).
  if (free || holder == entry || holder->Path() == path) return true;
  if (holder->Status() == FileStatus::Failed) {
    holder = entry;
    return true;
  }
  const std::string_view name = BaseNameKey()(*entry);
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
