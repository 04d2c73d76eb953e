/*
 * Drives a Processor by hand on the test thread: Distribute stores candidates, and Pass turns what
 * is stored into at most one batch, which it returns and also puts on the batch queue. Entries
 * move from Ready to Batched, or to Orphan, Skipped, Failed or Retry, and the last kind comes out
 * on the retries queue. With no task running, a test can check each result right after the call.
 * Rule lists must be filled before the pass that should obey them. The last test looks at the
 * store alone.
 */
#include "watcher/processor.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "watcher/pipeline_fixtures.hpp"

namespace vantle::watcher {
namespace {

using vantle::testing::TempDir;
using watcher::testing::FastConfig;
using watcher::testing::ResultJson;

// A processor driven directly, with queues large enough that nothing waits.
struct ProcessorFixture {
  // In the initializers the plain name 'config' means the parameter, which has been moved from by
  // then; this->config reaches the member that now holds the settings.
  explicit ProcessorFixture(WatcherConfig config = FastConfig(nullptr))
      : config(std::make_shared<const WatcherConfig>(std::move(config))),
        processor(this->config, rule_lists, std::make_shared<CandidatesQueue>(0), batches,
                  retries) {}

  // Validate stores the hash that a later pass compares with the file, so a test that rewrites the
  // file afterwards gets a changed one. A second call with the same name writes over the file.
  FileEntryPtr Ready(const std::string& name, const std::string& content) {
    const auto path = dir.Write(name, content);
    auto entry =
        NewEntryBase(path, FileStatus::New, *ReadFileInfo(path), std::nullopt, std::nullopt);
    EXPECT_TRUE(entry->Validate());  // as the pre-processor found it, which hashes it
    entry->SetStatus(FileStatus::Ready);
    return entry;
  }
  // Applies the delay rule to a record, as the pre-processor would.
  void Delay(const FileEntryPtr& record) {
    // Links the attachments named in the record to it. Without this call before the pass, an
    // attachment has no known parent and ends as an orphan.
    rule_lists->Delay.MergeRules(*ParentsFirstRule()->Apply(record));
  }
  std::vector<std::string> Paths(const BatchPtr& batch) {
    std::vector<std::string> paths;
    // Keeps the batch's order, which the tests compare as well as its content.
    for (const auto& e : batch->Entries()) paths.emplace_back(e->Path());
    return paths;
  }

