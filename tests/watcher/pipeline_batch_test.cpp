#include "watcher/batch.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "watcher/pipeline_fixtures.hpp"
#include "watcher/temp_dir.hpp"

namespace vantle::watcher {
namespace {

using vantle::testing::TempDir;
using watcher::testing::Recorder;

FileEntryPtr MakeEntry(const TempDir& dir, const std::string& name, std::size_t size) {
  const auto path = dir.Write(name, std::string(size, 'x'));
  return NewEntryBase(path, FileStatus::Ready, *ReadFileInfo(path), std::nullopt, std::nullopt);
}

TEST(PipelineBatch, FullnessTest) {
  TempDir dir;
  struct Case {
    std::string name;
    std::vector<std::size_t> sizes;  // entries already in the batch
    std::int64_t next;               // size of the entry to add
    bool full;
  };
  const std::vector<Case> cases = {
      {"empty batch takes even a huge file", {}, 1'000'000, false},
      {"sum below the limit", {40, 40}, 19, false},
      {"sum reaching the limit", {40, 40}, 20, true},
      {"one file over the limit fills it", {150}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Batch batch(100);
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      batch.Append(MakeEntry(dir, c.name + std::to_string(i), c.sizes[i]));
    }
    EXPECT_EQ(batch.IsFull(c.next), c.full);
  }

  Batch hundred(1LL << 40);
  for (int i = 0; i < kMaxBatchFiles; ++i) {
    EXPECT_FALSE(hundred.IsFull(1));
    hundred.Append(MakeEntry(dir, "h" + std::to_string(i), 1));
  }
  EXPECT_TRUE(hundred.IsFull(0)) << "100 files is the most a batch holds";
  EXPECT_EQ(hundred.Size(), kMaxBatchFiles);
}

TEST(PipelineBatch, UploadRepeatsAtOnceAndSetsFinalStatuses) {
  struct Case {
    int failures;
    BatchStatus status;
    std::int8_t retries;
    std::size_t calls;
    FileStatus entry_status;
    std::int8_t uploading_attempts;
  };
  const std::vector<Case> cases = {
      {0, BatchStatus::Completed, 0, 1, FileStatus::Complete, 0},
      {1, BatchStatus::Completed, 1, 2, FileStatus::Complete, 0},
      {3, BatchStatus::Completed, 3, 4, FileStatus::Complete, 0},
      {4, BatchStatus::Failed, 3, 4, FileStatus::Retry, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    TempDir dir;
    Recorder recorder;
    recorder.FailFirst(c.failures);
    auto batch = NewBatch(1 << 20);
    auto result = MakeEntry(dir, "a-result.json", 10);
    auto attach = MakeEntry(dir, "b-attachment.txt", 5);
    batch->Append(result);
    batch->Append(attach);
    EXPECT_EQ(result->Status(), FileStatus::Batched);
    batch->Queued();
    EXPECT_EQ(batch->GetStatus(), BatchStatus::Queued);

    auto uploaded = batch->Upload(recorder.Function());
    EXPECT_EQ(uploaded.has_value(), c.status == BatchStatus::Completed);
    EXPECT_EQ(batch->GetStatus(), c.status);
    EXPECT_EQ(batch->Retries(), c.retries);
    EXPECT_EQ(batch->Err().has_value(), !uploaded.has_value());
    if (!uploaded) {
      EXPECT_EQ(batch->Err()->what(), "server said no");
    }
    ASSERT_EQ(recorder.Calls().size(), c.calls);
    for (const auto& call : recorder.Calls()) {
      EXPECT_EQ(call, (std::vector<std::string>{result->Path(), attach->Path()}));
    }
    for (const auto& e : {result, attach}) {
      EXPECT_EQ(e->Status(), c.entry_status);
      EXPECT_EQ(e->UploadingAttempts(), c.uploading_attempts);
    }
    EXPECT_GE(batch->Duration(), vantle::Duration::zero());
    EXPECT_GE(batch->Stop(), batch->Start());
  }
}

TEST(PipelineBatch, GetPathsListsOnlyUploadingEntries) {
  TempDir dir;
  Batch batch(1 << 20);
  auto a = MakeEntry(dir, "a-result.json", 1);
  auto b = MakeEntry(dir, "b-result.json", 1);
  batch.Append(a);
  batch.Append(b);
  a->SetStatus(FileStatus::Uploading);
  EXPECT_EQ(batch.GetPaths(), std::vector<std::string>{a->Path()});
}

TEST(PipelineBatch, StatusTexts) {
  const std::vector<std::pair<BatchStatus, std::string>> cases = {
      {BatchStatus::New, "New"},
      {BatchStatus::Queued, "Queued"},
      {BatchStatus::Uploading, "Uploading"},
      {BatchStatus::Completed, "Completed"},
      {BatchStatus::Retrying, ""},
      {BatchStatus::Failed, "Failed"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(String(status), text);
}

}  // namespace
}  // namespace vantle::watcher
