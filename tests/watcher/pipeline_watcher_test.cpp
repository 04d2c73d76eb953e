// The whole pipeline over real temporary folders, with a recording upload function; also while
// the tests that write the results run, and the look at the uploaded files when they end.

#include "watcher/watcher.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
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
using watcher::testing::FastTimings;
using watcher::testing::Recorder;
using watcher::testing::ResultJson;
using namespace std::chrono_literals;

FileStatus StatusOf(Watcher& w, const std::string& path) {
  // A path not indexed yet reads as New, so a test can start polling before the first scan has met
  // the file. New therefore does not prove that the file is known.
  auto entry = w.GetIndexedFiles()->Load(path);
  return entry ? entry->Status() : FileStatus::New;
}

// Writes the file beside the watched folder and renames it into place, so a scan never meets it
// half written.
std::string MoveIn(const TempDir& dir, const std::string& relative, const std::string& content) {
  // The staged name is only a hash of the target's path, so two targets do not get in each other's
  // way. Both places lie in one temporary folder, which lets the rename happen in a single step.
  // The target's folder must already exist, and a file already there is replaced.
  const auto staged =
      dir.Write("staging/" + std::to_string(std::hash<std::string>{}(relative)), content);
  const auto target = dir.path() + "/" + relative;
  std::filesystem::rename(staged, target);
  return target;
}

std::size_t PositionOf(const std::vector<std::string>& uploaded, const std::string& path) {
  // Gives the first position, or the size of the list when the path is missing. "Less than"
  // therefore also holds if only the second path is absent, so the tests check separately that it
  // was sent.
  return static_cast<std::size_t>(std::find(uploaded.begin(), uploaded.end(), path) -
                                  uploaded.begin());
}

TEST(PipelineWatcher, UploadsRecordsBeforeTheirAttachmentsAndLeavesOrphans) {
  TempDir dir;
  Recorder recorder;
  const auto a1 = dir.Write("run/a1-attachment.txt", "one");
  const auto a2 = dir.Write("run/nested/a2-attachment.png", "two");
  const auto result = dir.Write("run/r1-result.json", ResultJson({"a1-attachment.txt"}));
  // Lies one folder deeper than the result, together with the attachment it names, so the scan has
  // to go into nested folders and resolve names beside each record.
  const auto container = dir.Write(
      "run/nested/c1-container.json",
      R"({"uuid":"3f1b8a7e-1c2d-4e5f-8a9b-0c1d2e3f4a5b","befores":[{"name":"b","attachments":[{"source":"a2-attachment.png"}]}]})");
  const auto orphan = dir.Write("run/zz-attachment.log", "nobody lists me");
  const auto other = dir.Write("run/notes.txt", "unknown kind");

  Watcher w(FastConfig(recorder.Function()), FastTimings());
  auto stop = w.Watch(concurrency::Context::Background(), {dir.path() + "/run"});
  // Called straight after the start: a successful stop has to see the files already there through
  // to their end, not cut them off. The orphan must not hold it up either.
  ASSERT_TRUE(stop());

  const auto uploaded = recorder.Uploaded();
  for (const auto& p : {a1, a2, result, container, other}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(StatusOf(w, p), FileStatus::Complete);
    // Exactly once each, the file of unknown kind included: it has no record but is sent all the
    // same.
    EXPECT_EQ(std::count(uploaded.begin(), uploaded.end(), p), 1);
  }
  EXPECT_LT(PositionOf(uploaded, result), PositionOf(uploaded, a1));
  EXPECT_LT(PositionOf(uploaded, container), PositionOf(uploaded, a2));
  EXPECT_EQ(StatusOf(w, orphan), FileStatus::Orphan);
  EXPECT_EQ(PositionOf(uploaded, orphan), uploaded.size()) << "an orphan is never uploaded";
}

