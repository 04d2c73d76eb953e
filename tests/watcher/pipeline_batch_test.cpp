/*
 * Drives a batch by hand through its life: entries are appended, the batch is marked queued, and
 * Upload is called with a function that plays the server. What Upload does about a failure depends
 * on its kind: refusals are narrowed down by halving, failures that may pass are repeated up to
 * three times, missing files are skipped, and files that changed while being sent are left for
 * another look. The tests compare the requests the server saw with the statuses, counters and
 * errors left in the batch and its entries.
 */
#include "watcher/batch.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "watcher/batch_stats.hpp"
#include "watcher/pipeline_fixtures.hpp"

namespace vantle::watcher {
namespace {

using vantle::testing::TempDir;
using watcher::testing::Recorder;

// Plays the session's upload on the paths it is given: a missing file fails the request before
// anything is sent (the file-system error, as the HTTP client gives it); a request carrying a file
// named in `refused` gets `refusal`; a request failing `transient` more times gets that error;
// otherwise the server accepts every file of the request.
struct FakeServer {
  // File names without their folder, since only the last part of each path is matched.
  std::set<std::string> refused;
  vantle::Error refusal{"failed sending upload request: sess: 1, err: POST : 400 bad file name",
                        vantle::ErrorKind::Http, 400};
  // Goes down by one with each such answer, so a value above the number of attempts, such as 100,
  // means busy throughout.
  int transient = 0;
  vantle::Error transient_error{"failed sending upload request: sess: 1, err: POST : 503 busy",
                                vantle::ErrorKind::Http, 503};
  // Runs as each request begins (numbered from 1), before the files are read.
  std::function<void(std::size_t)> on_request;

  // Holds the paths of each request in order, failed ones included, while `received` holds only
  // those of accepted requests; a path found there twice was sent twice with success.
  std::vector<std::vector<std::string>> requests;
  std::vector<std::string> received;
  int refusals = 0;

  // The returned function refers to this object, so the server must stay in place as long as the
  // function is used. A request is recorded before the hook runs, and the hook runs before the
  // files are looked up, so a hook can remove or change files of the request under way.
  Upload Function() {
    return [this](const std::vector<std::string>& paths) -> vantle::Status {
      requests.push_back(paths);
      if (on_request) on_request(requests.size());
      for (const auto& p : paths) {
        if (!std::filesystem::exists(p)) {
          return vantle::Fail("stat " + p + ": no such file or directory",
                              vantle::ErrorKind::NotFound);
        }
      }
      // Refusals come before busy answers: a request with a refused file gets the refusal and
      // leaves `transient` untouched, so the busy answers go to requests without such a file.
      for (const auto& p : paths) {
        if (refused.count(std::filesystem::path(p).filename().string()) > 0) {
          ++refusals;
          return vantle::Fail(refusal);
        }
      }
      if (transient > 0) {
        --transient;
        return vantle::Fail(transient_error);
      }
      received.insert(received.end(), paths.begin(), paths.end());
      return vantle::Ok();
    };
  }
};

// A queued batch of `count` result files named r00-result.json, r01-result.json, ...
struct FilledBatch {
  // Extra names come after the numbered ones and so stand last in the batch. Each file holds "{}",
  // and the size texts checked further down rely on those 2 bytes. The entry objects are shared
  // with the batch, so a test sees the statuses that Upload sets.
  FilledBatch(const TempDir& dir, int count, const std::vector<std::string>& extra_names = {}) {
    batch = NewBatch(1 << 20);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(fmt::format("r{:02d}-result.json", i));
    names.insert(names.end(), extra_names.begin(), extra_names.end());
    for (const auto& name : names) {
      const auto path = dir.Write(name, "{}");
      entries.push_back(
          NewEntryBase(path, FileStatus::Ready, *ReadFileInfo(path), std::nullopt, std::nullopt));
      batch->Append(entries.back());
    }
    batch->Queued();
  }
  // Gives null for a name the batch does not hold. Callers use the result directly, so they must
  // ask for a name they put in.
  FileEntryPtr Named(const std::string& name) const {
    for (const auto& e : entries) {
      if (std::filesystem::path(e->Path()).filename() == name) return e;
    }
    return nullptr;
  }
  // Keeps the order of the batch, so the result can be compared directly with the paths of a
  // single request.
  std::vector<std::string> PathsExcept(const std::set<std::string>& names) const {
    std::vector<std::string> paths;
    for (const auto& e : entries) {
      if (names.count(std::filesystem::path(e->Path()).filename().string()) == 0)
        paths.emplace_back(e->Path());
    }
    return paths;
  }
  // "UploadedFiles=<n>" as the statistics would print it for this batch alone.
  std::string UploadedCell() const {
    return watcher_tables::NewBatchTableFilesFooter(CountEachSentFileOnce({batch})).GetRow()[3];
  }

