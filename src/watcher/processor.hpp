#pragma once
// The processor: turns upload candidates into batches. It keeps every candidate it received in a
// store by upload priority until the candidate reaches a final status and, on each tick, runs
// ThreadsCount batching passes: results before containers before attachments before other files,
// each attachment held back until the record that lists it has been dealt with. Formed batches go
// to the uploader; entries that are not ready go back to the pre-processor; skipped and hopeless
// ones get their final status here.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "concurrency/channel.hpp"
#include "concurrency/context.hpp"
#include "watcher/batch.hpp"
#include "watcher/callbacks.hpp"
#include "watcher/files.hpp"
#include "watcher/indexer.hpp"
#include "watcher/pre_processor.hpp"
#include "watcher/rules.hpp"
#include "watcher/tests_phase.hpp"
#include "watcher/watcher_config.hpp"

namespace vantle::watcher {

// One priority's candidates: path -> entry, in the order of the paths. A key views the path of
// the entry it maps to, which never changes and lives as long as the node holds the entry, so a
// candidate costs no copy of its path.
using CandidateBucket = std::map<std::string_view, FileEntryPtr>;

// The processor's candidate store: upload priority -> bucket of the entries waiting to be batched.
// Used by the processor's task only.
using Storage = std::map<UploadPriority, CandidateBucket>;

// A store with the four empty buckets 0..3.
Storage NewStorage();

// True when any entry in any bucket is Ready (Orphan and other statuses do not count).
bool HasAnyCandidates(const Storage& storage);

// Formed batches (processor -> uploader).
using BatchQueue = concurrency::Channel<BatchPtr>;

// Failed batch uploads after which a file is given up.
inline constexpr std::int8_t kMaxUploadingAttempts = 5;

class Processor {
 public:
  // The queues belong to the watcher; the rule lists are shared with the pre-processor, which
  // fills them.
  Processor(std::shared_ptr<const WatcherConfig> config, RuleListsPtr rule_lists,
            std::shared_ptr<CandidatesQueue> candidates_chan,
            std::shared_ptr<BatchQueue> batch_queue, std::shared_ptr<EntryQueue> retry_chan);
  // Cancels the task if it still runs and waits for it.
  ~Processor();
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  // Starts the task; the returned function stops it (without waiting for it).
  Stop Start(const concurrency::Context& ctx);
  // The tests whose results pass through here (ended from the start unless set before Start).
  // While they run, a record that does not decode is not batched and failed validations do not
  // count.
  void FollowTests(TestsPhasePtr tests) { tests_ = std::move(tests); }
  // Sends an uploaded file whose content changed since back through the pre-processor, so it is
  // validated, has the rules applied again (attachments it newly lists follow it) and is uploaded
  // again. Safe from any task: it touches only the entry and the retry queue.
  void Resend(const FileEntryPtr& entry);
  // Sends again the attachments the skip list left out before a record that did not pass was
  // found to list them too (that record came later); returns how many. Safe from any task.
  std::size_t ResendKeptAttachments(const IndexedFiles& files);

  // The parts of the task, callable directly (the task runs them one at a time).
  // Stores the entries of a candidate list; a path already stored keeps its entry.
  void Distribute(const std::vector<FileEntryPtr>& entries);
  // One batching pass: the batch it formed (already Queued and sent on the batch queue), if any.
  BatchPtr Pass(const concurrency::Context& ctx);

 private:
  void Run(concurrency::Context ctx);
  // True when a batch this processor queued has failed since the last look: its entries wait in
  // Retry and only a pass sends them back to the pre-processor.
  bool BatchFailedSinceLastPass();
  // True when an Orphan attachment's parent has been dealt with, so a pass would release it.
  bool HasReleasableOrphans() const;
  // Walks one priority's entries into the batch until it is full.
  void Examine(CandidateBucket& bucket, Batch& batch);
  // Orphan test for attachments: true when the entry must wait (or was skipped with its parent).
  bool IsOrphan(const FileEntryPtr& entry);
  // Validation: true when the entry may join the batch.
  bool Validate(const FileEntryPtr& entry);
  // The server keeps files by name within a session: true when the entry's name is free or
  // already its own. Otherwise the entry ends Skipped (the same content was sent under that name)
  // or Failed (other content), and false.
  bool ClaimName(const FileEntryPtr& entry);

  std::shared_ptr<const WatcherConfig> config_;
  // Everything from here to the flag below is the task's own state (or the caller's, for the parts
  // called directly before a Start): no other thread touches it, so no lock guards it.
  Storage candidates_;
  std::shared_ptr<CandidatesQueue> candidates_chan_;
  std::shared_ptr<EntryQueue> retry_chan_;
  std::shared_ptr<BatchQueue> batch_queue_;
  RuleListsPtr rule_lists_;
  TestsPhasePtr tests_ = TestsEndedPhase();
  std::vector<BatchPtr> outstanding_;  // queued batches not yet seen finished
  // Base name -> the entry sent under it in this session (this task only).
  std::unordered_map<std::string, FileEntryPtr> sent_names_;
  // False once a pass found nothing to do; set again by anything that can give a pass work (a
  // candidate list, a formed batch, a failed batch). Spares walking the whole store on idle ticks.
  bool work_hint_ = false;
  concurrency::Context ctx_ = concurrency::Context::Background();
  std::thread task_;
};

}  // namespace vantle::watcher