TEST(PipelineWatcher, StopHandsTheReportsToTheHooksInModuleOrderAndDrawsNothingItself) {
  TempDir dir;
  Recorder recorder;
  const auto big = dir.Write("run/big-result.json", std::string(2'000'001, ' '));
  const auto small = dir.Write("run/small-result.json", ResultJson({}));
  auto config = FastConfig(recorder.Function());
  config.SkipTooBig = true;
  std::vector<std::string> calls;
  std::vector<EntrySnapshot> indexed;
  IndexReport index;
  TooBigReport too_big;
  UploadReport upload;
  // The report is copied out and its entries with Copy(), as both are looked at only after the
  // watcher is gone.
  config.Reports.OnIndexStats = [&](const IndexReport& r) {
    calls.push_back("index"), index = r, indexed = r.Entries.Copy();
  };
  config.Reports.OnTooBigFiles = [&](const TooBigReport& r) {
    calls.push_back("too big"), too_big = r;
  };
  config.Reports.OnUploadStats = [&](const UploadReport& r) {
    calls.push_back("upload"), upload = r;
  };

  std::ostringstream out;
  tables::SetOutput(&out);
  {
    // The inner scope destroys the watcher while the tables still go to 'out', so a table drawn as
    // late as its destruction would be noticed too.
    Watcher w(std::move(config), FastTimings());
    auto stop = w.Watch(concurrency::Context::Background(), {dir.path() + "/run"});
    ASSERT_TRUE(stop());
  }
  tables::SetOutput(nullptr);

  EXPECT_EQ(calls, (std::vector<std::string>{"index", "too big", "upload"}));
  EXPECT_EQ(out.str(), "") << "only the hooks show anything";
  ASSERT_EQ(indexed.size(), 2u);
  // The entries come sorted by path, so "big" is first and "small" second.
  EXPECT_EQ(indexed[0].Path, big);
  EXPECT_EQ(indexed[0].Status, FileStatus::Skipped);
  EXPECT_EQ(indexed[1].Status, FileStatus::Complete);
  // Both files count as results here: being skipped for its size does not take a file out of the
  // index counts.
  EXPECT_EQ(index.TypeCounts, (std::map<FileType, std::int64_t>{{ResultType, 2}}));
  ASSERT_EQ(too_big.Groups.size(), 1u);
  ASSERT_EQ(too_big.Groups[0].Files.size(), 1u);
  EXPECT_EQ(too_big.Groups[0].Files[0].Path, big);
  EXPECT_EQ(too_big.Groups[0].Files[0].Size, 2'000'001);
  // The skipped file never reaches a batch, which leaves a single batch with one uploaded file.
  ASSERT_EQ(upload.Batches.size(), 1u);
  EXPECT_EQ(upload.Batches[0].StatusText, "Completed");
  EXPECT_EQ(upload.Batches[0].Uploaded, 1);
  EXPECT_EQ(recorder.Uploaded(), std::vector<std::string>{small});
}

TEST(PipelineWatcher, FindsFilesThatAppearDuringTheRun) {
  TempDir dir;
  Recorder recorder;
  const auto first = dir.Write("live/first-result.json", ResultJson({}));
  Watcher w(FastConfig(recorder.Function()), FastTimings());
  auto stop = w.Watch(concurrency::Context::Background(), {dir.path() + "/live"});
  // Waiting for the first upload shows that the watcher is past its initial files, so what follows
  // is really found by a later scan.
  ASSERT_TRUE(Eventually([&] { return StatusOf(w, first) == FileStatus::Complete; }));

  // The attachment lands first and waits as an orphan until the result that lists it arrives.
  const auto late = MoveIn(dir, "live/late-attachment.txt", "arrived later");
  ASSERT_TRUE(Eventually([&] { return StatusOf(w, late) == FileStatus::Orphan; }));
  const auto result = MoveIn(dir, "live/late-result.json", ResultJson({"late-attachment.txt"}));
  ASSERT_TRUE(Eventually([&] { return StatusOf(w, late) == FileStatus::Complete; }));
  ASSERT_TRUE(stop());

  EXPECT_EQ(StatusOf(w, result), FileStatus::Complete);
  const auto uploaded = recorder.Uploaded();
  EXPECT_LT(PositionOf(uploaded, result), PositionOf(uploaded, late));
  // The first result, the late result and its attachment: repeated scans of unchanged files must
  // not send anything twice.
  EXPECT_EQ(uploaded.size(), 3u);
}