  BatchPtr batch;
  std::vector<FileEntryPtr> entries;
};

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
  // The limit is 100 and the question is put before adding: 40 + 40 + 19 = 99 still fits, 80 + 20
  // = 100 does not. An empty batch has to take a file above the limit, which otherwise would fit
  // nowhere.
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

  // The size limit of 1 TiB is out of reach here, so only the number of files can fill this batch.
  // Asking with 0 bytes at the end keeps size out of the answer as well.
  Batch hundred(1LL << 40);
  for (int i = 0; i < kMaxBatchFiles; ++i) {
    EXPECT_FALSE(hundred.IsFull(1));
    hundred.Append(MakeEntry(dir, "h" + std::to_string(i), 1));
  }
  EXPECT_TRUE(hundred.IsFull(0)) << "100 files is the most a batch holds";
  EXPECT_EQ(hundred.Size(), kMaxBatchFiles);
}

// A file sent again by later batches counts once, with the last batch that sent it; one that a
// batch failed to send still counts with the batch that sent it afterwards.
TEST(PipelineBatch, StatisticsCountAResentFileWithItsLastBatch) {
  TempDir dir;
  auto first = MakeEntry(dir, "a-result.json", 10);
  auto resent = MakeEntry(dir, "b-result.json", 20);
  auto third = MakeEntry(dir, "c-result.json", 40);
  std::vector<BatchPtr> batches;
  auto refused = NewBatch(1 << 20);
  refused->Append(third);
  refused->Queued();
  Recorder failing;
  // More failures than the four attempts of one upload, so this batch fails for good and its file
  // is left to a later batch.
  failing.FailFirst(100);
  EXPECT_FALSE(refused->Upload(failing.Function()));
  batches.push_back(refused);

  const std::vector<std::vector<FileEntryPtr>> contents = {
      {first, resent}, {resent, third}, {resent}};
  for (const auto& entries : contents) {
    auto batch = NewBatch(1 << 20);
    for (const auto& entry : entries) batch->Append(entry);
    batch->Queued();
    Recorder recorder;
    ASSERT_TRUE(batch->Upload(recorder.Function()));
    batches.push_back(batch);
  }

  const auto counted = CountEachSentFileOnce(batches);
  ASSERT_EQ(counted.size(), batches.size());
  struct Counted {
    int len;
    int uploaded;
    std::int64_t size;
  };
  // One row per batch. The failed batch keeps c (40 bytes, 0 uploaded); b moves from the second
  // and third batch to the last, leaving a (10) and c (40) there. So c adds to the size twice but
  // to the uploaded files once, and the uploaded column sums to 3, the number of files.
  const Counted expected[] = {{1, 0, 40}, {1, 1, 10}, {1, 1, 40}, {1, 1, 20}};
  for (std::size_t i = 0; i < counted.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(counted[i].Len, expected[i].len);
    EXPECT_EQ(counted[i].Uploaded, expected[i].uploaded);
    EXPECT_EQ(counted[i].Size, expected[i].size);
  }
}

TEST(PipelineBatch, UploadRepeatsAtOnceAndSetsFinalStatuses) {
  struct Case {
    int failures;
    BatchStatus status;
    std::int8_t retries;
    std::size_t calls;
    FileStatus entry_status;
    // Grows once for a failed batch, not with each of its four requests, and stays 0 when a repeat
    // succeeds.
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

    // No pause function is passed, so the repeats follow at once.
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
      EXPECT_EQ(call, (std::vector<std::string>{std::string(result->Path()),
                                                std::string(attach->Path())}));
    }
    for (const auto& e : {result, attach}) {
      EXPECT_EQ(e->Status(), c.entry_status);
      EXPECT_EQ(e->UploadingAttempts(), c.uploading_attempts);
    }
    EXPECT_GE(batch->Duration(), vantle::Duration::zero());
    EXPECT_GE(batch->Stop(), batch->Start());
  }
}