  TempDir dir;
  std::shared_ptr<const WatcherConfig> config;
  std::shared_ptr<BatchQueue> batches = std::make_shared<BatchQueue>(100);
  std::shared_ptr<EntryQueue> retries = std::make_shared<EntryQueue>(100);
  RuleListsPtr rule_lists = std::make_shared<RuleLists>();  // as the pre-processor fills them
  concurrency::Context ctx = concurrency::Context::Background();
  // Declared last because its constructor takes the config, lists and queues above, and members
  // are built in the order of their declaration.
  Processor processor;
};

TEST(PipelineProcessor, HundredFiftyResultsGiveBatchesOfHundredAndFifty) {
  ProcessorFixture f;
  std::vector<FileEntryPtr> list;
  for (int i = 0; i < 150; ++i)
    list.push_back(f.Ready(fmt::format("r{:03d}-result.json", i), "{}"));
  f.processor.Distribute(list);
  auto first = f.processor.Pass(f.ctx);
  auto second = f.processor.Pass(f.ctx);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Len(), 100);
  EXPECT_EQ(second->Len(), 50);
  EXPECT_EQ(first->GetStatus(), BatchStatus::Queued);
  // 150 files at no more than 100 a batch give 100 and 50. The third pass has nothing to take and
  // must not queue an empty batch, so two stay pending.
  EXPECT_EQ(f.processor.Pass(f.ctx), nullptr) << "nothing Ready is left";
  EXPECT_EQ(f.batches->Pending(), 2u);
  for (const auto& e : list) EXPECT_EQ(e->Status(), FileStatus::Batched);
}

TEST(PipelineProcessor, AttachmentJoinsItsParentsBatchAfterIt) {
  ProcessorFixture f;
  auto attach = f.Ready("x-attachment.txt", "data");
  auto orphan = f.Ready("lonely-attachment.txt", "data");
  auto result = f.Ready("x-result.json", ResultJson({"x-attachment.txt"}));
  f.Delay(result);
  // The attachment is handed over before its record on purpose: the order in the batch comes from
  // the priorities, not from the arrival.
  f.processor.Distribute({attach, orphan, result});
  auto batch = f.processor.Pass(f.ctx);
  ASSERT_TRUE(batch);
  EXPECT_EQ(f.Paths(batch),
            (std::vector<std::string>{std::string(result->Path()), std::string(attach->Path())}));
  EXPECT_EQ(orphan->Status(), FileStatus::Orphan);
  EXPECT_EQ(f.processor.Pass(f.ctx), nullptr) << "an orphan alone never forms a batch";
}

TEST(PipelineProcessor, AttachmentWaitsAsOrphanUntilParentIsDealtWith) {
  ProcessorFixture f;
  auto attach = f.Ready("y-attachment.txt", "data");
  auto result = f.Ready("y-result.json", ResultJson({"y-attachment.txt"}));
  f.Delay(result);
  result->SetStatus(FileStatus::Preprocessing);  // the parent is not a candidate yet
  f.processor.Distribute({attach});
  // The parent is known from the delay list but still being pre-processed, so the attachment is
  // put aside instead of being sent ahead of it.
  EXPECT_EQ(f.processor.Pass(f.ctx), nullptr);
  EXPECT_EQ(attach->Status(), FileStatus::Orphan);

  result->SetStatus(FileStatus::Complete);
  auto other = f.Ready("z-result.json", "{}");  // a pass runs only when something is Ready
  f.processor.Distribute({other});
  auto batch = f.processor.Pass(f.ctx);
  ASSERT_TRUE(batch);
  // The other result comes first, as records go before attachments; the released orphan fills the
  // rest of the same batch.
  EXPECT_EQ(f.Paths(batch),
            (std::vector<std::string>{std::string(other->Path()), std::string(attach->Path())}));
}

TEST(PipelineProcessor, SkipsBySkipErrorSkipListAndSkippedParent) {
  ProcessorFixture f;
  auto filtered = f.Ready("tmp-result.json", "{}");
  // The skip error is set while the status stays Ready, so it is the pass that has to turn the
  // entry into a skipped one.
  filtered->SetSkipError(SkipError{"skipped by filter: regexp filter: tmp", true}.ToError());
  auto listed = f.Ready("p-attachment.txt", "data");
  auto passed = f.Ready("p-result.json", ResultJson({"p-attachment.txt"}, "passed"));
  auto child = f.Ready("c-attachment.txt", "data");
  auto parent = f.Ready("c-result.json", ResultJson({"c-attachment.txt"}));
  parent->SetSkipError(SkipError{"too big", false}.ToError());
  // The parent is never handed to the processor. The pass learns of it only through the delay
  // list, and its reason is nested in the child's: "skipped cause parent file: " followed by
  // "skipped: too big".
  parent->SetStatus(FileStatus::Skipped);
  f.rule_lists->Skip.MergeRules(*SkipAttachmentsForPassedTests()->Apply(passed));
  // Puts p-attachment.txt on the delay list as well as on the skip list; the skip list must win
  // even though its parent is batched in this pass.
  f.Delay(passed);
  f.Delay(parent);
  f.processor.Distribute({filtered, listed, passed, child});

  auto batch = f.processor.Pass(f.ctx);
  ASSERT_TRUE(batch);
  EXPECT_EQ(f.Paths(batch), std::vector<std::string>{std::string(passed->Path())});
  const std::vector<std::pair<FileEntryPtr, std::string>> skipped = {
      {filtered, "skipped: skipped by filter: regexp filter: tmp"},
      {listed, "skipped: skipped by rule: skip attachments for passed tests"},
      {child, "skipped cause parent file: skipped: too big"},
  };
  for (const auto& [entry, reason] : skipped) {
    SCOPED_TRACE(entry->Path());
    EXPECT_EQ(entry->Status(), FileStatus::Skipped);
    ASSERT_TRUE(entry->SkipErr());
    EXPECT_EQ(entry->SkipErr()->what(), reason);
  }
}

TEST(PipelineProcessor, NotReadyGoesToRetryAndExhaustedUploadsFail) {
  ProcessorFixture f;
  auto changed = f.Ready("changed-result.json", "v1");
  f.dir.Write("changed-result.json", "v2 longer");  // no longer matches its stored hash
  auto exhausted = f.Ready("done-result.json", "{}");
  // Uses up the allowed uploads beforehand, so the pass has to fail the entry instead of batching
  // it once more.
  for (int i = 0; i < kMaxUploadingAttempts; ++i) exhausted->AddUploadingAttempt();
  f.processor.Distribute({changed, exhausted});

  EXPECT_EQ(f.processor.Pass(f.ctx), nullptr);
  EXPECT_EQ(changed->Status(), FileStatus::Retry);
  // The pass validates again before batching, and the mismatch counts as a failed validation just
  // as one in the pre-processor does.
  EXPECT_EQ(changed->ValidationAttempts(), 1);
  EXPECT_EQ(f.retries->TryReceive(), changed);
  EXPECT_EQ(exhausted->Status(), FileStatus::Failed);
}

TEST(PipelineProcessor, FileLargerThanLimitGoesAloneOrWaits) {
  auto config = FastConfig(nullptr);
  // The size counts bytes: 10 for the small file fit, 10 + 200 would not. A batch that is still
  // empty takes the 200 all the same, as otherwise that file could never be sent.
  config.BatchSize = 100;
  ProcessorFixture f(config);
  // Entries are visited by path: "a" (small) comes before "b" (large) within the results.
  auto small = f.Ready("a-result.json", std::string(10, 's'));
  auto large = f.Ready("b-result.json", std::string(200, 'L'));
  f.processor.Distribute({small, large});
  auto first = f.processor.Pass(f.ctx);
  ASSERT_TRUE(first);
  EXPECT_EQ(f.Paths(first), std::vector<std::string>{std::string(small->Path())});
  EXPECT_EQ(large->Status(), FileStatus::Ready) << "too large to join a batch that holds files";
  small->SetStatus(FileStatus::Complete);
  auto second = f.processor.Pass(f.ctx);
  ASSERT_TRUE(second);
  EXPECT_EQ(f.Paths(second), std::vector<std::string>{std::string(large->Path())});
}

TEST(PipelineProcessor, LargeFileAlreadyDealtWithNeverHoldsBackTheFilesAfterIt) {
  auto config = FastConfig(nullptr);
  config.BatchSize = 100;
  for (const FileStatus done : {FileStatus::Complete, FileStatus::Failed, FileStatus::Skipped}) {
    SCOPED_TRACE(done.String());
    ProcessorFixture f(config);
    // "a" (large, long dealt with) sorts before "b" (small, ready) within the results.
    auto large = f.Ready("a-result.json", std::string(200, 'L'));
    large->SetStatus(done);
    // Sorts before "a", so the batch already holds a file when the large one's turn comes. If the
    // finished file were still measured, 2 + 200 bytes would go over the 100 and end the batch
    // before "b".
    auto first = f.Ready("0-result.json", "{}");
    auto small = f.Ready("b-result.json", "{}");
    f.processor.Distribute({large, first, small});
    auto batch = f.processor.Pass(f.ctx);
    ASSERT_TRUE(batch);
    EXPECT_EQ(f.Paths(batch),
              (std::vector<std::string>{std::string(first->Path()), std::string(small->Path())}));
    EXPECT_EQ(large->Status(), done);
  }
}

TEST(PipelineProcessor, OrphanWhoseParentWasBatchedIsReleasedWithoutOtherCandidates) {
  auto config = FastConfig(nullptr);
  config.BatchSize = 100;
  ProcessorFixture f(config);
  auto attach = f.Ready("o-attachment.txt", "data");
  // Blanks after the JSON leave the record readable but take it over the limit of 100 bytes, so no
  // room is left for its attachment.
  auto result = f.Ready("o-result.json", ResultJson({"o-attachment.txt"}) + std::string(200, ' '));
  f.Delay(result);
  f.processor.Distribute({attach});
  EXPECT_EQ(f.processor.Pass(f.ctx), nullptr);
  ASSERT_EQ(attach->Status(), FileStatus::Orphan);

  f.processor.Distribute({result});
  auto first = f.processor.Pass(f.ctx);
  ASSERT_TRUE(first);
  EXPECT_EQ(f.Paths(first), std::vector<std::string>{std::string(result->Path())})
      << "the large parent fills it";
  // The parent is batched by now, but its batch is full, so the attachment has to wait for the
  // next pass.
  EXPECT_EQ(attach->Status(), FileStatus::Orphan);

  // Nothing is Ready now, but the orphan's parent has been dealt with: it must still go.
  auto second = f.processor.Pass(f.ctx);
  ASSERT_TRUE(second);
  EXPECT_EQ(f.Paths(second), std::vector<std::string>{std::string(attach->Path())});
}

TEST(PipelineProcessor, FailedBatchIsSentBackWithoutOtherCandidates) {
  ProcessorFixture f;
  auto entry = f.Ready("f-result.json", "{}");
  f.processor.Distribute({entry});
  auto batch = f.processor.Pass(f.ctx);
  ASSERT_TRUE(batch);
  // Stands in for a server that refuses. The failed upload sets the entry to Retry and counts one
  // uploading attempt.
  ASSERT_FALSE(batch->Upload([](const std::vector<std::string>&) -> vantle::Status {
    return vantle::Fail("unavailable");
  }));
  ASSERT_EQ(entry->Status(), FileStatus::Retry);
  // There is nothing to batch, but the pass must still move the waiting Retry entry to its queue;
  // if it returned early on finding no Ready file, the entry would be stuck.
  EXPECT_EQ(f.processor.Pass(f.ctx), nullptr);
  EXPECT_EQ(f.retries->TryReceive(), entry) << "the failed file goes back to the pre-processor";
  EXPECT_EQ(entry->UploadingAttempts(), 1);
}

TEST(PipelineProcessor, SameEntryDeliveredTwiceIsStoredOnce) {
  ProcessorFixture f;
  auto entry = f.Ready("dup-result.json", "{}");
  // The same entry comes twice within one hand-over and once more in the next, so both ways of
  // adding have to notice that the path is already there.
  f.processor.Distribute({entry, entry});
  f.processor.Distribute({entry});
  auto batch = f.processor.Pass(f.ctx);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->Len(), 1);
}