TEST(PipelineWatcher, SkipsByFilterPassedRuleAndSize) {
  TempDir dir;
  Recorder recorder;
  const auto excluded = dir.Write("s/tmp-result.json", ResultJson({}));
  const auto passed = dir.Write("s/p-result.json", ResultJson({"p-attachment.txt"}, "passed"));
  const auto passed_attach = dir.Write("s/p-attachment.txt", "log");
  const auto big = dir.Write("s/big-result.json", std::string(2'000'001, ' '));
  const auto kept = dir.Write("s/k-result.json", ResultJson({}));

  auto config = FastConfig(recorder.Function());
  config.Filters = {*RegexpFilter({"tmp"})};
  // This assignment replaces the rules of the shared configuration, so the parents-first rule has
  // to be named again for attachments to be tied to their records.
  config.Rules = {SkipAttachmentsForPassedTests(), ParentsFirstRule()};
  config.SkipTooBig = true;
  Watcher w(config, FastTimings());
  auto stop = w.Watch(concurrency::Context::Background(), {dir.path() + "/s"});
  ASSERT_TRUE(stop());

  const std::map<std::string, std::string> skipped = {
      {excluded, "skipped: skipped by filter: regexp filter: tmp"},
      {passed_attach, "skipped: skipped by rule: skip attachments for passed tests"},
      {big, "skipped: too big"},
  };
  for (const auto& [path, reason] : skipped) {
    SCOPED_TRACE(path);
    auto entry = w.GetIndexedFiles()->Load(path);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Status(), FileStatus::Skipped);
    ASSERT_TRUE(entry->SkipErr());
    EXPECT_EQ(entry->SkipErr()->what(), reason);
  }
  EXPECT_EQ(StatusOf(w, passed), FileStatus::Complete);
  EXPECT_EQ(StatusOf(w, kept), FileStatus::Complete);
  // Sorted because this test is about which files go, not in what order.
  auto uploaded = recorder.Uploaded();
  std::sort(uploaded.begin(), uploaded.end());
  EXPECT_EQ(uploaded, (std::vector<std::string>{kept, passed}));
  // A file skipped for its size is still listed in the warnings, which is where the user learns
  // about it.
  EXPECT_EQ(w.GetPreProcessor().Warnings().Paths(ResultType), std::vector<std::string>{big});
}

