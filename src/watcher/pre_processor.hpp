#pragma once
// The pre-processor: between the indexer and the processor. Each entry it receives (new, or to be
// tried again) is checked for size, has the rules applied (their maps join the rule lists the
// processor reads), and is
// validated: an unchanged file becomes an upload candidate, a changing one is tried again after a
// pause, at most five validations in all. Candidates go to the processor in one list per tick.

#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "concurrency/channel.hpp"
#include "concurrency/context.hpp"
#include "concurrency/task_pool.hpp"
#include "watcher/callbacks.hpp"
#include "watcher/files.hpp"
#include "watcher/indexer.hpp"
#include "watcher/rules.hpp"
#include "watcher/tests_phase.hpp"
#include "watcher/timings.hpp"
#include "watcher/watcher_config.hpp"

namespace vantle::watcher {

// Lists of ready entries (pre-processor -> processor).
using CandidatesQueue = concurrency::Channel<std::vector<FileEntryPtr>>;

// Largest result file the server accepts, in bytes.
inline constexpr std::int64_t kMaxResultSize = 2'000'000;
// Largest attachment the server is sure to accept, in bytes (1 GiB).
inline constexpr std::int64_t kMaxAttachmentSize = 1'073'741'824;

// True when the entry is larger than its kind allows (containers and other files never are).
bool TooBig(const FileEntry& entry);

// Too-big files seen, by kind ("vantle.result" and "vantle.attach"). Thread-safe.
class WarningMap {
 public:
  WarningMap();
  // Records the entry under its kind; false when its path is recorded already or the kind is not
  // tracked.
  bool Record(const FileEntryPtr& entry);
  // True when the kind has no recorded entry.
  bool EmptyKey(const FileType& kind) const;
  // True when no kind has a recorded entry.
  bool IsEmpty() const;
  // The recorded paths of a kind, in path order.
  std::vector<std::string> Paths(const FileType& kind) const;
  // The recorded files, by kind.
  TooBigReport Report() const;

 private:
  mutable std::mutex mu_;
  std::map<FileType, std::map<std::string, FileEntryPtr>> files_;
};

class PreProcessor {
 public:
  // The queues belong to the watcher: `queue` (new and re-indexed entries), `retry` (entries to try
  // again), `batch_queue` (candidate lists out); `rule_lists` are shared with the processor.
  PreProcessor(std::shared_ptr<const WatcherConfig> config, Timings timings,
               std::shared_ptr<EntryQueue> queue, std::shared_ptr<EntryQueue> retry,
               std::shared_ptr<CandidatesQueue> batch_queue, RuleListsPtr rule_lists);
  // Cancels the task if it still runs, waits for it, and drops retries not yet due.
  ~PreProcessor();
  PreProcessor(const PreProcessor&) = delete;
  PreProcessor& operator=(const PreProcessor&) = delete;

  // Starts the task; the returned function hands the too-big files on (ReportWarning) and stops
  // the task.
  Stop Start(const concurrency::Context& ctx);
  // Where the retry lines go (standard output unless changed before Start).
  void SetOutput(std::ostream& out) { out_ = &out; }
  // The tests whose results pass through here (ended from the start unless set before Start).
  // While they run, a record that does not decode yet is not ready, and a file that keeps
  // changing is tried again without using up its validations.
  void FollowTests(TestsPhasePtr tests) { tests_ = std::move(tests); }
  // The too-big files seen so far.
  const WarningMap& Warnings() const { return too_big_; }
  // Hands the too-big files to the configuration's hook (the "!!! WARNING !!!" table); nothing
  // when there is none.
  void ReportWarning() const;

 private:
  void Run(concurrency::Context ctx);
  void Process(const FileEntryPtr& entry);
  void ApplyRules(const FileEntryPtr& entry);
  void TransferCandidates(const concurrency::Context& ctx);
  void ToReady(const FileEntryPtr& entry);
  void ToFail(const FileEntryPtr& entry, const std::string& reason);
  // Sets the entry Retry and hands it back to this task after the retry delay, unless a retry of
  // it is pending already: however often an entry arrives meanwhile (every rescan hands a waiting
  // entry over), it has at most one retry timer.
  void RetryLater(const FileEntryPtr& entry);

  std::shared_ptr<const WatcherConfig> config_;
  Timings timings_;
  // The task's own state, never touched by another thread: no lock guards it, and the hand-over
  // to the processor (which may block) holds none.
  std::vector<RulePtr> rules_list_;
  std::vector<FileEntryPtr> candidates_;
  std::shared_ptr<EntryQueue> queue_;
  std::shared_ptr<EntryQueue> retry_;
  std::shared_ptr<CandidatesQueue> batch_queue_;
  RuleListsPtr rule_lists_;
  WarningMap too_big_;  // thread-safe: the stop reads it from the watcher's task
  std::ostream* out_;
  TestsPhasePtr tests_ = TestsEndedPhase();
  concurrency::Context ctx_ = concurrency::Context::Background();
  // Declared before the timers, so the timers' thread has ended when these go.
  std::mutex pending_mu_;
  std::unordered_set<FileEntryPtr> pending_retries_;  // entries whose retry timer has not fired
  concurrency::TimerQueue retry_timers_;
  std::thread task_;
};

// The current local time as the retry lines show it: date, time with up to nine fraction digits
// (no trailing zeros), zone offset, zone name and "m=+" the seconds since the process started,
// as in "2026-12-15 17:20:57.5 +0100 CET m=+1.25".
std::string RetryTimestamp();

}  // namespace vantle::watcher