// A second entry for a path that already waits (the walk re-indexed the file meanwhile) leaves the
// first in place. The processor holds the only reference to the first, whose path its key views.
TEST(PipelineProcessor, SecondEntryForAWaitingPathLeavesTheFirstInPlace) {
  ProcessorFixture f;
  auto first = f.Ready("dup-result.json", "{}");
  // A plain pointer for the comparison below. It is not followed, and it does not keep the entry
  // alive once 'first' is reset.
  const FileEntry* first_entry = first.get();
  f.processor.Distribute({first});
  first.reset();
  // Writes the same "{}" over the file, so the hash stored in the first entry still matches and
  // the pass can batch it.
  auto second = f.Ready("dup-result.json", "{}");
  f.processor.Distribute({second});
  auto batch = f.processor.Pass(f.ctx);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->Len(), 1);
  EXPECT_EQ(batch->Entries()[0].get(), first_entry);
  EXPECT_EQ(batch->Entries()[0]->Path(), second->Path());
  EXPECT_EQ(second->Status(), FileStatus::Ready) << "the second entry was not batched";
}

// Candidates are batched in path order within a priority, whatever order they came in: in one
// hand-over, over several, before and after paths that already left the store, and with a path
// handed over again (its first entry stays).
TEST(PipelineProcessor, CandidatesAreBatchedInPathOrderHoweverTheyArrive) {
  ProcessorFixture f;
  auto entry = [&](const std::string& name) { return f.Ready(name + "-result.json", "{}"); };
  auto m = entry("m");
  auto c = entry("c");
  auto x = entry("x");
  // "a" is handed over without a copy kept here, so the store alone keeps that entry alive until
  // the pass.
  f.processor.Distribute({m, c, x, entry("a")});
  f.processor.Distribute({entry("z"), entry("b"), c, entry("n")});
  auto first = f.processor.Pass(f.ctx);
  ASSERT_TRUE(first);
  // The files share one folder, so path order comes down to the order of the short names, with the
  // digit "0" before the letters.
  const auto dir = f.dir.path() + "/";
  auto paths = [&](std::initializer_list<const char*> names) {
    std::vector<std::string> full;
    for (const char* name : names) full.push_back(dir + name + "-result.json");
    return full;
  };
  EXPECT_EQ(f.Paths(first), paths({"a", "b", "c", "m", "n", "x", "z"}));

  // Uploaded files leave the store at the next pass; new ones land between and around them.
  for (const auto& e : first->Entries()) e->SetStatus(FileStatus::Complete);
  f.processor.Distribute({entry("y"), entry("d"), entry("0")});
  f.processor.Distribute({entry("l")});
  auto second = f.processor.Pass(f.ctx);
  ASSERT_TRUE(second);
  EXPECT_EQ(f.Paths(second), paths({"0", "d", "l", "y"}));
  EXPECT_EQ(f.processor.Pass(f.ctx), nullptr) << "each file batched once";
}