TEST(PipelineWatcher, PassedTestsSkipAnAttachmentOnlyWhenEveryRecordThatListsItPassed) {
  struct Case {
    std::string name;
    std::string first_status;  // of the record whose name sorts first
    std::string second_status;
    bool sent;
  };
  // The records are named a and b, so swapping their outcomes tries both orders of path. One
  // unpassed record is enough to send the attachment, whether it is met first or last.
  const std::vector<Case> cases = {
      {"passed, then failed", "passed", "failed", true},
      {"failed, then passed", "failed", "passed", true},
      {"both passed", "passed", "passed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Recorder recorder;
    dir.Write("s/a-result.json", ResultJson({"shared-attachment.txt"}, c.first_status));
    dir.Write("s/b-result.json", ResultJson({"shared-attachment.txt"}, c.second_status));
    const auto shared = dir.Write("s/shared-attachment.txt", "log");
    auto config = FastConfig(recorder.Function());
    // The keep rule works against the skip rule for attachments that an unpassed record lists too;
    // the parents-first rule ties them to their records.
    config.Rules = {SkipAttachmentsForPassedTests(), KeepAttachmentsOfUnpassedTests(),
                    ParentsFirstRule()};
    Watcher w(config, FastTimings());
    auto stop = w.Watch(concurrency::Context::Background(), {dir.path() + "/s"});
    ASSERT_TRUE(stop());
    EXPECT_EQ(StatusOf(w, shared), c.sent ? FileStatus::Complete : FileStatus::Skipped);
    const auto uploaded = recorder.Uploaded();
    EXPECT_EQ(std::count(uploaded.begin(), uploaded.end(), shared), c.sent ? 1 : 0);
  }
}

TEST(PipelineWatcher, ANameIsSentFromOnePathOnlyInASession) {
  struct Case {
    std::string name;
    std::string firefox_content;
    FileStatus second;
    std::string reason;  // of the second file
  };
  // {first} is filled in when the case runs, as it is not known beforehand which of the two
  // folders goes first.
  const std::vector<Case> cases = {
      {"same content", "shot", FileStatus::Skipped,
       "skipped: duplicate of {first}: the same name and content"},
      {"other content", "other shot", FileStatus::Failed,
       "another file named login-attachment.png was sent in this session"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Recorder recorder;
    dir.Write("res/chrome/c-result.json", ResultJson({"login-attachment.png"}, "failed"));
    dir.Write("res/firefox/f-result.json", ResultJson({"login-attachment.png"}, "failed"));
    const auto chrome = dir.Write("res/chrome/login-attachment.png", "shot");
    const auto firefox = dir.Write("res/firefox/login-attachment.png", c.firefox_content);
    Watcher w(FastConfig(recorder.Function()), FastTimings());
    auto stop = w.Watch(concurrency::Context::Background(), {dir.path() + "/res"});
    ASSERT_TRUE(stop());
    // Whichever is batched first takes the name; the other is never sent.
    const bool chrome_first = StatusOf(w, chrome) == FileStatus::Complete;
    const std::string first = chrome_first ? chrome : firefox;
    const std::string second = chrome_first ? firefox : chrome;
    EXPECT_EQ(StatusOf(w, first), FileStatus::Complete);
    EXPECT_EQ(StatusOf(w, second), c.second);
    // A skipped file tells its reason in the snapshot's SkipError, while a failed one needs
    // FailureReason.
    const auto snap = w.GetIndexedFiles()->Load(second)->Snapshot();
    const std::string reason = c.second == FileStatus::Skipped
                                   ? (snap.SkipError ? snap.SkipError->what() : "")
                                   : FailureReason(snap);
    // The format text comes from a table and not from a constant, hence fmt::runtime. The second
    // text has no placeholder; fmt lets the argument go unused.
    EXPECT_EQ(reason, fmt::format(fmt::runtime(c.reason), fmt::arg("first", first)));
    const auto uploaded = recorder.Uploaded();
    EXPECT_EQ(std::count(uploaded.begin(), uploaded.end(), first), 1);
    EXPECT_EQ(std::count(uploaded.begin(), uploaded.end(), second), 0);
  }
}

TEST(PipelineWatcher, AttachmentsOfARecordThatCannotBeDecodedFailWithTheRecordNamed) {
  struct Case {
    std::string name;
    std::string record;
    std::string why;
  };
  // Both records are well-formed JSON and name a-attachment.txt, in one case inside a step, but
  // hold a value of the wrong form. The attachment's name therefore has to be found although the
  // record as a whole cannot be decoded.
  const std::vector<Case> cases = {
      {"a fractional start",
       R"({"start": 1700000000000.5, "attachments": [{"source": "a-attachment.txt"}]})",
       "cannot unmarshal"},
      {"a uuid that is no UUID",
       R"({"uuid": "nope", "steps": [{"attachments": [{"source": "a-attachment.txt"}]}]})",
       "cannot decode uuid: invalid UUID \"nope\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Recorder recorder;
    const auto record = dir.Write("s/bad-result.json", c.record);
    const auto listed = dir.Write("s/a-attachment.txt", "log");
    const auto unlisted = dir.Write("s/b-attachment.txt", "nobody lists me");
    Watcher w(FastConfig(recorder.Function()), FastTimings());
    auto stop = w.Watch(concurrency::Context::Background(), {dir.path() + "/s"});
    ASSERT_TRUE(stop());
    EXPECT_EQ(recorder.Uploaded(), std::vector<std::string>{record}) << "the record goes as it is";
    // Failed and not Orphan: a record does list this file, so the user must be told which record
    // is to blame.
    EXPECT_EQ(StatusOf(w, listed), FileStatus::Failed);
    const std::string reason = FailureReason(w.GetIndexedFiles()->Load(listed)->Snapshot());
    const std::string start = "listed by a record that cannot be read: " + record + ": ";
    // The start, with the record's path in it, is compared exactly; of the cause behind it only a
    // characteristic part is looked for.
    EXPECT_EQ(reason.substr(0, start.size()), start);
    EXPECT_NE(reason.find(c.why), std::string::npos) << reason;
    EXPECT_EQ(StatusOf(w, unlisted), FileStatus::Orphan) << "an attachment no record lists";
  }
}

TEST(PipelineWatcher, FailingUploadsAreRetriedUntilFilesSucceedOrFail) {
  struct Case {
    std::string name;
    int failures;  // failing upload calls before the server accepts
    FileStatus final_status;
    std::int8_t uploading_attempts;
  };
  // A batch makes one call and three retries, so 4 failures use up the first batch and the file
  // goes through in the second: 4 + 1 = 5 calls. The other count is far beyond what a run can
  // reach, so five batches fail with 5 * 4 = 20 calls, and then the file does.
  const std::vector<Case> cases = {
      {"first batch fails all four attempts", 4, FileStatus::Complete, 1},
      {"server never accepts", 1 << 30, FileStatus::Failed, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Recorder recorder;
    recorder.FailFirst(c.failures);
    const auto file = dir.Write("f/x-result.json", ResultJson({}));
    Watcher w(FastConfig(recorder.Function()), FastTimings());
    auto stop = w.Watch(concurrency::Context::Background(), {dir.path() + "/f"});
    ASSERT_TRUE(stop()) << "the run ends without waiting for the timeout";
    auto entry = w.GetIndexedFiles()->Load(file);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Status(), c.final_status);
    // Counts failed batches for the file, not single calls, so four refused calls within one batch
    // are one attempt.
    EXPECT_EQ(entry->UploadingAttempts(), c.uploading_attempts);
    const auto batches = w.GetAsyncUploader().Batches();
    ASSERT_GE(batches.size(), 1u);
    // The first batch stays Failed even where the file later succeeds, since the retry travels in
    // a new batch.
    EXPECT_EQ(batches.front()->GetStatus(), BatchStatus::Failed);
    EXPECT_EQ(batches.front()->Retries(), 3);
    // Four attempts per failed batch, and one more for the batch that succeeded.
    const std::size_t failed_batches = static_cast<std::size_t>(c.uploading_attempts);
    const std::size_t expected_calls =
        failed_batches * 4 + (c.final_status == FileStatus::Complete ? 1 : 0);
    EXPECT_EQ(recorder.Calls().size(), expected_calls);
  }
}

TEST(PipelineWatcher, ManyResultsAreBatchedByHundredWithBoundedParallelUploads) {
  TempDir dir;
  Recorder recorder;
  // Slows each upload down so that calls running side by side overlap long enough for the peak to
  // show them.
  recorder.SetDelay(5ms);
  for (int i = 0; i < 150; ++i) dir.Write(fmt::format("m/r{:03d}-result.json", i), ResultJson({}));
  for (int i = 0; i < 12; ++i) dir.Write(fmt::format("m/big{:02d}-result.json", i), "{}");
  auto config = FastConfig(recorder.Function());
  config.ThreadsCount = 3;
  Watcher w(config, FastTimings());
  auto stop = w.Watch(concurrency::Context::Background(), {dir.path() + "/m"});
  ASSERT_TRUE(stop());

  // 150 + 12 files; at no more than 100 a call they need at least two calls.
  EXPECT_EQ(recorder.Uploaded().size(), 162u);
  for (const auto& call : recorder.Calls()) EXPECT_LE(call.size(), 100u);
  EXPECT_LE(recorder.Peak(), 3);
}

TEST(PipelineWatcher, NeverMoreUploadsInFlightThanThreadsCount) {
  TempDir dir;
  Recorder recorder;
  recorder.SetDelay(10ms);
  for (int i = 0; i < 16; ++i) dir.Write(fmt::format("p/r{:02d}-result.json", i), "{}");
  auto config = FastConfig(recorder.Function());
  // Even the two bytes of "{}" are over this limit, and a file over the limit goes alone, so 16
  // files make 16 calls.
  config.BatchSize = 1;  // every file forms a batch of its own
  config.ThreadsCount = 2;
  Watcher w(config, FastTimings());
  auto stop = w.Watch(concurrency::Context::Background(), {dir.path() + "/p"});
  ASSERT_TRUE(stop());
  EXPECT_EQ(recorder.Calls().size(), 16u);
  EXPECT_LE(recorder.Peak(), 2);
  // Shows that the recorder measured anything at all. Reaching 2 is not demanded, as that depends
  // on how the threads are scheduled.
  EXPECT_GE(recorder.Peak(), 1);
}

TEST(PipelineWatcher, StopReportsTimeoutWhenUploadsTakeTooLong) {
  TempDir dir;
  Recorder recorder;
  // Keeps upload calls from returning until Release, so the stop is sure to run into its timeout.
  recorder.Hold();
  const auto file = dir.Write("t/x-result.json", "{}");
  auto config = FastConfig(recorder.Function());
  config.TimeOut = 300ms;
  Timings timings = FastTimings();
  // Much shorter than the timeout, so the extra time granted to the upload under way hardly
  // lengthens the test.
  timings.UploadDrainLimit = 50ms;
  Watcher w(config, timings);
  auto stop = w.Watch(concurrency::Context::Background(), {dir.path() + "/t"});
  // The stop must meet an upload that has already begun; otherwise the statuses checked below
  // could still be earlier ones.
  ASSERT_TRUE(Eventually([&] { return !recorder.Calls().empty(); }));
  auto result = stop();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().what(), "watcher closed with timeout [300ms]");
  EXPECT_EQ(StatusOf(w, file), FileStatus::Uploading);
  // The timeout leaves the batch as it was, still uploading, and does not mark it failed.
  ASSERT_EQ(w.GetAsyncUploader().Batches().size(), 1u);
  EXPECT_EQ(w.GetAsyncUploader().Batches()[0]->GetStatus(), BatchStatus::Uploading);
  recorder.Release();  // lets the upload task end before the watcher is destroyed
}

// A signal's stop: before or while the stop waits, Interrupt ends the waits at once; the upload
// under way gets the drain limit, no further batch starts, and the files not sent stay as they
// are for the report.
TEST(PipelineWatcher, InterruptEndsTheStopWithoutWaitingForTheFiles) {
  for (const bool before_stop : {true, false}) {
    SCOPED_TRACE(before_stop ? "interrupted before the stop" : "interrupted while stopping");
    TempDir dir;
    Recorder recorder;
    recorder.Hold();
    // 250 files at no more than 100 a batch need at least three batches. With one upload thread
    // and its call held, the others can only wait, so a batch started after the interrupt would
    // show as a second call.
    for (int i = 0; i < 250; i++) dir.Write(fmt::format("t/{:03}-result.json", i), "{}");
    auto config = FastConfig(recorder.Function());
    config.ThreadsCount = 1;
    Timings timings = FastTimings();
    timings.UploadDrainLimit = 100ms;
    timings.UploadAbortLimit = 100ms;
    Watcher w(config, timings);
    auto stop = w.Watch(concurrency::Context::Background(), {dir.path() + "/t"});
    ASSERT_TRUE(Eventually([&] { return !recorder.Calls().empty(); }));
    if (before_stop) w.Interrupt();
    // The stop runs on another thread, so this one can interrupt it and also put a limit on how
    // long it may take. In the second case the interrupt may arrive just before the stop begins to
    // wait; the outcome has to be the same.
    auto stopping = std::async(std::launch::async, [&] { return stop(); });
    if (!before_stop) w.Interrupt();
    // Without the interrupt the stop would wait for the held upload up to the minute's timeout.
    ASSERT_EQ(stopping.wait_for(20s), std::future_status::ready);
    const auto result = stopping.get();
    ASSERT_FALSE(result);
    // An interrupted run has its own error kind, so callers can tell it from a timeout.
    EXPECT_EQ(result.error().kind, ErrorKind::Canceled);
    EXPECT_EQ(result.error().what(), "interrupted");
    EXPECT_EQ(recorder.Calls().size(), 1u) << "a batch started after the interrupt";
    std::size_t complete = 0;
    w.GetIndexedFiles()->Range([&](const std::string&, const watcher::FileEntryPtr& entry) {
      // The comparison adds 1 or 0. The held upload had not been accepted, so no file may count as
      // complete.
      complete += entry->Status() == FileStatus::Complete;
      return true;
    });
    EXPECT_EQ(complete, 0u);
    recorder.Release();  // lets the upload task end before the watcher is destroyed
  }
}

TEST(PipelineWatcher, EmptyPathListAndMissingFolderEndAtOnce) {
  TempDir dir;
  // Having nothing to watch is not an error: in both cases the stop succeeds without an entry, a
  // call or a batch.
  const std::vector<std::vector<std::string>> cases = {{}, {dir.path() + "/does-not-exist"}};
  for (const auto& paths : cases) {
    SCOPED_TRACE(paths.size());
    Recorder recorder;
    Watcher w(FastConfig(recorder.Function()), FastTimings());
    auto stop = w.Watch(concurrency::Context::Background(), paths);
    EXPECT_TRUE(stop());
    EXPECT_EQ(w.GetIndexedFiles()->Len(), 0u);
    EXPECT_TRUE(recorder.Calls().empty());
    EXPECT_TRUE(w.GetAsyncUploader().Batches().empty());
  }
}

TEST(PipelineWatcher, ResultsPathsThatNameNoFolderAreInTheIndexReport) {
  TempDir dir;
  const auto kept = dir.Write("res/k-result.json", ResultJson({}));
  const auto plain = dir.Write("plain.txt", "not a folder");
  Recorder recorder;
  auto config = FastConfig(recorder.Function());
  std::vector<UnreadPath> unread;
  // Copies the list out of the report, as it is compared after the hook has returned.
  config.Reports.OnIndexStats = [&](const IndexReport& r) { unread = r.UnreadPaths; };
  Watcher w(config, FastTimings());
  // Of the four paths only "res" is a usable folder. The pattern "res-*" does not cover it,
  // because the name has no dash.
  auto stop = w.Watch(concurrency::Context::Background(),
                      {dir.path() + "/res", dir.path() + "/gone", dir.path() + "/res-*", plain});
  EXPECT_TRUE(stop());
  std::vector<std::string> seen;
  for (const auto& path : unread) seen.push_back(path.Path + ": " + path.Reason);
  // The report lists the paths in sorted order and not in the order given: "plain.txt" was passed
  // last but stands before "res-*". Each reason tells a missing folder, a plain file and a pattern
  // without a match apart.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      dir.path() + "/gone: stat " + dir.path() + "/gone: no such file or directory",
                      dir.path() + "/plain.txt: not a folder",
                      dir.path() + "/res-*: the pattern matches no folder",
                  }));
  EXPECT_EQ(recorder.Uploaded(), std::vector<std::string>{kept}) << "the folder found is sent";
}

