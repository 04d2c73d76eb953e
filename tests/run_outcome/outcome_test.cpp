/*
 * Checks how the reports of a run become one final outcome per file, then a verdict on lost
 * results, then a JSON document. A Collector hands out hooks; the index report brings the files
 * and the paths that could not be read, and the later upload report brings the last upload error
 * by path. Files() joins the two, CountStatuses tallies the outcomes, and LostResults and LostText
 * judge the tally. ReportJson writes the run's facts together with the files and unread paths. The
 * tests feed the hooks by hand, index report first, without running a pipeline.
 */
#include "run_outcome/outcome.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "watcher/errors.hpp"

namespace vantle::run_outcome {
namespace {

using watcher::EntrySnapshot;
using watcher::FileStatus;

// The type is derived from the path, so the file name in a test decides the expected kind:
// "a-result.json" is a result, while "e.log" is unknown. Info is filled in here, which lets the
// tests dereference it without a check.
EntrySnapshot Entry(std::string path, FileStatus status, std::int64_t size = 10) {
  EntrySnapshot entry;
  entry.Path = std::move(path);
  entry.Type = watcher::GetFileType(entry.Path);
  entry.Status = status;
  entry.Info = watcher::FileInfo{size, 0100644, {}};
  return entry;
}

TEST(RunOutcome, EachFileGetsItsFinalStatusReasonKindSizeAndAttempts) {
  struct Case {
    std::string name;
    EntrySnapshot entry;
    FinalStatus status;
    std::string kind;
    std::string reason;
  };
  auto uploaded = Entry("/r/a-result.json", FileStatus::Complete, 321);
  uploaded.UploadRequests = 2;
  uploaded.Info->ModTime =
      std::chrono::system_clock::time_point(std::chrono::nanoseconds(1781555162123456789));
  auto unreadable = Entry("/r/b-result.json", FileStatus::Failed);
  unreadable.HashError = Error("cannot open file: open /r/b-result.json: permission denied");
  // The text starts with its own full stop because the expected reason is the hash error and the
  // index error put together with nothing in between.
  unreadable.IndexError = Error(". After max retries [3]");
  auto refused = Entry("/r/back\\slash.txt", FileStatus::Failed);
  // For a failed file this field holds the server's refusal, which is expected as the reason
  // without a "skipped" in front.
  refused.SkipError = Error("POST /api/rs/upload/file: 400 bad name");
  refused.UploadRequests = 4;
  auto retried = Entry("/r/c-container.json", FileStatus::Failed);
  // The two numbers differ on purpose: the reason speaks of the 5 failed attempts, while the
  // outcome's Attempts field carries the 20 requests.
  retried.UploadingAttempts = 5;
  retried.UploadRequests = 20;
  // With no error and no attempt noted, the outcome still gets a reason, "no reason recorded", so
  // a failed file is not left unexplained.
  auto never_sent = Entry("/r/d-result.json", FileStatus::Failed);
  auto excluded = Entry("/r/e.log", FileStatus::Skipped);
  excluded.SkipError = watcher::SkipError{"skipped by filter: regexp filter: log", true}.ToError();
  auto skipped_bare = Entry("/r/f-result.json", FileStatus::Skipped);
  auto orphan = Entry("/r/g-attachment.png", FileStatus::Orphan);
  auto running = Entry("/r/h-attachment.txt", FileStatus::Uploading);
  running.UploadRequests = 1;
  // Waiting for a retry is no final state. Like a file still uploading, it counts as unfinished
  // and has no reason.
  auto waiting = Entry("/r/i-result.json", FileStatus::Retry);

  const std::vector<Case> cases = {
      {"uploaded", uploaded, FinalStatus::Complete, "result", ""},
      {"unreadable", unreadable, FinalStatus::Failed, "result",
       "cannot open file: open /r/b-result.json: permission denied. After max retries [3]"},
      {"refused by the server", refused, FinalStatus::Failed, "unknown",
       "POST /api/rs/upload/file: 400 bad name"},
      {"every upload failed", retried, FinalStatus::Failed, "container",
       "its upload failed 5 times: POST /api/rs/upload/file: 503 busy"},
      {"failed without a recorded reason", never_sent, FinalStatus::Failed, "result",
       "no reason recorded"},
      {"excluded", excluded, FinalStatus::Skipped, "unknown",
       "skipped: skipped by filter: regexp filter: log"},
      {"skipped without a reason", skipped_bare, FinalStatus::Skipped, "result", "skipped"},
      {"orphan", orphan, FinalStatus::Orphan, "attachment", watcher::kOrphanReason},
      {"uploading when the wait ended", running, FinalStatus::Unfinished, "attachment", ""},
      {"waiting for a retry when the wait ended", waiting, FinalStatus::Unfinished, "result", ""},
  };
  std::vector<EntrySnapshot> entries;
  // Results are matched to cases by index further down, so both need the same order. The paths
  // ascend byte by byte ("/r/b-" sorts before "/r/back" because '-' comes before 'a').
  for (const auto& c : cases) entries.push_back(c.entry);
  watcher::IndexReport index;
  index.Entries = entries;
  watcher::UploadReport upload;
  upload.LastUploadErrors.emplace("/r/c-container.json",
                                  Error("POST /api/rs/upload/file: 503 busy"));
  // A refused file keeps the server's refusal even when a batch failed with it too.
  upload.LastUploadErrors.emplace("/r/back\\slash.txt", Error("the whole batch failed"));

  // As a run hands them out: the index report first, the upload report as the uploader stops.
  Collector collector;
  const watcher::RunReportHooks hooks = collector.Hooks({});
  hooks.OnIndexStats(index);
  hooks.OnUploadStats(upload);
  const auto files = collector.Files();
  // Fatal, because the loop below indexes `files` by the number of cases.
  ASSERT_EQ(files.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(files[i].Path, cases[i].entry.Path);
    EXPECT_EQ(files[i].Status, cases[i].status);
    EXPECT_EQ(files[i].Kind, cases[i].kind);
    EXPECT_EQ(files[i].Size, cases[i].entry.Info->Size);
    EXPECT_EQ(files[i].Reason, cases[i].reason);
    EXPECT_EQ(files[i].Attempts, cases[i].entry.UploadRequests);
    EXPECT_EQ(files[i].ModifiedNs, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       cases[i].entry.Info->ModTime.time_since_epoch())
                                       .count());
  }
  // This number is above 2^53, so a detour through a double would lose the last digits.
  EXPECT_EQ(files[0].ModifiedNs, 1781555162123456789);
  const StatusCounts counts = CountStatuses(files);
  EXPECT_EQ(counts.Complete, 1);
  // The four are the unreadable file, the refused one, the one whose uploads all failed and the
  // one without a recorded reason. With the other counts they add up to the ten cases.
  EXPECT_EQ(counts.Failed, 4);
  EXPECT_EQ(counts.Skipped, 2);
  EXPECT_EQ(counts.Orphan, 1);
  EXPECT_EQ(counts.Unfinished, 2);
}

TEST(RunOutcome, LostResultsOnlyForFailedFilesOrATimeout) {
  struct Case {
    std::string name;
    StatusCounts counts;
    bool timed_out;
    bool lost;
  };
  // The numbers stand in the order complete, failed, skipped, orphan, unfinished, not sent, unread
  // paths; those left out are zero. A new member in the middle of StatusCounts would silently
  // shift these rows.
  const std::vector<Case> cases = {
      {"all uploaded", {5, 0, 0, 0, 0}, false, false},
      {"skipped and orphans are no failure", {5, 0, 3, 2, 0}, false, false},
      {"one failed", {5, 1, 0, 0, 0}, false, true},
      {"timed out", {5, 0, 0, 0, 2}, true, true},
      {"nothing found", {}, false, false},
      {"not sent", {0, 0, 0, 0, 0, 1}, false, true},
      {"a path not read", {5, 0, 0, 0, 0, 0, 1}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LostResults(c.counts, c.timed_out), c.lost);
  }
}

TEST(RunOutcome, SilentRunsLoseEveryFileFound) {
  struct Case {
    std::string name;
    StatusCounts counts;
    bool lost;
    std::string why;
  };
  // In a silent run skipped files count as lost too: {0, 0, 2} gives two files not uploaded,
  // whereas the test above accepts skipped files in a normal run. A run that found nothing has
  // still lost nothing.
  const std::vector<Case> cases = {
      {"nothing found", {}, false, ""},
      {"only skipped files", {0, 0, 2}, true, "2 files were not uploaded"},
      {"not sent and not read",
       {0, 0, 0, 0, 0, 1, 2},
       true,
       "1 file was not uploaded; 2 paths were not read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LostResults(c.counts, false, /*silent=*/true), c.lost);
    EXPECT_EQ(LostText(c.counts, false, /*silent=*/true), c.why);
  }
  // The timeout is named first and the parts are joined by "; ". The 3 unfinished files are
  // covered by the timeout and not added to the count, so the text speaks of 1 file.
  EXPECT_EQ(LostText({0, 1, 0, 0, 3}, true),
            "the wait for the uploads timed out; 1 file was not uploaded");
}

TEST(RunOutcome, SilentModeMarksWhatThePipelineCountsAsUploadedNotSent) {
  std::vector<FileOutcome> files = {
      {"/r/a-result.json", "result", 3, FinalStatus::Complete, "", 1},
      {"/r/b.log", "unknown", 3, FinalStatus::Skipped, "skipped: by filter", 0},
  };
  // Changes the list in place: the complete file is turned into a file not sent and takes the
  // given reason, replacing its empty one.
  MarkNotSent(files, "silent mode: no session could be opened: refused");
  EXPECT_EQ(files[0].Status, FinalStatus::NotSent);
  EXPECT_EQ(files[0].Reason, "silent mode: no session could be opened: refused");
  EXPECT_EQ(StatusName(files[0].Status), "not sent");
  EXPECT_EQ(files[1].Status, FinalStatus::Skipped) << "a file left out keeps its own reason";
  EXPECT_EQ(CountStatuses(files).NotSent, 1);
}

TEST(RunOutcome, ReportNamesEveryPathThatWasNotRead) {
  RunFacts facts;
  facts.Command = "upload";
  facts.Silent = true;
  const std::vector<watcher::UnreadPath> unread = {
      {"/r/closed", "open /r/closed: Permission denied"},
      {"/r/link", "a link to a folder, not followed"}};
  const auto report = nlohmann::json::parse(ReportJson(facts, {}, unread));
  EXPECT_EQ(report["silent"], true);
  // The count comes from the list passed to ReportJson, as the facts set here hold no number of
  // unread paths.
  EXPECT_EQ(report["counts"]["unreadPaths"], 2);
  EXPECT_EQ(report["unreadPaths"], nlohmann::json::parse(R"([
      {"path":"/r/closed","reason":"open /r/closed: Permission denied"},
      {"path":"/r/link","reason":"a link to a folder, not followed"}])"));
  // The collector keeps them from the index report.
  Collector collector;
  watcher::IndexReport index;
  index.UnreadPaths = unread;
  collector.Hooks({}).OnIndexStats(index);
  ASSERT_EQ(collector.UnreadPaths().size(), 2u);
  EXPECT_EQ(collector.UnreadPaths()[1].Path, "/r/link");
}

TEST(RunOutcome, CollectorHandsTheReportsOnAndKeepsThem) {
  Collector collector;
  EXPECT_TRUE(collector.Files().empty()) << "nothing before the index report";
  int shown_index = 0, shown_upload = 0, shown_too_big = 0;
  watcher::RunReportHooks tables;
  tables.OnIndexStats = [&](const watcher::IndexReport&) { ++shown_index; };
  tables.OnTooBigFiles = [&](const watcher::TooBigReport&) { ++shown_too_big; };
  tables.OnUploadStats = [&](const watcher::UploadReport&) { ++shown_upload; };
  // The copy handed to the pipeline and the one asked afterwards share what was kept.
  const auto hooks = Collector(collector).Hooks(tables);

  auto failed = Entry("/r/a-result.json", FileStatus::Failed);
  // This number goes into the reason, "failed 5 times", and the error text comes from the upload
  // report, so the expected sentence needs both reports.
  failed.UploadingAttempts = 5;
  watcher::IndexReport index;
  index.Entries = {failed, Entry("/r/b-attachment.txt", FileStatus::Orphan)};
  // The temporary Collector that made these hooks is already destroyed. What they record must
  // therefore live in state shared with `collector`, not in the copy.
  hooks.OnIndexStats(index);
  hooks.OnTooBigFiles(watcher::TooBigReport{});
  watcher::UploadReport upload;
  upload.LastUploadErrors.emplace("/r/a-result.json", Error("503 busy"));
  hooks.OnUploadStats(upload);

  EXPECT_EQ(shown_index, 1);
  EXPECT_EQ(shown_too_big, 1);
  EXPECT_EQ(shown_upload, 1);
  const auto files = collector.Files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].Reason, "its upload failed 5 times: 503 busy");
  EXPECT_EQ(files[1].Status, FinalStatus::Orphan);