// The name claimed by an uploaded file stays claimed after everything else let go of that entry:
// a later file of the same name from another folder is refused, naming the first one's path.
TEST(PipelineProcessor, ClaimedNameOutlivesEveryOtherHolderOfItsEntry) {
  ProcessorFixture f;
  const std::string first_path = f.dir.path() + "/a/shot.png";
  {
    // The inner scope ends this test's own hold on the entry and the batch before the later files
    // arrive.
    auto first = f.Ready("a/shot.png", "first");
    f.processor.Distribute({first});
    auto batch = f.processor.Pass(f.ctx);
    ASSERT_TRUE(batch);
    ASSERT_TRUE(batch->Upload([](const std::vector<std::string>&) { return vantle::Ok(); }));
    ASSERT_EQ(first->Status(), FileStatus::Complete);
    // The queue holds the batch too, and with it the entry; receiving until it is empty drops
    // those references.
    while (f.batches->TryReceive()) {
    }
  }
  // The uploaded file and its batch leave the processor: only the name's claim holds it now.
  f.processor.Pass(f.ctx);

  struct Case {
    std::string name;
    std::string content;
    FileStatus status;
    std::string reason;
  };
  // Both share the name shot.png with the uploaded file. The same content makes the later one a
  // harmless duplicate, which is skipped; other content under a taken name is a failure.
  const Case cases[] = {
      {"b/shot.png", "first", FileStatus::Skipped,
       "skipped: duplicate of " + first_path + ": the same name and content"},
      {"c/shot.png", "other", FileStatus::Failed,
       "another file named shot.png was sent in this session"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto later = f.Ready(c.name, c.content);
    f.processor.Distribute({later});
    EXPECT_EQ(f.processor.Pass(f.ctx), nullptr);
    EXPECT_EQ(later->Status(), c.status);
    // A skip and a failure keep their reasons in different places on the entry.
    const auto err = c.status == FileStatus::Skipped ? later->SkipErr() : later->IndexErr();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->what(), c.reason);
  }
}

