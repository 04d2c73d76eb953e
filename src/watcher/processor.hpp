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
#include <vector>

#include "concurrency/channel.hpp"
#include "concurrency/context.hpp"
#include "watcher/batch.hpp"
#include "watcher/callbacks.hpp"
#include "watcher/files.hpp"
#include "watcher/flat_table.hpp"
#include "watcher/indexer.hpp"
#include "watcher/pre_processor.hpp"
#include "watcher/rules.hpp"
#include "watcher/tests_phase.hpp"
#include "watcher/watcher_config.hpp"

namespace vantle::watcher {

// One priority's candidates, in the order of their paths (byte order), each path once. Nearly
// every file of a large upload waits in one of these at once, so a candidate costs one slot of a
// sorted list, not a tree node: new candidates come mostly in path order (the walk's) and are
// appended; the others are merged in once per hand-over. Entries taken out leave gaps that close
// towards the front, where the walk of a batching pass no longer looks.
class CandidateBucket {
 public:
  // What a walk does with the entry it was given.
  enum class Step { Keep, Remove, Stop };

  // Adds an entry; a path already waiting (or added before in this hand-over) keeps its entry.
  // Takes effect with Settle.
  void Add(FileEntryPtr entry);
  // Puts the entries added out of path order in their places.
  void Settle();
  // Calls `visit` with each entry in path order until it returns Stop; an entry it answers Remove
  // for leaves the bucket.
  template <class Visit>
  void Walk(Visit&& visit) {
    std::size_t at = head_;
    bool removed = false;
    for (; at < entries_.size(); ++at) {
      const Step step = visit(entries_[at]);
      if (step == Step::Stop) break;
      if (step == Step::Remove) {
        entries_[at].reset();
        removed = true;
      }
    }
    if (removed) CloseGaps(at);
  }
  // True when `test` holds for some entry (in path order, stopping at the first).
  template <class Test>
  bool Any(Test&& test) const {
    for (std::size_t at = head_; at < entries_.size(); ++at) {
      if (test(entries_[at])) return true;
    }
    return false;
  }
  std::size_t size() const { return entries_.size() - head_; }
  bool empty() const { return size() == 0; }

 private:
  // Moves the entries left in [head_, end) to the end of that range, in their order, and gives
  // the room in front back once it is most of the list.
  void CloseGaps(std::size_t end);

  std::vector<FileEntryPtr> entries_;  // [head_, size) sorted by path, never null
  std::size_t head_ = 0;
  std::vector<FileEntryPtr> late_;  // added before the last path, until Settle
};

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
  // The entry sent under each base name in this session, keyed by a view of that entry's own
  // path (this task only).
  EntrySet<BaseNameKey> sent_names_;
  // False once a pass found nothing to do; set again by anything that can give a pass work (a
  // candidate list, a formed batch, a failed batch). Spares walking the whole store on idle ticks.
  bool work_hint_ = false;
  concurrency::Context ctx_ = concurrency::Context::Background();
  std::thread task_;
};

}  // namespace vantle::watcher