TEST(PipelineWatcher, GlobPathCoversEveryMatchingFolder) {
  TempDir dir;
  Recorder recorder;
  const auto a = dir.Write("out-a/a-result.json", "{}");
  const auto b = dir.Write("out-b/b-result.json", "{}");
  // Fits the pattern "out-*" but is no folder, so it must be neither walked nor sent.
  dir.Write("out-c.txt", "a plain file matching the pattern");
  const auto ignored = dir.Write("other/o-result.json", "{}");
  Watcher w(FastConfig(recorder.Function()), FastTimings());
  auto stop = w.Watch(concurrency::Context::Background(), {dir.path() + "/out-*"});
  // The pattern is no folder, so the indexing wait ends at once: wait for both files here.
  ASSERT_TRUE(Eventually([&] { return recorder.Uploaded().size() == 2; }));
  ASSERT_TRUE(stop());
  auto uploaded = recorder.Uploaded();
  std::sort(uploaded.begin(), uploaded.end());
  EXPECT_EQ(uploaded, (std::vector<std::string>{a, b}));
  // A folder outside the pattern is not even indexed, which is more than not being uploaded.
  EXPECT_EQ(w.GetIndexedFiles()->Load(ignored), nullptr);
}

// ---- While the tests that write the results run (the watch command's child) ----