  // Without tables the reports are only kept.
  Collector quiet;
  // Callbacks that are not set must be passed over, while the report is still recorded.
  quiet.Hooks({}).OnIndexStats(index);
  EXPECT_EQ(quiet.Files().size(), 2u);
}

TEST(RunOutcome, ReportJsonHoldsTheRunAndEveryFile) {
  RunFacts facts;
  facts.Command = "watch";
  facts.SessionID = 7;
  facts.LaunchID = 12;
  facts.ReportLink = "http://127.0.0.1:1/launch/12";
  facts.Start = std::chrono::system_clock::time_point(std::chrono::milliseconds(1781555162123));
  // 75 seconds after 20:26:02.123 is 20:27:17.123, which carries into the minute and keeps the
  // milliseconds.
  facts.End = facts.Start + std::chrono::seconds(75);
  facts.TimedOut = true;
  facts.TestsExitStatus = 143;
  // The byte 0xff cannot occur in UTF-8, and by default nlohmann::json throws when it dumps such a
  // string. The report is expected to hold the replacement character U+FFFD, the bytes EF BF BD,
  // in its place. The last two files leave out the modification time.
  std::vector<FileOutcome> files = {
      {"/r/a-result.json", "result", 321, FinalStatus::Complete, "", 1, 1781555162123456789},
      {"/r/b\xff-attachment.txt", "attachment", 5, FinalStatus::Failed, "refused", 3},
      {"/r/c-attachment.txt", "attachment", 0, FinalStatus::Unfinished, "", 1},
  };

  const std::string text = ReportJson(facts, files);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const auto report = nlohmann::json::parse(text);
  EXPECT_EQ(report["formatVersion"], 1);
  EXPECT_EQ(report["command"], "watch");
  EXPECT_EQ(report["dryRun"], false);
  EXPECT_EQ(report["sessionId"], 7);
  EXPECT_EQ(report["launchId"], 12);
  EXPECT_TRUE(report["jobRunId"].is_null()) << "no job run outside a CI";
  EXPECT_EQ(report["reportLink"], "http://127.0.0.1:1/launch/12");
  EXPECT_EQ(report["startedAt"], "2026-06-15T20:26:02.123Z");
  EXPECT_EQ(report["endedAt"], "2026-06-15T20:27:17.123Z");
  EXPECT_EQ(report["timedOut"], true);
  EXPECT_EQ(report["testsExitStatus"], 143);
  EXPECT_TRUE(report["error"].is_null());
  // Statuses without a file are still listed with 0, so a reader of the report finds the same keys
  // after each run.
  EXPECT_EQ(report["counts"],
            nlohmann::json::parse(
                R"({"complete":1,"failed":1,"skipped":0,"orphan":0,"unfinished":1,"notSent":0,
              "unreadPaths":0})"));
  EXPECT_EQ(report["silent"], false);
  EXPECT_EQ(report["unreadPaths"], nlohmann::json::array());
  ASSERT_EQ(report["files"].size(), 3u);
  // File times keep nine digits of the second, while the run's start and end above have three. An
  // empty reason is written as null.
  EXPECT_EQ(report["files"][0],
            nlohmann::json::parse(R"({"path":"/r/a-result.json","kind":"result","size":321,
                "modifiedAt":"2026-06-15T20:26:02.123456789Z","status":"complete","reason":null,
                "attempts":1})"));
  EXPECT_TRUE(report["files"][1]["modifiedAt"].is_null()) << "a file never read has no time";
  // A name that is no UTF-8 still gives a valid document.
  EXPECT_EQ(report["files"][1]["path"], "/r/b\xEF\xBF\xBD-attachment.txt");
  EXPECT_EQ(report["files"][1]["reason"], "refused");
  EXPECT_EQ(report["files"][2]["status"], "unfinished");

  // The layout is that of the whole document dumped with two-space indents.
  EXPECT_EQ(text, nlohmann::ordered_json::parse(text).dump(2) + "\n");
  // The keys keep their order, so the document reads top-down.
  EXPECT_LT(text.find("\"formatVersion\""), text.find("\"command\""));
  // Searched in the raw text, because nlohmann::json sorts its keys when parsing and `report` no
  // longer shows the written order.
  EXPECT_LT(text.find("\"counts\""), text.find("\"files\""));

  // What upload knows: no tests, an error, a dry run without a session.
  RunFacts upload;
  upload.Command = "upload";
  upload.DryRun = true;
  upload.Error = "Session closed with an error";
  const auto dry = nlohmann::json::parse(ReportJson(upload, {}));
  EXPECT_EQ(dry["dryRun"], true);
  // An id that was not set is written as null, so it cannot be mistaken for a session numbered 0.
  EXPECT_TRUE(dry["sessionId"].is_null());
  EXPECT_TRUE(dry["reportLink"].is_null());
  EXPECT_TRUE(dry["testsExitStatus"].is_null());
  EXPECT_EQ(dry["error"], "Session closed with an error");
  EXPECT_EQ(dry["files"], nlohmann::json::array());
}

