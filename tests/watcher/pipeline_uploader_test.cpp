/*
 * Runs the asynchronous uploader against a recording upload function, without the rest of the
 * pipeline. A test starts the uploader, sends ready-made batches through the shared queue, polls
 * their status and then calls the stop function, which prints the statistics. Log and table output
 * go through global settings, so each test that redirects them has to put them back before its
 * streams go away.
 */
#include "watcher/uploader.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logger/logger.hpp"
#include "tables/table.hpp"
#include "watcher/pipeline_fixtures.hpp"
#include "watcher/temp_dir.hpp"

namespace vantle::watcher {
namespace {

using vantle::testing::TempDir;
using watcher::testing::Eventually;
using watcher::testing::FastConfig;
using watcher::testing::Recorder;
using namespace std::chrono_literals;

struct UploaderFixture {
  // The drain limit bounds how long stopping waits for running uploads; its default of 10 s leaves
  // ordinary tests ample time.
  explicit UploaderFixture(std::int8_t threads = 2, vantle::Duration drain = 10s) {
    auto config = FastConfig(recorder.Function());
    config.ThreadsCount = threads;
    Timings timings;
    timings.UploadDrainLimit = drain;
    queue = std::make_shared<BatchQueue>(static_cast<std::size_t>(threads));
    uploader = std::make_unique<AsyncUploader>(
        std::make_shared<const WatcherConfig>(std::move(config)), timings, queue);
  }
  BatchPtr MakeBatch(const std::string& name) {
    const auto path = dir.Write(name, "content");
    auto batch = NewBatch(1 << 20);
    auto entry =
        NewEntryBase(path, FileStatus::Ready, *ReadFileInfo(path), std::nullopt, std::nullopt);
    batch->Append(entry);
    // Puts the batch in the Queued state, as the processor does before handing one over.
    batch->Queued();
    return batch;
  }
  // Runs the stop function and returns what it printed.
  std::string StopAndCapture(const Stop& stop) {
    std::ostringstream out;
    tables::SetOutput(&out);
    EXPECT_TRUE(stop());
    // The stream is local, so the tables must let go of it before this function returns.
    tables::SetOutput(nullptr);
    return out.str();
  }

  TempDir dir;
  Recorder recorder;
  std::shared_ptr<BatchQueue> queue;
  // Declared last and so destroyed first, while the recorder whose function its config holds still
  // exists.
  std::unique_ptr<AsyncUploader> uploader;
};

// The 20 ms delay makes uploads overlap. A peak of exactly 2 for five batches shows both that the
// limit holds and that the work does run in parallel.
TEST(PipelineUploader, UploadsAtMostThreadsCountBatchesAtOnce) {
  UploaderFixture f(2);
  f.recorder.SetDelay(20ms);
  auto stop = f.uploader->Start(concurrency::Context::Background());
  std::vector<BatchPtr> sent;
  for (int i = 0; i < 5; ++i) {
    sent.push_back(f.MakeBatch("b" + std::to_string(i) + "-result.json"));
    ASSERT_TRUE(f.queue->Send(sent.back()));
  }
  ASSERT_TRUE(Eventually([&] {
    for (const auto& b : sent) {
      if (b->GetStatus() != BatchStatus::Completed) return false;
    }
    return true;
  }));
  f.StopAndCapture(stop);
  EXPECT_EQ(f.recorder.Peak(), 2);
  EXPECT_EQ(f.uploader->Batches(), sent) << "every batch kept, in the order received";
}

TEST(PipelineUploader, StatisticsWithoutBatchesShowOnlyZeroSummaries) {
  UploaderFixture f;
  auto stop = f.uploader->Start(concurrency::Context::Background());
  const std::string text = f.StopAndCapture(stop);
  EXPECT_NE(text.find("Uploading Stats"), std::string::npos);
  for (const char* cell : {"TotalBatches=0", "TotalFiles=0", "UploadedFiles=0", "TotalSize=0 B",
                           "ErrorsCount=0", "Duration=0s", "Min=0s", "Avg=0s", "Max=0s"}) {
    EXPECT_NE(text.find(cell), std::string::npos) << cell;
  }
  EXPECT_EQ(text.find("RETRIES"), std::string::npos) << "no header row at INFO level";
}

// One failing batch costs four calls, the first try and three retries, but the log gets its error
// line once, after the last of them.
TEST(PipelineUploader, FailedBatchLogsOneErrorAfterAllAttempts) {
  UploaderFixture f;
  f.recorder.FailAlways();
  std::ostringstream log;
  logger::SetOutput(&log);
  auto stop = f.uploader->Start(concurrency::Context::Background());
  auto batch = f.MakeBatch("x-result.json");
  ASSERT_TRUE(f.queue->Send(batch));
  ASSERT_TRUE(Eventually([&] { return batch->GetStatus() == BatchStatus::Failed; }));
  const std::string text = f.StopAndCapture(stop);
  logger::SetOutput(nullptr);
  EXPECT_EQ(f.recorder.Calls().size(), 4u);
  const std::string line = "[ERROR] Failed to upload batch (7). Reason: server said no";
  const auto first = log.str().find(line);
  ASSERT_NE(first, std::string::npos) << log.str();
  // Searching from one past the first match finds a repeat of the line, if there is one.
  EXPECT_EQ(log.str().find(line, first + 1), std::string::npos);
  EXPECT_NE(text.find("ErrorsCount=1"), std::string::npos);
  EXPECT_NE(text.find("UploadedFiles=0"), std::string::npos);
}

// Running out of drain time is not an error for the uploader: stop still returns success, and the
// batch is reported in the state it has at that moment.
TEST(PipelineUploader, StopGoesOnWhenAnUploadOutlastsTheDrainLimit) {
  UploaderFixture f(2, 50ms);
  f.recorder.Hold();
  // The level is global, so it is saved here and put back for the tests that follow.
  const auto saved = logger::GlobalLogLevel();
  logger::SetGlobalLogLevel(logger::DebugLevel);  // batch rows are shown from DEBUG on
  std::ostringstream log;
  logger::SetOutput(&log);
  auto stop = f.uploader->Start(concurrency::Context::Background());
  auto batch = f.MakeBatch("slow-result.json");
  ASSERT_TRUE(f.queue->Send(batch));
  // Stopping before the upload call has begun would not test the drain limit, so wait until the
  // recorder has seen it.
  ASSERT_TRUE(Eventually([&] { return !f.recorder.Calls().empty(); }));
  const std::string text = f.StopAndCapture(stop);
  logger::SetGlobalLogLevel(saved);
  logger::SetOutput(nullptr);
  EXPECT_NE(text.find("Uploading"), std::string::npos) << text;
  EXPECT_EQ(batch->GetStatus(), BatchStatus::Uploading);
  f.recorder.Release();
  // Lets the held upload finish while the fixture it works with is still alive.
  ASSERT_TRUE(Eventually([&] { return batch->GetStatus() == BatchStatus::Completed; }));
}

}  // namespace
}  // namespace vantle::watcher
