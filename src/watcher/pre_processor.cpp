#include "watcher/pre_processor.hpp"

#include <chrono>
#include <ctime>
#include <iostream>

#include "concurrency/selector.hpp"
#include "concurrency/timer.hpp"
#include "logger/logger.hpp"

namespace vantle::watcher {

namespace {

// Taken while the program loads, as the origin of the "m=+" reading of the retry lines.
const auto kProcessStart = std::chrono::steady_clock::now();

// Validations counted by the failure text (the text keeps the number it always showed).
constexpr int kShownMaxRetries = 3;

const std::map<FileType, std::string>& WarningMessages() {
  static const std::map<FileType, std::string> messages = {
      {ResultType,
       "The following test results files have the size over 2,000,000 bytes and will be skipped "
       "by Vantle Quarnel:"},
      {AttachType,
       "The following attachment files have the size over 1Gb, and could be skipped on Vantle "
       "Quarnel side:"},
  };
  return messages;
}

}  // namespace

bool TooBig(const FileEntry& entry) {
  const std::int64_t size = entry.Size();
  bool too_big = false;
  if (entry.GetType() == ResultType) too_big = size > kMaxResultSize;
  if (entry.GetType() == AttachType) too_big = size > kMaxAttachmentSize;
  if (too_big) logger::Tracef("File {} is too big", entry.Path());
  return too_big;
}

std::string RetryTimestamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char date[32];
  char zone[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  std::strftime(zone, sizeof zone, "%z %Z", &local);
  auto nanos = duration_cast<nanoseconds>(now.time_since_epoch()).count() % 1'000'000'000;
  if (nanos < 0) nanos += 1'000'000'000;
  std::string fraction;
  if (nanos != 0) {
    fraction = fmt::format(".{:09d}", nanos);
    while (fraction.back() == '0') fraction.pop_back();
  }
  const double since_start =
      duration_cast<duration<double>>(steady_clock::now() - kProcessStart).count();
  return fmt::format("{}{} {} m=+{:.9f}", date, fraction, zone, since_start);
}

// ---- WarningMap ----

WarningMap::WarningMap() {
  files_[ResultType];
  files_[AttachType];
}

bool WarningMap::Record(const FileEntryPtr& entry) {
  std::lock_guard lock(mu_);
  auto kind = files_.find(entry->GetType());
  if (kind == files_.end()) return false;
  return kind->second.emplace(std::string(entry->Path()), entry).second;
}

bool WarningMap::EmptyKey(const FileType& kind) const {
  std::lock_guard lock(mu_);
  auto it = files_.find(kind);
  return it == files_.end() || it->second.empty();
}

bool WarningMap::IsEmpty() const {
  std::lock_guard lock(mu_);
  for (const auto& [kind, paths] : files_) {
    if (!paths.empty()) return false;
  }
  return true;
}

std::vector<std::string> WarningMap::Paths(const FileType& kind) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> paths;
  if (auto it = files_.find(kind); it != files_.end()) {
    for (const auto& [path, entry] : it->second) paths.push_back(path);
  }
  return paths;
}

TooBigReport WarningMap::Report() const {
  TooBigReport report;
  std::lock_guard lock(mu_);
  for (const auto& [kind, entries] : files_) {
    if (entries.empty()) continue;
    TooBigGroup group{WarningMessages().at(kind), {}};
    for (const auto& [path, entry] : entries)
      group.Files.push_back({std::string(entry->Path()), entry->Size()});
    report.Groups.push_back(std::move(group));
  }
  return report;
}

// ---- PreProcessor ----

void PreProcessor::ReportWarning() const {
  if (too_big_.IsEmpty() || !config_->Reports.OnTooBigFiles) return;
  config_->Reports.OnTooBigFiles(too_big_.Report());
}

PreProcessor::PreProcessor(std::shared_ptr<const WatcherConfig> config, Timings timings,
                           std::shared_ptr<EntryQueue> queue, std::shared_ptr<EntryQueue> retry,
                           std::shared_ptr<CandidatesQueue> batch_queue, RuleListsPtr rule_lists)
    : config_(std::move(config)),
      timings_(timings),
      rules_list_(config_->Rules),
      queue_(std::move(queue)),
      retry_(std::move(retry)),
      batch_queue_(std::move(batch_queue)),
      rule_lists_(std::move(rule_lists)),
      out_(&std::cout) {}

PreProcessor::~PreProcessor() {
  ctx_.Cancel();
  if (task_.joinable()) task_.join();
}

Stop PreProcessor::Start(const concurrency::Context& ctx) {
  logger::Trace("starting preprocessor module...");
  ctx_ = ctx.WithCancel();
  task_ = std::thread([this, task_ctx = ctx_] { Run(task_ctx); });
  logger::Trace("preprocessor started");
  return [this]() -> vantle::Status {
    logger::Trace("stopping preprocessor module...");
    ReportWarning();
    ctx_.Cancel();
    return vantle::Ok();
  };
}