TEST(PipelineBatch, RefusedFilesFailAloneAndEveryOtherFileGoesThrough) {
  struct Case {
    int status;
    std::set<std::string> refused;
  };
  // On POSIX systems a backslash is an ordinary character in a file name, so this is one file in
  // the folder, not a path with two parts.
  const std::vector<Case> cases = {
      {400, {"back\\slash.txt"}},
      {403, {"back\\slash.txt"}},
      {404, {"back\\slash.txt"}},
      {413, {"back\\slash.txt"}},
      {415, {"back\\slash.txt"}},
      {422, {"back\\slash.txt"}},
      {400, {"back\\slash.txt", "r03-result.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} refusing {}", c.status, c.refused.size()));
    TempDir dir;
    FilledBatch f(dir, 13, {"back\\slash.txt"});
    FakeServer server;
    server.refused = c.refused;
    // Only the number changes while the text keeps saying 400, so it is the status field that has
    // to decide.
    server.refusal.status = c.status;

    const auto result = f.batch->Upload(server.Function());
    EXPECT_TRUE(result) << "a refused file is reported on its own, not as a failed batch";
    auto expected = f.PathsExcept(c.refused);
    auto received = server.received;
    // Sorted because the parts of a split batch may be accepted in another order than the batch
    // lists them.
    std::sort(expected.begin(), expected.end());
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, expected) << "every acceptable file is sent once";
    for (const auto& e : f.entries) {
      const bool refused = c.refused.count(std::filesystem::path(e->Path()).filename()) > 0;
      EXPECT_EQ(e->Status(), refused ? FileStatus::Failed : FileStatus::Complete) << e->Path();
      if (refused) {
        ASSERT_TRUE(e->SkipErr());
        EXPECT_EQ(e->SkipErr()->what(), server.refusal.what());
      }
    }
    // Halving: a refused file is found in a few requests, never by repeating the same one.
    EXPECT_LE(server.refusals, 5 * static_cast<int>(c.refused.size()));
    // Splitting does not count as a retry. The batch ends as completed yet keeps the refusal as
    // its error, so the reason can still be read.
    EXPECT_EQ(f.batch->Retries(), 0);
    EXPECT_EQ(f.batch->GetStatus(), BatchStatus::Completed);
    EXPECT_EQ(f.batch->Uploaded(), 14 - static_cast<int>(c.refused.size()));
    EXPECT_EQ(f.UploadedCell(), fmt::format("UploadedFiles={}", 14 - c.refused.size()));
    ASSERT_TRUE(f.batch->Err());
    EXPECT_EQ(f.batch->Err()->status, c.status);
  }
}

