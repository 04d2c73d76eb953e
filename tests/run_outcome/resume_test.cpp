#include "run_outcome/resume.hpp"

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantle::run_outcome {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// A report of one file around the given top-level fields.
std::string ReportWith(const std::string& fields) {
  return "{" + fields + R"(, "files": [
    {"path": "/r/a-result.json", "kind": "result", "size": 3, "modifiedAt": "1970-01-01T00:00:00.000000007Z",
     "status": "failed", "reason": "503", "attempts": 3}]})";
}

TEST(Resume, ReadsTheLaunchAndTheFilesOfARunReport) {
  RunFacts facts;
  facts.Command = "upload";
  facts.LaunchID = 12;
  const std::vector<FileOutcome> files = {
      {"/r/a-result.json", "result", 321, FinalStatus::Failed, "refused", 3, 1781555162123456789},
      {"/r/b-attachment.png", "attachment", 5, FinalStatus::NotSent, "no session", 0, {}},
  };
  const auto run = ParseRunReport(ReportJson(facts, files), "report.json");
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(run->LaunchID, 12);
  ASSERT_EQ(run->Files.size(), 2u);
  EXPECT_EQ(run->Files[0].Path, "/r/a-result.json");
  EXPECT_EQ(run->Files[0].Kind, "result");
  EXPECT_EQ(run->Files[0].Size, 321);
  EXPECT_EQ(run->Files[0].ModifiedNs, 1781555162123456789);
  EXPECT_EQ(run->Files[0].Status, FinalStatus::Failed);
  EXPECT_EQ(run->Files[0].Reason, "refused");
  EXPECT_EQ(run->Files[1].Status, FinalStatus::NotSent);
  EXPECT_FALSE(run->Files[1].ModifiedNs.has_value());
}

TEST(Resume, RefusesWhatIsNoRunReportOrNamesNoLaunch) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{\"formatVersion\": 1,", "report.json is not a run report: it is not JSON"},
      {"not an object", "[1, 2]", "is not a run report: it is not a JSON object"},
      {"another document", R"({"name": "x", "files": []})",
       "is not a run report: it has no \"formatVersion\""},
      {"a later format", ReportWith(R"("formatVersion": 2, "launchId": 3)"),
       "is not a run report: its format version 2 is not 1"},
      {"no file list", R"({"formatVersion": 1, "launchId": 3})",
       "is not a run report: it has no \"files\" list"},
      {"a file without a status",
       R"({"formatVersion": 1, "launchId": 3, "files": [{"path": "/a", "size": 1}]})",
       "files[0] has no valid \"status\""},
      {"an unknown status",
       R"({"formatVersion": 1, "launchId": 3,
           "files": [{"path": "/a", "size": 1, "status": "sent"}]})",
       "files[0] has no valid \"status\""},
      {"a modification time that is no time",
       R"({"formatVersion": 1, "launchId": 3,
           "files": [{"path": "/a", "size": 1, "status": "failed", "modifiedAt": 17}]})",
       "files[0] has no valid \"modifiedAt\""},
      {"a file without a size",
       R"({"formatVersion": 1, "launchId": 3, "files": [{"path": "/a", "status": "failed"}]})",
       "files[0] has no valid \"size\""},
      {"no launch (a dry run)", ReportWith(R"("formatVersion": 1, "launchId": null)"),
       "report.json names no launch"},
      {"no launch field", ReportWith(R"("formatVersion": 1)"), "report.json names no launch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = ParseRunReport(c.text, "report.json");
    ASSERT_FALSE(run.has_value());
    EXPECT_THAT(run.error().message, HasSubstr(c.error));
  }
}

TEST(Resume, AReportThatCannotBeReadIsNamed) {
  const auto run = ReadRunReport("/no/such/report.json");
  ASSERT_FALSE(run.has_value());
  EXPECT_THAT(run.error().message, HasSubstr("cannot read the report /no/such/report.json: "));
}

TEST(Resume, SendsAgainWhatTheEarlierRunDidNotGetToTheServer) {
  struct Case {
    FinalStatus status;
    std::string reason;
    bool again;
  };
  const std::vector<Case> cases = {
      {FinalStatus::Failed, "failed sending upload request: 503", true},
      {FinalStatus::Failed, "cannot open file: permission denied", true},
      {FinalStatus::Unfinished, "", true},
      {FinalStatus::NotSent, "no session: connection refused", true},
      // The server keeps one file of a name per session: the same refusal would come again.
      {FinalStatus::Failed, "another file named shot.png was sent in this session", false},
      {FinalStatus::Complete, "", false},
      {FinalStatus::Skipped, "skipped: duplicate of /r/a/shot.png", false},
      {FinalStatus::Skipped, "skipped: skipped by filter: regexp filter: log", false},
      {FinalStatus::Orphan, "no result or container lists it", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(StatusName(c.status)) + ": " + c.reason);
    EXPECT_EQ(ToSendAgain({"/r/x", "attachment", 1, {}, c.status, c.reason}), c.again);
  }
}