std::string ContainerJson(const std::vector<std::string>& sources) {
  std::string attachments;
  for (const auto& s : sources) {
    // The comma goes before each source but the first, so an empty list gives a valid
    // "attachments":[]. Names are put in unescaped and must hold nothing that JSON would need
    // escaped. The uuid is the same in each container, so a rewrite only changes the list.
    if (!attachments.empty()) attachments += ",";
    attachments += R"({"source":")" + s + R"("})";
  }
  return R"({"uuid":"3f1b8a7e-1c2d-4e5f-8a9b-0c1d2e3f4a5b","befores":[{"name":"setup","attachments":[)" +
         attachments + "]}]}";
}

// The levelled log and the statistics tables of the test's lifetime.
class OutputCapture {
 public:
  // The present level is saved before it is set to info, so the destructor can restore it. An
  // object of this class has to be declared before the watcher, so that it is still there for what
  // the watcher writes on its way out.
  OutputCapture() : saved_(logger::GlobalLogLevel()) {
    logger::SetGlobalLogLevel(logger::InfoLevel);
    logger::SetOutput(&log_);
    tables::SetOutput(&tables_);
  }
  ~OutputCapture() {
    // Both outputs are detached while the streams still exist; the members are destroyed only
    // after this body.
    tables::SetOutput(nullptr);
    logger::SetOutput(nullptr);
    logger::SetGlobalLogLevel(saved_);
  }
  // Returns a copy taken without a lock, so it is meant to be read once the watcher has stopped.
  std::string Log() const { return log_.str(); }
  std::string Tables() const { return tables_.str(); }