TEST(PipelineBatch, FailuresThatMayPassAreRepeatedWholeAndLeaveTheFilesForRetry) {
  using vantle::Error;
  using vantle::ErrorKind;
  const std::vector<Error> cases = {
      Error("503 busy", ErrorKind::Http, 503),
      Error("500 broken", ErrorKind::Http, 500),
      Error("408 too slow", ErrorKind::Http, 408),
      Error("429 too many", ErrorKind::Http, 429),
      Error("401 token refused", ErrorKind::Http, 401),
      Error("connection refused", ErrorKind::Transport),
      Error("operation timed out", ErrorKind::Timeout),
  };
  for (const auto& error : cases) {
    SCOPED_TRACE(error.what());
    TempDir dir;
    FilledBatch f(dir, 3);
    FakeServer server;
    server.transient = 100;
    server.transient_error = error;
    const auto result = f.batch->Upload(server.Function());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().what(), error.what());
    // One attempt and three repeats, each with all 3 files: these errors say nothing about a
    // single file, so the batch is not split. That includes 401, although it is a 4xx status like
    // the refusals tested above.
    ASSERT_EQ(server.requests.size(), 4u);
    for (const auto& request : server.requests) EXPECT_EQ(request.size(), 3u);
    EXPECT_EQ(f.batch->GetStatus(), BatchStatus::Failed);
    EXPECT_EQ(f.batch->Retries(), 3);
    EXPECT_EQ(f.batch->Uploaded(), 0);
    for (const auto& e : f.entries) EXPECT_EQ(e->Status(), FileStatus::Retry);
  }
}

