// JSON form of the API records.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/models.hpp"
#include "http/json_body.hpp"

namespace vantle::api {
namespace {

// One record and its exact body. The record comes from a function, so the table can set fields by
// name and the loop builds it when its turn comes.
struct EncodeCase {
  const char* name;
  std::function<Json()> record;
  const char* expected;  // the body as sent, final line feed included
};

// Compares whole bodies as text, so a change in key order, spacing, escaping or the closing line
// feed fails the case, which a comparison of parsed JSON would miss.
TEST(ModelsTest, EncodesKeysInOrderWithOmitEmptyAndNullLists) {
  const std::vector<EncodeCase> cases = {
      {"launch create with empty name keeps autoclose and null tags",
       [] {
         // The unset name drops its key, while the unset flag is still written as false and the
         // unset list as null.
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
         // An explicitly emptied list is written as [], which keeps it apart from the null of a
         // list never set.
         r.Tags = List<std::string>::Empty();
         return Json(r);
       },
       R"({"projectId":3,"name":"Build \u003c42\u003e \u0026 co","autoclose":true,"tags":[]})"
       "\n"},
      {"job-run session without job-run id",
       [] {
         // JobRunID stays unset, so its key must be missing; the next case sets it to 7 and
         // expects it between jobRunUid and environment.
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
         // Just the fields set here may appear in the body; the others leave no key behind.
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
         // Nested records follow their own rules: the empty job name and url are written, and the
         // job run's unset parameters become null. The launch here puts tags before autoclose, the
         // reverse of LaunchCreateRequest.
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
    // The case name is added to the message, since all cases fail on this same line.
    EXPECT_EQ(http::EncodeJSONBody(c.record()), c.expected) << c.name;
  }
}

TEST(ModelsTest, EscapesLineSeparatorsInsideTexts) {
  Project p;
  // The literal is split because a hex escape takes in every hex digit after it: the b after \xA8
  // would otherwise become part of the escape.
  p.Name =
      "a\xE2\x80\xA8"
      "b\xE2\x80\xA9";
  // The doubled backslashes expect the six-character escapes in the body, not the separators
  // themselves.
  EXPECT_EQ(http::EncodeJSONBody(Json(p)),
            "{\"id\":0,\"name\":\"a\\u2028b\\u2029\",\"isPublic\":false}\n");
}

// "Name" and "name" both match the field; the exact key must win, giving "right". "ID",
// "ProjectId" and "CLOSED" have no exact rival and match without case. The unknown key is ignored,
// and null leaves Ready false.
TEST(ModelsTest, DecodesKeysExactlyFirstThenWithoutCase) {
  Launch l;
  auto status = DecodeJSON(Json::parse(R"({
      "ID": 5, "ProjectId": 2, "Name": "wrong", "name": "right",
      "CLOSED": true, "unknown": {"x": [1, 2]}, "ready": null})"),
                           l);
  // Stops here on failure, as the checks below would then report fields that were never filled.
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(l.ID, 5);
  EXPECT_EQ(l.ProjectID, 2);
  EXPECT_EQ(l.Name, "right");
  EXPECT_TRUE(l.Closed);
  EXPECT_FALSE(l.Ready);
  // Lists missing from the reply are empty, and stay null when written back.
  EXPECT_TRUE(l.Tags.empty());
  // Empty and null are separate questions: a list can have no elements without being null, as the
  // next test shows for [].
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
  // Must be an ASSERT, because the lines below index the list and a shorter one would be read past
  // its end.
  ASSERT_EQ(page.Content.size(), 2u);
  EXPECT_EQ(page.Content[0].FullName, "A.a");
  // The second item lacks projectId and fullName, which must not stop it from being decoded.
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
  // Near misses are refused, not converted: "5" is no number, 1.5 is not cut to 1, and 1 is not
  // true. For a nested record the message names the inner type, StatusCount, and not Launch.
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
    // A new record per case, so nothing decoded earlier can carry over.
    Launch l;
    auto status = DecodeJSON(Json::parse(c.json), l);
    // Guards the next line, which reads an error that exists only when decoding failed.
    ASSERT_FALSE(status) << c.json;
    EXPECT_EQ(status.error().message, c.error) << c.json;
  }
}

}  // namespace
}  // namespace vantle::api