TEST(Storage, OnlyReadyEntriesAreCandidates) {
  TempDir dir;
  Storage storage = NewStorage();
  ASSERT_EQ(storage.size(), 4u);
  // The four priorities 0 to 3 have their buckets from the start, so at() finds each one even when
  // nothing was added.
  for (UploadPriority p = 0; p <= 3; p++) EXPECT_TRUE(storage.at(p).empty());
  EXPECT_FALSE(HasAnyCandidates(storage));

  auto orphan = NewEntryBase(dir.Write("o-attachment.txt", "o"), FileStatus::Orphan, std::nullopt,
                             std::nullopt, std::nullopt);
  auto done = NewEntryBase(dir.Write("d-result.json", "{}"), FileStatus::Complete, std::nullopt,
                           std::nullopt, std::nullopt);
  storage[orphan->Priority()].Add(orphan);
  storage[done->Priority()].Add(done);
  // Buckets are settled after the last Add and before the store is asked for candidates.
  for (auto& [priority, bucket] : storage) bucket.Settle();
  EXPECT_FALSE(HasAnyCandidates(storage));

  // The bucket shares the entry, so the new status counts at once, without another Add or Settle.
  orphan->SetStatus(FileStatus::Ready);
  EXPECT_TRUE(HasAnyCandidates(storage));
}

}  // namespace
}  // namespace vantle::watcher