TEST(Resume, LeavesOutFilesThatChangedOrWentAwayAndReadsSentRecordsAgain) {
  EarlierRun run;
  run.LaunchID = 4;
  run.Files = {
      {"/r/a-result.json", "result", 10, 100, FinalStatus::Complete, ""},
      {"/r/a-attachment.png", "attachment", 20, 200, FinalStatus::Failed, "503"},
      {"/r/b-result.json", "result", 30, 300, FinalStatus::Unfinished, ""},
      {"/r/b-attachment.txt", "attachment", 40, 400, FinalStatus::Complete, ""},
      {"/r/sub/c-result.json", "result", 50, 500, FinalStatus::NotSent, "no session"},
      {"/r/sub/grown-attachment.txt", "attachment", 60, 600, FinalStatus::Failed, "503"},
      {"/r/touched-attachment.txt", "attachment", 70, 700, FinalStatus::Failed, "503"},
      {"/r/gone-attachment.txt", "attachment", 80, 800, FinalStatus::Failed, "503"},
      {"/s/old-result.json", "result", 90, {}, FinalStatus::Failed, "503"},
      {"/r/e.log", "unknown", 5, 5, FinalStatus::Skipped, "skipped by filter"},
  };
  const std::map<std::string, FileState> now = {
      {"/r/a-result.json", {10, 100}},
      {"/r/a-attachment.png", {20, 200}},
      {"/r/b-result.json", {30, 300}},
      {"/r/b-attachment.txt", {40, 400}},
      {"/r/sub/c-result.json", {50, 500}},
      {"/r/sub/grown-attachment.txt", {61, 600}},
      {"/r/touched-attachment.txt", {70, 701}},
      {"/s/old-result.json", {90, 12345}},
      {"/r/e.log", {5, 5}},
  };
  const StatFile stat = [&now](const std::string& path) -> std::optional<FileState> {
    const auto found = now.find(path);
    if (found == now.end()) return std::nullopt;
    return found->second;
  };

  const ResumePlan plan = PlanResume(run, stat);
  // A report without modification times compares the size alone.
  EXPECT_THAT(plan.Resend, ElementsAre("/r/a-attachment.png", "/r/b-result.json",
                                       "/r/sub/c-result.json", "/s/old-result.json"));
  EXPECT_THAT(plan.SentRecords, ElementsAre("/r/a-result.json"));
  EXPECT_THAT(plan.LeftOut, ElementsAre(Pair("/r/sub/grown-attachment.txt", kChangedSinceReport),
                                        Pair("/r/touched-attachment.txt", kChangedSinceReport),
                                        Pair("/r/gone-attachment.txt", kGoneSinceReport)));
  EXPECT_THAT(plan.Folders, ElementsAre("/r", "/s"));
  ASSERT_EQ(plan.Gone.size(), 1u) << "the pipeline will not see it: the report lists it still";
  EXPECT_EQ(plan.Gone[0].Path, "/r/gone-attachment.txt");
  EXPECT_EQ(plan.Gone[0].Kind, "attachment");
  EXPECT_EQ(plan.Gone[0].Size, 80);
  EXPECT_EQ(plan.Gone[0].Status, FinalStatus::Skipped);
  EXPECT_EQ(plan.Gone[0].Reason, "skipped: gone since the earlier run's report");

  // The pipeline's filters see paths relative to the folder walked.
  const watcher::Filter filter = ResumeFilter(plan);
  EXPECT_FALSE(filter("a-attachment.png").has_value());
  EXPECT_FALSE(filter("old-result.json").has_value()) << "found in the second folder";
  EXPECT_FALSE(filter("a-result.json").has_value()) << "read again for its attachments";
  const std::vector<std::pair<std::string, std::string_view>> skipped = {
      {"sub/grown-attachment.txt", kChangedSinceReport},
      {"gone-attachment.txt", kGoneSinceReport},
      {"b-attachment.txt", kNotToSendAgain},
      {"e.log", kNotToSendAgain},
      {"new-result.json", kNotToSendAgain},
  };
  for (const auto& [path, why] : skipped) {
    SCOPED_TRACE(path);
    const auto skip = filter(path);
    ASSERT_TRUE(skip.has_value());
    EXPECT_EQ(skip->Reason, why);
  }
}

TEST(Resume, OnlyTheFilesToSendAgainReachTheServer) {
  ResumePlan plan;
  plan.Resend = {"/r/a-attachment.png"};
  plan.SentRecords = {"/r/a-result.json", "/r/b-container.json"};
  std::vector<std::vector<std::string>> requests;
  const watcher::Upload upload = OnlyFilesToResend(plan, [&requests](const auto& paths) {
    requests.push_back(paths);
    return Status(Fail("503 busy"));
  });

  const auto mixed = upload({"/r/a-result.json", "/r/a-attachment.png"});
  ASSERT_FALSE(mixed.has_value()) << "the request's own answer comes back";
  EXPECT_TRUE(upload({"/r/a-result.json", "/r/b-container.json"}).has_value());
  ASSERT_EQ(requests.size(), 1u) << "a batch of sent records makes no request";
  EXPECT_THAT(requests[0], ElementsAre("/r/a-attachment.png"));
}

}  // namespace
}  // namespace vantle::run_outcome
