/*
 * Exercises the uploader from outside: a test starts it, sends batches to the shared queue, waits
 * for their status to change, calls the stop function and then reads the statistics, the log or
 * the report. The fixture ties these parts together and by default answers uploads with a recorder
 * that can delay, fail or hold them. Table and log output are settings of the whole process, so a
 * test that redirects them puts them back before it ends.
 */
#include "watcher/async_uploader.hpp"

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logger/logger.hpp"
#include "support/temp_dir.hpp"
#include "tables/table.hpp"
#include "watcher/pipeline_fixtures.hpp"

namespace vantle::watcher {
namespace {

using vantle::testing::TempDir;
using watcher::testing::Eventually;
using watcher::testing::FastConfig;
using watcher::testing::Recorder;
using namespace std::chrono_literals;

// Pauses between attempts short enough for tests.
const RetryPolicy kQuickBackoff{5ms, 20ms, 50ms};

// Members are destroyed in reverse order: the uploader goes first, while the queue, the recorder
// its upload function may use and the folder with the files still exist. Declaring the uploader
// earlier would break that.
struct UploaderFixture {
  explicit UploaderFixture(std::int8_t threads = 2, vantle::Duration drain = 10s,
                           RetryPolicy backoff = kQuickBackoff)
      : UploaderFixture(Upload(nullptr), threads, drain, backoff) {}
  // With an upload function of the test's own instead of the recorder.
  UploaderFixture(Upload upload, std::int8_t threads, vantle::Duration drain,
                  RetryPolicy backoff = kQuickBackoff) {
    // An empty upload function selects the recorder, and the first constructor passes one. The
    // recorder can be used here because members are built before the constructor body runs.
    auto config = FastConfig(upload ? std::move(upload) : recorder.Function());
    config.ThreadsCount = threads;
    Timings timings;
    timings.UploadDrainLimit = drain;
    timings.Retry = backoff;
    timings.UploadAbortLimit = 200ms;  // the recorder's held calls cannot be aborted
    queue = std::make_shared<BatchQueue>(static_cast<std::size_t>(threads));
    uploader = std::make_unique<AsyncUploader>(
        std::make_shared<const WatcherConfig>(std::move(config)), timings, queue);
  }
  // The file is written first because the entry needs file information read from disk. The batch
  // is only marked as queued; sending it is left to the test.
  BatchPtr MakeBatch(const std::string& name) {
    const auto path = dir.Write(name, "content");
    auto batch = NewBatch(1 << 20);
    auto entry =
        NewEntryBase(path, FileStatus::Ready, *ReadFileInfo(path), std::nullopt, std::nullopt);
    batch->Append(entry);
    batch->Queued();
    return batch;
  }
  // Runs the stop function and returns what it printed.
  std::string StopAndCapture(const Stop& stop) {
    std::ostringstream out;
    // The stream is local, so the redirection is undone before returning. The stop result is
    // checked with EXPECT because an ASSERT cannot be used in a function that returns a value, and
    // leaving early would skip the reset.
    tables::SetOutput(&out);
    EXPECT_TRUE(stop());
    tables::SetOutput(nullptr);
    return out.str();
  }