TEST(RunOutcome, ModificationTimesReadBackToTheNanosecond) {
  // The value -1 needs the seconds rounded down: second -1 plus 999999999 nanoseconds, not second
  // 0 with a negative fraction. The last row covers the leap day of 2000, a century year divisible
  // by 400, and a fraction that must keep its leading zeros.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {1781555162123456789, "2026-06-15T20:26:02.123456789Z"},
      {0, "1970-01-01T00:00:00.000000000Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {951782400000000001, "2000-02-29T00:00:00.000000001Z"},
  };
  for (const auto& [nanos, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(NanosText(nanos), text);
    EXPECT_EQ(ParseNanosText(text), nanos);
  }
  // One fault per text: three fraction digits instead of nine, 30 February, hour 25, a space for
  // the "T", a "+" for the "Z", and a bare number.
  for (const std::string bad : {"2026-06-15T20:26:02.123Z", "2026-02-30T00:00:00.000000000Z",
                                "2026-06-15T25:26:02.123456789Z", "2026-06-15 20:26:02.123456789Z",
                                "2026-06-15T20:26:02.123456789+", "1781555162123456789"}) {
    SCOPED_TRACE(bad);
    // An impossible date gives no value; it is not carried over, say from 30 February to 1 March.
    EXPECT_FALSE(ParseNanosText(bad).has_value());
  }
}

}  // namespace
}  // namespace vantle::run_outcome
