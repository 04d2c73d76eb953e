/*
 * Covers both halves of a dry run: the recorder that takes the place of the real upload callback,
 * and the plan printed from batches and file outcomes. The recorder is driven from several
 * threads, while the plan gets handwritten batches, so each half is checked alone. Batches carry
 * only paths, so the plan has to find kind and size in the outcome with the same path.
 */
#include "run_outcome/dry_run.hpp"

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vantle::run_outcome {
namespace {

TEST(DryRun, TheRecorderKeepsEveryBatchAndSendsNothing) {
  BatchRecorder recorder;
  // The callback comes from a temporary copy that is gone before the first call, so the copy has
  // to share its storage with recorder and the callback has to keep that storage alive.
  const watcher::Upload upload = BatchRecorder(recorder).Upload();
  std::vector<std::thread> tasks;
  for (int i = 0; i < 4; ++i) {
    tasks.emplace_back([&upload, i] {
      for (int j = 0; j < 50; ++j) {
        EXPECT_TRUE(upload({"t" + std::to_string(i), std::to_string(j)}));
      }
    });
  }
  // All tasks must finish before the batches are read: 4 threads times 50 calls give 200, and an
  // unguarded append could lose some.
  for (auto& task : tasks) task.join();
  const auto batches = recorder.Batches();
  ASSERT_EQ(batches.size(), 200u);
  for (const auto& batch : batches) EXPECT_EQ(batch.size(), 2u);
}

TEST(DryRun, ThePlanListsTheBatchesInOrderAndWhatWouldNotBeSent) {
  const std::vector<FileOutcome> files = {
      {"/r/a-result.json", "result", 120, FinalStatus::Complete, "", 1},
      {"/r/b-container.json", "container", 80, FinalStatus::Complete, "", 1},
      {"/r/c-attachment.png", "attachment", 2048, FinalStatus::Complete, "", 1},
      {"/r/d.log", "unknown", 9, FinalStatus::Skipped, "skipped by filter: regexp filter: log", 0},
      {"/r/e-attachment.txt", "attachment", 3, FinalStatus::Orphan,
       "can't find *-result.json or *-container.json for attachment", 0},
      {"/r/f-result.json", "result", 0, FinalStatus::Failed, "cannot open file", 0},
  };
  const std::vector<std::vector<std::string>> batches = {
      {"/r/a-result.json", "/r/b-container.json"},
      {"/r/c-attachment.png"},
  };
  std::ostringstream out;
  // Batch 1 adds 120 and 80 to 200 bytes; with 2048 from batch 2 the total is 2248.
  PrintPlan(out, batches, files);
  EXPECT_EQ(out.str(),
            "Dry run: nothing is sent. The upload would send these batches:\n"
            "Batch 1: 2 files, 200 bytes\n"
            "  result            120 bytes  /r/a-result.json\n"
            "  container          80 bytes  /r/b-container.json\n"
            "Batch 2: 1 file, 2048 bytes\n"
            "  attachment       2048 bytes  /r/c-attachment.png\n"
            "Not sent:\n"
            "  skipped    /r/d.log: skipped by filter: regexp filter: log\n"
            "  orphan     /r/e-attachment.txt: can't find *-result.json or *-container.json for "
            "attachment\n"
            "  failed     /r/f-result.json: cannot open file\n"
            "Dry run: 2 batches of 3 files (2248 bytes) would be sent; 1 failed, 1 skipped, 1 "
            "orphan\n");

  std::ostringstream single;
  // One file switches the wording to the singular, and with nothing left out the "Not sent:"
  // heading disappears.
  PrintPlan(single, {{"/r/a-result.json"}}, {files.front()});
  EXPECT_EQ(
      single.str(),
      "Dry run: nothing is sent. The upload would send these batches:\n"
      "Batch 1: 1 file, 120 bytes\n"
      "  result            120 bytes  /r/a-result.json\n"
      "Dry run: 1 batch of 1 file (120 bytes) would be sent; 0 failed, 0 skipped, 0 orphan\n");

  std::ostringstream empty;
  PrintPlan(empty, {}, {});
  EXPECT_EQ(empty.str(),
            "Dry run: nothing is sent. The upload would send these batches:\n"
            "Dry run: 0 batches of 0 files (0 bytes) would be sent; 0 failed, 0 skipped, 0 "
            "orphan\n");
}

}  // namespace
}  // namespace vantle::run_outcome