TEST(PipelineBatch, EveryRequestThatCarriesAFileCountsForIt) {
  struct Case {
    std::string name;
    int transient;
    std::set<std::string> refused;
  };
  const std::vector<Case> cases = {
      {"accepted at once", 0, {}},
      {"two busy answers, then accepted", 2, {}},
      {"one file refused: halves", 0, {"bad.txt"}},
      {"busy, then halves", 1, {"bad.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FilledBatch f(dir, 4, {"bad.txt"});
    FakeServer server;
    server.transient = c.transient;
    server.refused = c.refused;
    (void)f.batch->Upload(server.Function());
    for (const auto& e : f.entries) {
      // Counts the requests the server saw with this file, failed ones included. With two busy
      // answers before the accepted one, each file stands in 3 requests, and its own counter must
      // say the same.
      const auto carried =
          std::count_if(server.requests.begin(), server.requests.end(), [&](const auto& request) {
            return std::find(request.begin(), request.end(), e->Path()) != request.end();
          });
      EXPECT_EQ(e->Snapshot().UploadRequests, carried) << e->Path();
    }
    if (c.refused.empty()) {
      for (const auto& e : f.entries) EXPECT_EQ(e->Snapshot().UploadRequests, c.transient + 1);
    } else {
      // 5 files: 5 -> 2|3 -> 1|2 -> 1: the refused file went in at least three requests.
      EXPECT_GE(f.Named("bad.txt")->Snapshot().UploadRequests, 3 + c.transient);
    }
  }
}

TEST(PipelineBatch, OnlyFailuresThatMayPassArePaused) {
  TempDir dir;
  FilledBatch f(dir, 4, {"bad.txt"});
  FakeServer server;
  server.refused = {"bad.txt"};
  server.transient = 2;  // the first two requests meet a busy server
  std::vector<int> pauses;
  // Gets the number of the coming repeat, from 1, and the error that led to it. The server also
  // answers 400 for bad.txt, and the status check fails if such a refusal ever leads to a pause.
  const RetryPause pause = [&](int retry, const vantle::Error& error) {
    pauses.push_back(retry);
    EXPECT_EQ(error.status, 503);
    return true;
  };
  ASSERT_TRUE(f.batch->Upload(server.Function(), pause));
  EXPECT_EQ(pauses, (std::vector<int>{1, 2}));
  EXPECT_EQ(f.batch->Retries(), 2);
  EXPECT_EQ(f.batch->Uploaded(), 4);
  EXPECT_EQ(f.Named("bad.txt")->Status(), FileStatus::Failed);

  // A pause that reports cancellation ends the attempts: nothing more is sent.
  TempDir other;
  FilledBatch g(other, 2);
  FakeServer down;
  down.transient = 100;
  // The first request fails and the pause returns false, which ends the upload. The files are left
  // marked for retry rather than failed.
  ASSERT_FALSE(g.batch->Upload(down.Function(), [](int, const vantle::Error&) { return false; }));
  EXPECT_EQ(down.requests.size(), 1u);
  EXPECT_EQ(g.batch->GetStatus(), BatchStatus::Failed);
  for (const auto& e : g.entries) EXPECT_EQ(e->Status(), FileStatus::Retry);
}

TEST(PipelineBatch, ACancelledRunSendsNothingMore) {
  TempDir dir;
  FilledBatch f(dir, 2);
  auto cancel = concurrency::Context::Background().WithCancel();
  // Canceled before the first attempt, so Upload has to look at the context before it sends
  // anything, not only between repeats.
  cancel.Cancel();
  FakeServer server;
  const auto result = f.batch->Upload(server.Function(), nullptr, cancel);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, vantle::ErrorKind::Canceled);
  EXPECT_TRUE(server.requests.empty());
  EXPECT_EQ(f.batch->GetStatus(), BatchStatus::Failed);
  EXPECT_EQ(f.batch->Uploaded(), 0);
  for (const auto& e : f.entries) EXPECT_EQ(e->Status(), FileStatus::Retry);
}

TEST(PipelineBatch, AFileGoneBeforeItWasSentIsSkippedAndNotCounted) {
  // What the completion check does to a file it finds gone.
  const auto check_finds_gone = [](const FileEntryPtr& e) {
    std::filesystem::remove(e->Path());
    e->SetSkipError(vantle::Error("no such file or directory", vantle::ErrorKind::NotFound));
    e->SetStatus(FileStatus::Skipped);
  };
  struct Case {
    std::string name;
    std::function<void(FilledBatch&, FakeServer&)> arrange;
  };
  const std::vector<Case> cases = {
      {"gone and marked while the batch waited in the queue",
       [&](FilledBatch& f, FakeServer&) { check_finds_gone(f.Named("r01-result.json")); }},
      {"gone unnoticed: the request fails for it",
       [](FilledBatch& f, FakeServer&) {
         // Here the entry is not marked beforehand: Upload learns of the missing file from the
         // failed request and has to set the skipped status and its reason itself.
         std::filesystem::remove(f.Named("r01-result.json")->Path());
       }},
      {"marked by the check while the first request failed",
       [&](FilledBatch& f, FakeServer& server) {
         server.transient = 1;
         // The hook runs before the server looks for the files, so the first request fails for the
         // missing file and not as busy; the busy answer is left for a later request.
         server.on_request = [&f, &check_finds_gone](std::size_t n) {
           if (n == 1) check_finds_gone(f.Named("r01-result.json"));
         };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FilledBatch f(dir, 3);
    FakeServer server;
    c.arrange(f, server);
    ASSERT_TRUE(f.batch->Upload(server.Function()));
    const auto gone = f.Named("r01-result.json");
    EXPECT_EQ(gone->Status(), FileStatus::Skipped);
    ASSERT_TRUE(gone->SkipErr());
    EXPECT_EQ(gone->SkipErr()->what(), "no such file or directory");
    EXPECT_EQ(f.Named("r00-result.json")->Status(), FileStatus::Complete);
    EXPECT_EQ(f.Named("r02-result.json")->Status(), FileStatus::Complete);
    // Compared without sorting, so the two remaining files must also arrive in the order of the
    // batch.
    EXPECT_EQ(server.received, f.PathsExcept({"r01-result.json"}));
    EXPECT_EQ(f.batch->Uploaded(), 2);
    EXPECT_EQ(f.UploadedCell(), "UploadedFiles=2");
  }
}

namespace {

// One request in which `changing` changed: the others are complete, it goes back to be looked at.
void ExpectOnlyTheChangedFileIsLookedAtAgain(const FilledBatch& f, FakeServer& server,
                                             const FileEntryPtr& changing,
                                             const std::string& after) {
  // The server accepts the request, so only a look at the files afterwards can turn the result
  // into a failure, and it does so although two of the three files are complete.
  EXPECT_FALSE(f.batch->Upload(server.Function()));
  EXPECT_EQ(server.requests.size(), 1u) << "the others are not sent again";
  EXPECT_EQ(changing->Status(), FileStatus::Retry) << "looked at again";
  EXPECT_EQ(changing->UploadingAttempts(), 1);
  EXPECT_EQ(f.Named("r00-result.json")->Status(), FileStatus::Complete);
  EXPECT_EQ(f.Named("r02-result.json")->Status(), FileStatus::Complete);
  EXPECT_EQ(f.batch->Uploaded(), 2);
  ASSERT_TRUE(f.batch->Err());
  EXPECT_EQ(f.batch->Err()->what(), std::string(changing->Path()) +
                                        " changed while it was sent (size 2 before, " + after +
                                        " after)");
}

}  // namespace

TEST(PipelineBatch, AFileThatChangedWhileItWasSentIsNotComplete) {
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> change;
    std::string after;  // the size after, as the reason says it
  };
  // The files start as "{}": appending "more" gives 2 + 4 = 6 bytes, the cut gives 0, and "[]"
  // keeps 2, so in the last case the size alone cannot reveal the change.
  const std::vector<Case> cases = {
      {"grown", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }, "6"},
      {"shrunk", [](const std::string& p) { std::filesystem::resize_file(p, 0); }, "0"},
      {"rewritten at the same size",
       [](const std::string& p) {
         // The write has to land later than the granularity of file times, or a file of unchanged
         // size would look untouched.
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         std::ofstream(p, std::ios::trunc) << "[]";
       },
       "2"},
  };
  // A validated file is sent with the fingerprint its validation found; one never validated (as
  // here when the batch is built by hand) is stat'ed right before the request. Both must notice a
  // change made while the request is under way, and a validated one also a change made between
  // its validation and the request.
  enum class When { DuringTheRequest, AfterValidation };
  for (const bool validated : {false, true}) {
    for (const When when : {When::DuringTheRequest, When::AfterValidation}) {
      // Without a validation the state is first read right before the request, so an earlier
      // change leaves no difference to find.
      if (!validated && when == When::AfterValidation) continue;
      for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (validated ? ", validated" : ", never validated") +
                     (when == When::AfterValidation ? ", changed before the request" : ""));
        TempDir dir;
        FilledBatch f(dir, 3);
        if (validated) {
          // Older than the timestamp granularity, so a validation can vouch for the content.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          for (const auto& e : f.entries) ASSERT_TRUE(e->Validate(true));
        }
        FakeServer server;
        const auto changing = f.Named("r01-result.json");
        if (when == When::AfterValidation) {
          c.change(std::string(changing->Path()));
        } else {
          // The hook would run for each request, but a single one is expected, so the file changes
          // once.
          server.on_request = [&](std::size_t) { c.change(std::string(changing->Path())); };
        }
        ExpectOnlyTheChangedFileIsLookedAtAgain(f, server, changing, c.after);
      }
    }
  }
}

TEST(PipelineBatch, GetPathsListsOnlyUploadingEntries) {
  TempDir dir;
  Batch batch(1 << 20);
  auto a = MakeEntry(dir, "a-result.json", 1);
  auto b = MakeEntry(dir, "b-result.json", 1);
  batch.Append(a);
  batch.Append(b);
  // Appending has made both entries Batched; only this one moves on to Uploading, so only its path
  // may be listed.
  a->SetStatus(FileStatus::Uploading);
  EXPECT_EQ(batch.GetPaths(), std::vector<std::string>{std::string(a->Path())});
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