 private:
  logger::LogLevel saved_;
  std::ostringstream log_;
  std::ostringstream tables_;
};

TEST(PipelineTestsRunning, FilesStillBeingWrittenAreSentWholeOnceTheyAreDone) {
  TempDir dir;
  Recorder recorder;
  Watcher w(FastConfig(recorder.Function()), FastTimings());
  // Called before Watch, so already the first look at a file knows that its writer may still be at
  // work.
  w.TestsRunning();
  auto stop = w.Watch(concurrency::Context::Background(), {dir.path() + "/out"});

  // A result written in two parts and the log it lists, appended to for longer than five
  // validations take (rescans every 20 ms, retries every 100 ms).
  const std::string record = ResultJson({"log-attachment.txt"});
  // Two thirds of the text cut the JSON off inside the record, so it cannot be parsed and its
  // attachment list is not known yet.
  const auto half = record.size() * 2 / 3;
  const auto result = dir.Write("out/r-result.json", record.substr(0, half));
  const auto log = dir.Write("out/log-attachment.txt", "line 0\n");
  std::string log_text = "line 0\n";
  // 60 rounds of 10 ms last at least 600 ms, which is longer than five validations 100 ms apart.
  // Were these looks counted, the log would have failed by the end of the loop.
  for (int i = 1; i <= 60; ++i) {
    std::this_thread::sleep_for(10ms);
    const std::string line = "line " + std::to_string(i) + "\n";
    dir.Append("out/log-attachment.txt", line);
    log_text += line;
  }
  // Asks for the contents sent under this path, so even one early upload of the first part would
  // show.
  EXPECT_TRUE(recorder.Sent(result).empty()) << "a half-written record is never sent";
  EXPECT_NE(StatusOf(w, log), FileStatus::Failed) << "a file still being written is not failed";

  dir.Append("out/r-result.json", record.substr(half));
  // Waited for before TestsEnded(), so files that are done must be sent while the tests still run,
  // not held back to the end.
  ASSERT_TRUE(Eventually([&] { return StatusOf(w, log) == FileStatus::Complete; }));
  w.TestsEnded();
  ASSERT_TRUE(stop());

  EXPECT_EQ(recorder.Sent(result), std::vector<std::string>{record});
  // A single upload with each of the 61 lines shows that the log was not sent halfway and then
  // again.
  EXPECT_EQ(recorder.Sent(log), std::vector<std::string>{log_text});
  const auto entry = w.GetIndexedFiles()->Load(log);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->ValidationAttempts(), 0);
}