void PreProcessor::Run(concurrency::Context ctx) {
  concurrency::Ticker ticker(config_->PrepareInterval);
  bool running = true;
  concurrency::Selector select;
  select.OnDone(ctx, [&] { running = false; });
  select.OnTick(ticker, [&] { TransferCandidates(ctx); });
  auto process = [&](FileEntryPtr entry) {
    if (entry) Process(entry);
  };
  select.OnReceive<FileEntryPtr>(retry_, process);
  select.OnReceive<FileEntryPtr>(queue_, process);
  while (running) select.Wait();
  logger::Debug("preprocessor stopped");
}

void PreProcessor::TransferCandidates(const concurrency::Context& ctx) {
  if (candidates_.empty()) return;
  // Waits for the processor; a list that could not be handed over before the stop stays here.
  if (batch_queue_->Send(candidates_, ctx)) candidates_.clear();
}

void PreProcessor::Process(const FileEntryPtr& entry) {
  const std::string_view path = entry->Path();
  // A second hand-over of an entry (its own retry and a rescan's) can arrive after the first made
  // it a candidate or it was even uploaded: it must not be taken back from where it is.
  if (!entry->StartPreprocessing()) {
    logger::Tracef("File {} is in {} status already. Passing it over.", path,
                   entry->Status().String());
    return;
  }
  if (TooBig(*entry)) {
    too_big_.Record(entry);
    if (config_->SkipTooBig) {
      entry->SetSkipError(SkipError{"too big", false}.ToError());
      entry->SetStatus(FileStatus::Skipped);
      logger::Infof("file {} will be skipped because it too big", path);
      return;  // a skipped file never reaches the rules
    }
  }

  logger::Tracef("applying rules to {}...", path);
  ApplyRules(entry);
  logger::Tracef("done rules to {}...", path);

  // While the tests run, a file they are still writing is neither failed nor sent half written:
  // it waits, its validations untouched, and once they have ended the usual rules apply.
  const bool tests_running = tests_->Running();
  if (entry->Validate(/*count_failure=*/!tests_running)) {
    if (tests_running && !entry->Decodes()) {
      logger::Debugf("record {} does not decode yet; it waits while the tests run", path);
      RetryLater(entry);
      return;
    }
    ToReady(entry);
    return;
  }
  if (tests_running) {
    logger::Debugf("file {} is still changing; it waits while the tests run", path);
    RetryLater(entry);
    return;
  }
  if (entry->MaxRetry()) {
    ToFail(entry, fmt::format(". After max retries [{}]", kShownMaxRetries));
    return;
  }
  *out_ << fmt::format("[{}]: {}\n", RetryTimestamp(), path) << std::flush;
  logger::Tracef("retry preprocessing file {}. attempt #{}", path, entry->ValidationAttempts());
  RetryLater(entry);
}

void PreProcessor::RetryLater(const FileEntryPtr& entry) {
  entry->SetStatus(FileStatus::Retry);
  {
    std::lock_guard lock(pending_mu_);
    if (!pending_retries_.insert(entry).second) return;
  }
  // The timer thread only queues the entry (a detached send), so it never waits on the queue.
  retry_timers_.After(timings_.RetryDelay, [this, entry] {
    {
      std::lock_guard lock(pending_mu_);
      pending_retries_.erase(entry);
    }
    retry_->SendAsync(entry);
  });
}

void PreProcessor::ApplyRules(const FileEntryPtr& entry) {
  for (const auto& rule : rules_list_) {
    if (!rule->Applicable(entry)) continue;
    // Added before the record can turn Ready: the processor never takes one of its attachments
    // for an orphan.
    if (RuleMapPtr map = rule->Apply(entry)) {
      if (rule->Type() == RuleType::Delay) {
        if (auto unreadable = map->TakeUnreadable()) {
          rule_lists_->AddUnreadable(entry->Path(), std::move(*unreadable));
        } else {
          rule_lists_->MarkReadable(entry->Path());
        }
      }
      rule_lists_->For(rule->Type()).MergeRules(std::move(*map));
    }
  }
}

void PreProcessor::ToReady(const FileEntryPtr& entry) {
  logger::Tracef("File {} is valid. Appending to upload candidates...", entry->Path());
  candidates_.push_back(entry);
  entry->SetStatus(FileStatus::Ready);
}

void PreProcessor::ToFail(const FileEntryPtr& entry, const std::string& reason) {
  logger::Debugf("failed file [{}]: {}", entry->Path(), reason);
  entry->SetStatus(FileStatus::Failed);
  entry->SetIndexError(vantle::Error(reason));
}

}  // namespace vantle::watcher
