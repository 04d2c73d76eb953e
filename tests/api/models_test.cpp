// JSON form of the API records and filling of the options records.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/models.hpp"
#include "config/store.hpp"
#include "http/json_body.hpp"

namespace vantle::api {
namespace {

struct EncodeCase {
  const char* name;
  std::function<Json()> record;
  const char* expected;  // the body as sent, final line feed included
};

TEST(ModelsTest, EncodesKeysInOrderWithOmitEmptyAndNullLists) {
  const std::vector<EncodeCase> cases = {
      {"launch create with empty name keeps autoclose and null tags",
       [] {
         LaunchCreateRequest r;
         r.ProjectID = 3;
         return Json(r);
       },
       R"({"projectId":3,"autoclose":false,"tags":null})"
       "\n"},
      {"launch create with name and an emptied tag list",
       [] {
         LaunchCreateRequest r;
         r.ProjectID = 3;
         r.Name = "Build <42> & co";
         r.AutoClose = true;
         r.Tags = List<std::string>::Empty();
         return Json(r);
       },
       R"({"projectId":3,"name":"Build \u003c42\u003e \u0026 co","autoclose":true,"tags":[]})"
       "\n"},
      {"job-run session without job-run id",
       [] {
         JobRunSessionRequest r;
         r.ProjectID = 1;
         r.JobUID = "a";
         r.JobRunUID = "b";
         r.Environment = {{"K", "V"}};
         return Json(r);
       },
       R"({"projectId":1,"jobUid":"a","jobRunUid":"b","environment":[{"key":"K","value":"V"}]})"
       "\n"},
      {"job-run session with job-run id",
       [] {
         JobRunSessionRequest r;
         r.JobRunID = 7;
         return Json(r);
       },
       R"({"projectId":0,"jobUid":"","jobRunUid":"","jobRunId":7,"environment":null})"
       "\n"},
      {"issue keeps only set optional fields",
       [] {
         Issue i;
         i.Name = "PROJ-1";
         i.IntegrationID = 4;
         i.Closed = true;
         return Json(i);
       },
       R"({"name":"PROJ-1","integrationId":4,"closed":true})"
       "\n"},
      {"nested start request in declaration order",
       [] {
         ExternalRunStartRequest r;
         r.ProjectID = 1;
         r.Ci.Type = "github";
         r.Job.UID = "j";
         r.Job.Parameters = {{"Branch", "main", true}};
         r.JobRun.UID = "r";
         r.JobRun.ID = 9;
         r.Launch.Name = "L";
         return Json(r);
       },
       R"({"projectId":1,"ci":{"type":"github"},)"
       R"("job":{"uid":"j","name":"","url":"","parameters":[{"name":"Branch","defaultValue":"main","required":true}]},)"
       R"("jobRun":{"id":9,"uid":"r","name":"","url":"","parameters":null},)"
       R"("launch":{"name":"L","tags":null,"autoclose":false}})"
       "\n"},
      {"launch page for display",
       [] {
         Launches page;
         page.TotalPages = 1;
         Launch l;
         l.ID = 5;
         l.Statistic = {{"passed", 2}};
         page.Content = {l};
         return Json(page);
       },
       R"({"size":0,"number":0,"totalPages":1,"last":false,"content":[{"id":5,"projectId":0,"name":"",)"
       R"("tags":null,"statistic":[{"status":"passed","count":2}],"closed":false,"external":false,"ready":false}]})"
       "\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::EncodeJSONBody(c.record()), c.expected) << c.name;
  }
}

TEST(ModelsTest, EscapesLineSeparatorsInsideTexts) {
  Project p;
  p.Name =
      "a\xE2\x80\xA8"
      "b\xE2\x80\xA9";
  EXPECT_EQ(http::EncodeJSONBody(Json(p)),
            "{\"id\":0,\"name\":\"a\\u2028b\\u2029\",\"isPublic\":false}\n");
}

TEST(ModelsTest, DecodesKeysExactlyFirstThenWithoutCase) {
  Launch l;
  auto status = DecodeJSON(Json::parse(R"({
      "ID": 5, "ProjectId": 2, "Name": "wrong", "name": "right",
      "CLOSED": true, "unknown": {"x": [1, 2]}, "ready": null})"),
                           l);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(l.ID, 5);
  EXPECT_EQ(l.ProjectID, 2);
  EXPECT_EQ(l.Name, "right");
  EXPECT_TRUE(l.Closed);
  EXPECT_FALSE(l.Ready);
  // Lists missing from the reply are empty, and stay null when written back.
  EXPECT_TRUE(l.Tags.empty());
  EXPECT_TRUE(l.Tags.IsNull());
  EXPECT_TRUE(l.Statistic.IsNull());
}

TEST(ModelsTest, DecodesNestedListsAndPages) {
  Page<TestCase> page;
  auto status = DecodeJSON(Json::parse(R"({"size":100,"number":1,"totalPages":3,"last":false,
      "content":[{"id":1,"projectId":1,"name":"a","fullName":"A.a"},{"id":2,"name":"b"}]})"),
                           page);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(page.Number, 1);
  EXPECT_EQ(page.TotalPages, 3);
  ASSERT_EQ(page.Content.size(), 2u);
  EXPECT_EQ(page.Content[0].FullName, "A.a");
  EXPECT_EQ(page.Content[1].ID, 2);