TEST(PipelineTestsRunning, RecordsChangedAfterTheirUploadAreSentAgainWhenTheTestsEnd) {
  struct Case {
    std::string name;
    bool tests_running;  // false: upload, where the tests ended before the run
  };
  const std::vector<Case> cases = {
      {"watch: the tests ran while the files were uploaded", true},
      {"upload: nothing is looked at again", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Recorder recorder;
    const auto first = ContainerJson({"shot-attachment.png"});
    const auto second = ContainerJson({"shot-attachment.png", "late-attachment.txt"});
    const auto container = dir.Write("out/c-container.json", first);
    const auto shot = dir.Write("out/shot-attachment.png", "pixels");
    const auto late = dir.Write("out/late-attachment.txt", "listed only by the rewrite");
    const auto result = dir.Write("out/r-result.json", ResultJson({}));
    std::string log;
    std::string stats;
    {
      OutputCapture output;
      Watcher w(FastConfig(recorder.Function()), FastTimings());
      // Without this call the tests count as over from the start, so files are not expected to
      // change after their upload.
      if (c.tests_running) w.TestsRunning();
      auto stop = w.Watch(concurrency::Context::Background(), {dir.path() + "/out"});
      // Waiting until the late attachment is an orphan as well makes sure that the scan and the
      // first version of the container are done before anything is rewritten.
      ASSERT_TRUE(Eventually([&] {
        return StatusOf(w, shot) == FileStatus::Complete &&
               StatusOf(w, result) == FileStatus::Complete &&
               StatusOf(w, late) == FileStatus::Orphan;
      }));

      // The tests rewrite the container after its upload and add to an uploaded attachment.
      MoveIn(dir, "out/c-container.json", second);
      dir.Append("out/shot-attachment.png", " and more pixels");
      // TestsEnded() is not called in this test: the stop alone has to bring on the last look at
      // the uploaded files and send what that look finds.
      ASSERT_TRUE(stop());

      const FileStatus late_status = c.tests_running ? FileStatus::Complete : FileStatus::Orphan;
      EXPECT_EQ(StatusOf(w, late), late_status);
      EXPECT_EQ(StatusOf(w, container), FileStatus::Complete);
      EXPECT_EQ(StatusOf(w, shot), FileStatus::Complete);
      // Copied out before the scope ends, because the capture and its streams go with it.
      log = output.Log();
      stats = output.Tables();
    }

    // The contents sent for this path in order, so the comparison shows both that the rewrite was
    // sent and that it came second.
    const auto sent = recorder.Sent(container);
    const auto want =
        c.tests_running ? std::vector<std::string>{first, second} : std::vector<std::string>{first};
    EXPECT_EQ(sent, want);
    EXPECT_EQ(recorder.Sent(shot).size(), 1u) << "an attachment is not sent again";
    EXPECT_EQ(recorder.Sent(result).size(), 1u) << "an unchanged record is not sent again";
    if (c.tests_running) {
      const auto uploaded = recorder.Uploaded();
      // The second search starts one past the first upload of the container and so finds its
      // repeat. The late attachment must come after that one, because only the rewritten container
      // lists it.
      const auto resent = std::find(std::find(uploaded.begin(), uploaded.end(), container) + 1,
                                    uploaded.end(), container);
      EXPECT_LT(resent, std::find(uploaded.begin(), uploaded.end(), late))
          << "the newly listed attachment follows its record";
    }

    const std::string warning = "file " + shot + " changed after it was uploaded";
    // A changed attachment is only warned about. In the upload case no last look takes place, so
    // the change must go unmentioned there.
    EXPECT_EQ(log.find(warning) != std::string::npos, c.tests_running) << log;
    // Each file counts once, with its last upload: container, shot, result (and late).
    const std::string files = c.tests_running ? "UploadedFiles=4" : "UploadedFiles=3";
    EXPECT_NE(stats.find(files), std::string::npos) << stats;
    EXPECT_NE(stats.find(c.tests_running ? "TotalFiles=4" : "TotalFiles=3"), std::string::npos)
        << stats;
  }
}

}  // namespace
}  // namespace vantle::watcher