  TempDir dir;
  Recorder recorder;
  std::shared_ptr<BatchQueue> queue;
  std::unique_ptr<AsyncUploader> uploader;
};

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
  // The peak must be exactly 2: a higher value would break the limit, a lower one would mean that
  // batches went one after another in spite of the 20 ms delay that makes uploads overlap.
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
  // Searching again from just past the first hit shows that the line occurs once, though four
  // attempts (one and three repeats) failed.
  EXPECT_EQ(log.str().find(line, first + 1), std::string::npos);
  EXPECT_NE(text.find("ErrorsCount=1"), std::string::npos);
  EXPECT_NE(text.find("UploadedFiles=0"), std::string::npos);
}

TEST(PipelineUploader, ReportKeepsTheLastErrorOfEachFileABatchFailedToSend) {
  // The first four requests fail (one batch's every attempt), the next one goes through.
  UploaderFixture f;
  f.recorder.FailFirst(4);
  auto stop = f.uploader->Start(concurrency::Context::Background());
  auto failed = f.MakeBatch("a-result.json");
  ASSERT_TRUE(f.queue->Send(failed));
  // Wait before sending the second batch: two uploads may run at once, and a request of the second
  // could otherwise use up one of the four failures.
  ASSERT_TRUE(Eventually([&] { return failed->GetStatus() == BatchStatus::Failed; }));
  auto sent = f.MakeBatch("b-result.json");
  ASSERT_TRUE(f.queue->Send(sent));
  ASSERT_TRUE(Eventually([&] { return sent->GetStatus() == BatchStatus::Completed; }));
  f.StopAndCapture(stop);

  const auto errors = f.uploader->Report().LastUploadErrors;
  ASSERT_EQ(errors.size(), 1u);
  const auto& [path, error] = *errors.begin();
  EXPECT_EQ(path, failed->Entries().front()->Path());
  EXPECT_EQ(error.what(), "server said no");
}

TEST(PipelineUploader, StopGoesOnWhenAnUploadOutlastsTheDrainLimit) {
  UploaderFixture f(2, 50ms);
  f.recorder.Hold();
  // The level outlives this test, so it is saved and put back; left at DEBUG, it would make batch
  // rows appear in the statistics of tests that run later in the same process.
  const auto saved = logger::GlobalLogLevel();
  logger::SetGlobalLogLevel(logger::DebugLevel);  // batch rows are shown from DEBUG on
  std::ostringstream log;
  logger::SetOutput(&log);
  auto stop = f.uploader->Start(concurrency::Context::Background());
  auto batch = f.MakeBatch("slow-result.json");
  ASSERT_TRUE(f.queue->Send(batch));
  ASSERT_TRUE(Eventually([&] { return !f.recorder.Calls().empty(); }));
  const std::string text = f.StopAndCapture(stop);
  logger::SetGlobalLogLevel(saved);
  logger::SetOutput(nullptr);
  EXPECT_NE(text.find("Uploading"), std::string::npos) << text;
  // The held call outlasts both the 50 ms drain limit and the 200 ms abort limit, so stop has
  // returned true with the batch still uploading. Once released, the upload still finishes and
  // sets its final status.
  EXPECT_EQ(batch->GetStatus(), BatchStatus::Uploading);
  f.recorder.Release();
  ASSERT_TRUE(Eventually([&] { return batch->GetStatus() == BatchStatus::Completed; }));
}

TEST(PipelineUploader, BatchDurationsLeaveOutThePauseBeforeARepeat) {
  const vantle::Duration pause = 400ms;
  // All three durations are equal, so the pause is 400 ms whichever of them applies, and a
  // measured time that included it could not stay below the bound checked later.
  UploaderFixture f(2, 10s, RetryPolicy{pause, pause, pause});
  f.recorder.FailFirst(1);
  std::ostringstream log;
  const auto saved = logger::GlobalLogLevel();
  logger::SetGlobalLogLevel(logger::DebugLevel);
  logger::SetOutput(&log);
  auto stop = f.uploader->Start(concurrency::Context::Background());
  auto batch = f.MakeBatch("x-result.json");
  ASSERT_TRUE(f.queue->Send(batch));
  ASSERT_TRUE(Eventually([&] { return batch->GetStatus() == BatchStatus::Completed; }));
  const std::string text = f.StopAndCapture(stop);
  const auto timings = watcher_tables::NewBatchTableTimingsFooter(f.uploader->Report().Counted);
  // Stopping does not wait for the module's task, which may still write its last log line; it is
  // joined when the uploader goes, and only then is the log read.
  f.uploader.reset();
  logger::SetGlobalLogLevel(saved);
  logger::SetOutput(nullptr);
  EXPECT_EQ(batch->Retries(), 1);
  EXPECT_LT(batch->Duration(), pause) << "only the second attempt counts";
  EXPECT_LT(timings.Max, pause);
  EXPECT_LT(timings.Duration, pause);
  // The log line names the same duration.
  const std::string line = log.str().substr(log.str().find("uploaded in ["));
  // Compares up to and including the closing bracket, so the rest of the line does not matter. If
  // the text were missing, substr would get npos and throw, which fails the test too.
  EXPECT_EQ(line.substr(0, line.find(']') + 1),
            "uploaded in [" + vantle::FormatDuration(batch->Duration()) + "]");
}

TEST(PipelineUploader, TheRetryPolicyDecidesHowOftenABatchIsRepeated) {
  for (std::int8_t max_retries : {0, 1, 3}) {
    SCOPED_TRACE(static_cast<int>(max_retries));
    RetryPolicy policy = kQuickBackoff;
    policy.MaxRetries = max_retries;
    // A new fixture for each value lets the recorder count from zero: no repeats mean 1 call,
    // three repeats mean 4.
    UploaderFixture f(2, 10s, policy);
    f.recorder.FailAlways();
    auto stop = f.uploader->Start(concurrency::Context::Background());
    auto batch = f.MakeBatch("x-result.json");
    ASSERT_TRUE(f.queue->Send(batch));
    ASSERT_TRUE(Eventually([&] { return batch->GetStatus() == BatchStatus::Failed; }));
    EXPECT_EQ(batch->Retries(), max_retries);
    EXPECT_EQ(f.recorder.Calls().size(), static_cast<std::size_t>(max_retries) + 1);
    f.StopAndCapture(stop);
  }
}

TEST(PipelineUploader, DurationsOfABatchStillRunningAreNeverNegative) {
  UploaderFixture f;
  f.recorder.Hold();
  auto stop = f.uploader->Start(concurrency::Context::Background());
  auto batch = f.MakeBatch("slow-result.json");
  ASSERT_TRUE(f.queue->Send(batch));
  ASSERT_TRUE(Eventually([&] { return !f.recorder.Calls().empty(); }));
  // Gives the running batch a measurable age, since the checks below want durations above zero
  // while the upload has not ended.
  std::this_thread::sleep_for(5ms);
  EXPECT_GE(batch->Stop(), batch->Start());
  const auto timings = watcher_tables::NewBatchTableTimingsFooter(f.uploader->Report().Counted);
  EXPECT_GT(timings.Duration, vantle::Duration::zero());
  EXPECT_GT(timings.Min, vantle::Duration::zero());
  f.recorder.Release();
  ASSERT_TRUE(Eventually([&] { return batch->GetStatus() == BatchStatus::Completed; }));
  f.StopAndCapture(stop);
}

TEST(PipelineUploader, StopAbortsTheUploadsStillRunningAfterItsWait) {
  // An upload that only ends when aborted, like a request to a server that holds it.
  std::atomic<int> started{0};
  // The counter is declared before the fixture, so it outlives the uploader that calls this
  // function. WaitFor gives true once canceled; after 60 s without that the upload would succeed,
  // and the checks on time and status would fail.
  Upload held = [&](const std::vector<std::string>&, const concurrency::Context& cancel) {
    ++started;
    if (!cancel.WaitFor(60s)) return vantle::Status(vantle::Ok());
    return vantle::Status(vantle::Fail("context canceled", vantle::ErrorKind::Canceled));
  };
  UploaderFixture f(std::move(held), 1, 100ms);
  auto stop = f.uploader->Start(concurrency::Context::Background());
  auto running = f.MakeBatch("held-result.json");
  auto waiting = f.MakeBatch("next-result.json");
  ASSERT_TRUE(f.queue->Send(running));
  ASSERT_TRUE(Eventually([&] { return started.load() == 1; }));
  ASSERT_TRUE(f.queue->Send(waiting));  // no place for it while the first runs

  const auto began = std::chrono::steady_clock::now();
  const std::string text = f.StopAndCapture(stop);
  // 5 s lies far above the two limits (100 ms and 200 ms) and far below the 60 s of an upload that
  // is not aborted.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_NE(text.find("UploadedFiles=0"), std::string::npos) << text;
  EXPECT_EQ(running->GetStatus(), BatchStatus::Failed);
  EXPECT_EQ(running->Uploaded(), 0);
  for (const auto& e : running->Entries()) EXPECT_EQ(e->Status(), FileStatus::Retry);
  // A count of 1 also shows that the aborted request was not repeated.
  EXPECT_EQ(started.load(), 1) << "a batch still waiting for a place is not started";
}

}  // namespace
}  // namespace vantle::watcher