  Launch l;
  ASSERT_TRUE(
      DecodeJSON(Json::parse(R"({"tags":[],"statistic":[{"status":"failed","count":3}]})"), l));
  EXPECT_FALSE(l.Tags.IsNull());  // an empty array read stays an array
  ASSERT_EQ(l.Statistic.size(), 1u);
  EXPECT_EQ(l.Statistic[0].Count, 3);
}

TEST(ModelsTest, RejectsValuesOfTheWrongType) {
  struct Case {
    const char* json;
    const char* error;
  };
  const std::vector<Case> cases = {
      {R"({"id":"5"})", "json: cannot unmarshal string into field Launch.id of type int64"},
      {R"({"id":1.5})", "json: cannot unmarshal number 1.5 into field Launch.id of type int64"},
      {R"({"closed":1})", "json: cannot unmarshal number 1 into field Launch.closed of type bool"},
      {R"({"tags":{}})", "json: cannot unmarshal object into a list"},
      {R"({"statistic":[{"count":"x"}]})",
       "json: cannot unmarshal string into field StatusCount.count of type int64"},
      {R"([1])", "json: cannot unmarshal array into value of type Launch"},
  };
  for (const auto& c : cases) {
    Launch l;
    auto status = DecodeJSON(Json::parse(c.json), l);
    ASSERT_FALSE(status) << c.json;
    EXPECT_EQ(status.error().message, c.error) << c.json;
  }
}

class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { store_.Reset(); }
  config::Store store_;
};

TEST_F(OptionsTest, WatchOptionsServeTheWatcherFromTheirKeys) {
  store_.SetExplicit("timeout", std::string("1m30s"));
  store_.SetExplicit("limit", std::string("6"));
  store_.SetExplicit("interval", std::string("250ms"));
  store_.SetExplicit("exclude-files", std::vector<std::string>{".*\\.log", "tmp"});
  store_.SetExplicit("ignore-passed-test-attachments", std::string("true"));
  store_.SetExplicit("skip-too-big", std::string("true"));
  store_.SetExplicit("results", std::vector<std::string>{"out/results"});
  store_.SetExplicit("stdout-max-buff-size", std::string("4096"));
  store_.SetExplicit("silent", std::string("true"));

  WatchOptions watch;
  ASSERT_TRUE(config::Unmarshal(store_, watch));
  UploadOptions upload;
  ASSERT_TRUE(config::Unmarshal(store_, upload));

  EXPECT_EQ(watch.Results, std::vector<std::string>{"out/results"});
  EXPECT_EQ(watch.MaxBuffSize, 4096);
  EXPECT_TRUE(watch.Silent);
  for (const watcher::WatcherOpts* opts :
       std::vector<const watcher::WatcherOpts*>{&watch, &upload}) {
    EXPECT_EQ(opts->TimeoutInterval(), std::chrono::seconds(90));
    EXPECT_EQ(opts->ThreadsCount(), 6);
    EXPECT_EQ(opts->ProcessInterval(), std::chrono::milliseconds(250));
    EXPECT_EQ(opts->Excludes(), (std::vector<std::string>{".*\\.log", "tmp"}));
    EXPECT_TRUE(opts->IgnorePassedAttach());
    EXPECT_TRUE(opts->SkipTooBigFiles());
  }
}

TEST(ThreadsCountTest, SaturatesInsteadOfWrapping) {
  struct Case {
    std::int64_t limit;
    int threads;
  };
  for (const Case& c :
       std::vector<Case>{{4, 4}, {127, 127}, {128, 127}, {300, 127}, {-200, -128}}) {
    UploadOptions opts;
    opts.Limit = c.limit;
    EXPECT_EQ(opts.ThreadsCount(), c.threads) << c.limit;
  }
}

TEST_F(OptionsTest, LaunchMergeOptionsReadIntegerLists) {
  store_.SetExplicit("launch-ids", std::vector<std::string>{"11", " 12", "-3"});
  LaunchMergeOptions ok;
  ASSERT_TRUE(config::Unmarshal(store_, ok));
  EXPECT_EQ(ok.LaunchIDs, (std::vector<std::int64_t>{11, 12, -3}));
  EXPECT_TRUE(ok.LaunchIDsError.empty());

  store_.SetExplicit("launch-ids", std::vector<std::string>{"11", "x2"});
  LaunchMergeOptions bad;
  config::Unmarshal(store_, bad);
  EXPECT_TRUE(bad.LaunchIDs.empty());
  EXPECT_EQ(bad.LaunchIDsError, "invalid integer \"x2\"");
}

TEST_F(OptionsTest, ManagementOptionsUseTheirFlagNames) {
  store_.SetExplicit("launch-id", std::string("12"));
  store_.SetExplicit("current-launch", std::string("true"));
  store_.SetExplicit("integration-id", std::string("3"));
  store_.SetExplicit("issue-keys", std::vector<std::string>{"A-1", "B-2"});
  store_.SetExplicit("project-id", std::string("2"));
  store_.SetExplicit("query", std::string("id = 5"));
  store_.SetExplicit("output-file", std::string("plan.json"));
  store_.SetExplicit("job-run-id", std::string("20"));

  LaunchAddIssueOptions add;
  ASSERT_TRUE(config::Unmarshal(store_, add));
  EXPECT_EQ(add.LaunchID, 12);
  EXPECT_TRUE(add.CurrentLaunch);
  EXPECT_EQ(add.IntegrationID, 3);
  EXPECT_EQ(add.IssueKeys, (std::vector<std::string>{"A-1", "B-2"}));

  TestCasePlanOptions plan;
  ASSERT_TRUE(config::Unmarshal(store_, plan));
  EXPECT_EQ(plan.ProjectID, 2);
  EXPECT_EQ(plan.Query, "id = 5");
  EXPECT_EQ(plan.OutputFile, "plan.json");

  JobRunPlanOptions run_plan;
  ASSERT_TRUE(config::Unmarshal(store_, run_plan));
  EXPECT_EQ(run_plan.JobRunID, 20);
  EXPECT_EQ(run_plan.OutputFile, "plan.json");
}

}  // namespace
}  // namespace vantle::api
