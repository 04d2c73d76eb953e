/*
 * Runs the CodeBuild support against a fake `aws` program and checks what it answers and which
 * calls it makes. A case sets the environment and canned replies through FakeAws, gets an object
 * from NewAmazon, calls Prepare and then compares answers, recorded calls or log text. Failure
 * cases look in two places, since hints and progress lines go to stderr while the error is
 * returned. The last tests hand JSON straight to the parsers and need neither tool nor
 * environment.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ci/amazon.hpp"
#include "support/ci_answers.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vantle::ci {
namespace {

namespace fs = std::filesystem;
using testing::Answers;
using testing::Ask;
using ::testing::ContainsRegex;
using ::testing::ElementsAreArray;
using testing::Env;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScopedEnv;

constexpr char kBuildGuid[] = "b1e6661e-e4f2-4156-9ab9-82a19e0c4d2f";
constexpr char kBuildID[] = "codebuild-demo-project:b1e6661e-e4f2-4156-9ab9-82a19e0c4d2f";
constexpr char kBatchGuid[] = "e9c4f4df-3f43-41d2-ab3a-60fe2e0a1b2c";

// A CodeBuild build of project codebuild-demo-project started by a user.
const Env kBuildEnv = {
    {"AWS_REGION", "us-east-1"},
    {"AWS_DEFAULT_REGION", "us-east-1"},
    {"CODEBUILD_BUILD_ARN",
     std::string("arn:aws:codebuild:us-east-1:123456789012:build/") + kBuildID},
    {"CODEBUILD_BUILD_ID", kBuildID},
    {"CODEBUILD_BUILD_NUMBER", "9"},
    {"CODEBUILD_BUILD_BATCH_TRIGGERED", "false"},
    {"CODEBUILD_INITIATOR", "MyUserName"},
    {"CODEBUILD_SRC_DIR", "/tmp/src123456789/src"},
};

// Each raw string stops inside an open JSON quote and the next one closes it, which puts kBuildID
// between the quotes. The record has no buildBatchArn, so it also serves the failure case of a
// build outside any batch.
const std::string kBuildReply = std::string(R"({
  "builds": [
    {
      "id": ")") + kBuildID + R"(",
      "arn": "arn:aws:codebuild:us-east-1:123456789012:build/)" +
                                kBuildID + R"(",
      "buildNumber": 9,
      "projectName": "codebuild-demo-project",
      "buildStatus": "IN_PROGRESS",
      "initiator": "codepipeline/my-demo-pipeline",
      "startTime": 1548717462.122
    }
  ],
  "buildsNotFound": []
})";

// The part of buildBatchArn after "build-batch/" is the id that kBatchesCall expects. Build number
// 10 differs from the 9 in the environment and the 6 in the batch record, so the expected run name
// codebuild-demo-project-6 can only come from the batch record.
const std::string kBatchMemberReply = std::string(R"({
  "builds": [
    {
      "id": ")") + kBuildID + R"(",
      "buildNumber": 10,
      "projectName": "codebuild-demo-project",
      "buildBatchArn": "arn:aws:codebuild:us-west-2:123456789012:build-batch/codebuild-demo-project:)" +
                                      kBatchGuid + R"("
    }
  ]
})";

// The initiator decides where a batch build leads: "codepipeline/release-train" goes on to the
// pipeline, a plain user name stays with the batch. It is pasted into the JSON unescaped, so it
// must hold no quote or backslash.
std::string BatchReply(const std::string& initiator) {
  return std::string(R"({
  "buildBatches": [
    {
      "id": "codebuild-demo-project:)") +
         kBatchGuid + R"(",
      "arn": "arn:aws:codebuild:us-west-2:123456789012:build-batch/codebuild-demo-project:)" +
         kBatchGuid + R"(",
      "startTime": "2020-11-03T21:52:20.775000+00:00",
      "projectName": "codebuild-demo-project",
      "initiator": ")" +
         initiator + R"(",
      "buildBatchNumber": 6,
      "buildGroups": [{"identifier": "linux_small"}]
    }
  ],
  "buildBatchesNotFound": []
})";
}

// What `--query stageStates[?...]` leaves of get-pipeline-state: the stages running the build.
const std::string kStageReply = R"([
  {
    "stageName": "Build",
    "actionStates": [
      {
        "actionName": "Build",
        "latestExecution": {"status": "InProgress", "externalExecutionId": "x"},
        "entityUrl": "https://console.aws.amazon.com/codebuild/home"
      }
    ],
    "latestExecution": {"pipelineExecutionId": "3137f7cb-7cf7-EXAMPLE", "status": "InProgress"}
  }
])";

const std::string kBuildsCall = std::string("codebuild|batch-get-builds|--ids|") + kBuildID;
const std::string kBatchesCall =
    std::string("codebuild|batch-get-build-batches|--ids|codebuild-demo-project:") + kBatchGuid;

std::string PipelineCall(const std::string& region, const std::string& name,
                         const std::string& execution) {
  // The single quotes belong to the query, where they mark a string literal, so they must show up
  // in the recorded argument. A single build is looked up by its plain id, a batch by
  // "build-batch/" and its id.
  return "codepipeline|get-pipeline-state|--region|" + region + "|--name|" + name +
         "|--query|stageStates[?actionStates[?latestExecution.externalExecutionId=='" + execution +
         "']]";
}

// Puts the fake `aws` first on PATH, with its replies and call log in a fresh folder.
class FakeAws {
 public:
  FakeAws(const Env& env, const std::map<std::string, std::string>& replies) {
    // A key names the reply file, such as batch-get-builds.json. Tests make a call fail by leaving
    // its operation out, which shows up as exit status 255.
    for (const auto& [operation, body] : replies)
      std::ofstream(dir_ / (operation + ".json")) << body;
    Env all = env;
    all["FAKE_AWS_LOG"] = (dir_ / "calls.log").string();
    all["FAKE_AWS_REPLIES"] = dir_.path();
    env_ = std::make_unique<ScopedEnv>(all);
    // PATH is read only after env_ is in place, so the fixture folder goes in front of the value
    // that holds during the test. PATH must be set by then, because a null from std::getenv cannot
    // be joined to a string.
    std::string path = std::string(VANTLE_CI_FIXTURES) + ":" + std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
  }
  // The recorded calls, one per line, arguments joined by "|".
  std::vector<std::string> Calls() const {
    // Without a call there is no log to open; the loop ends at once and the result is empty, as
    // plain_build expects.
    std::vector<std::string> calls;
    std::ifstream in(dir_ / "calls.log");
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }

 private:
  // Declared before env_ and so destroyed after it: the folder still exists while the variables
  // point into it.
  vantle::testing::TempDir dir_{"vantle-fake-aws-"};
  std::unique_ptr<ScopedEnv> env_;
};

Env With(Env base, const Env& changes) {
  for (const auto& [name, value] : changes) base[name] = value;
  return base;
}

struct AmazonCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  std::string name;
  Env env;
  std::map<std::string, std::string> replies;
  Answers want;
  // Listed in the order the calls are made; empty means the environment alone has to be enough.
  std::vector<std::string> want_calls;
};

// GoogleTest finds this by argument-dependent lookup and shows the name where it would otherwise
// dump the struct's bytes.
void PrintTo(const AmazonCase& c, std::ostream* os) {
  *os << c.name;
}

// Its instances run as Builds/AmazonTest. The plain TEST cases that share the suite name do not
// derive from this class.
class AmazonTest : public ::testing::TestWithParam<AmazonCase> {};

// Prepared twice and every answer asked twice: the tool runs only for what the environment lacks,
// once each.
TEST_P(AmazonTest, AnswersAndToolCalls) {
  const AmazonCase& c = GetParam();
  FakeAws aws(c.env, c.replies);
  auto ci = NewAmazon(std::make_shared<DefaultEnvHolder>(), NewSystemRunner());
  ASSERT_TRUE(ci->Prepare());
  ASSERT_TRUE(ci->Prepare());
  EXPECT_EQ(Ask(*ci), c.want);
  EXPECT_EQ(Ask(*ci), c.want);
  // Order and count matter too, so a call repeated by the second Prepare or the second Ask would
  // fail here.
  EXPECT_THAT(aws.Calls(), ElementsAreArray(c.want_calls));
}

const std::string kConsole = "https://console.aws.amazon.com";
const std::string kBuildURL =
    kConsole + "/codebuild/home?region=us-east-1#/builds/codebuild-demo-project:" + kBuildGuid +
    "/view/new";
const std::string kProjectURL =
    kConsole + "/codebuild/home?region=us-east-1#/projects/codebuild-demo-project/view/new";

// In plain_build the project and GUID match the two halves of the build id, and the run name adds
// the 9 from CODEBUILD_BUILD_NUMBER. A pipeline build needs a second call to learn the execution
// id. With the batch flag on, the batch record's initiator counts and the one in the environment
// does not. In batch_build_of_pipeline the tool call takes its region from AWS_REGION,
// eu-central-1, while the URLs keep us-east-1; the us-west-2 in the replies' ARNs appears in
// neither.
INSTANTIATE_TEST_SUITE_P(
    Builds, AmazonTest,
    ::testing::Values(
        AmazonCase{
            "plain_build",
            kBuildEnv,
            {},
            {true, "amazon", "build/codebuild-demo-project", kProjectURL, "codebuild-demo-project",
             kBuildGuid, kBuildURL, "codebuild-demo-project-9", ""},
            {}},
        // Upper-case "TRUE" is not a batch build.
        AmazonCase{
            "batch_flag_not_exactly_true",
            With(kBuildEnv, {{"CODEBUILD_BUILD_BATCH_TRIGGERED", "TRUE"}}),
            {},
            {true, "amazon", "build/codebuild-demo-project", kProjectURL, "codebuild-demo-project",
             kBuildGuid, kBuildURL, "codebuild-demo-project-9", ""},
            {}},
        AmazonCase{
            "pipeline_build",
            With(kBuildEnv, {{"CODEBUILD_INITIATOR", "codepipeline/my-demo-pipeline"}}),
            {{"batch-get-builds", kBuildReply}, {"get-pipeline-state", kStageReply}},
            {true, "amazon", "pipeline/my-demo-pipeline",
             kConsole + "/codesuite/codepipeline/pipelines/my-demo-pipeline/view?region=us-east-1",
             "my-demo-pipeline", "3137f7cb-7cf7-EXAMPLE",
             kConsole + "/codesuite/codepipeline/pipelines/my-demo-pipeline/executions/"
                        "3137f7cb-7cf7-EXAMPLE/timeline?region=us-east-1",
             "my-demo-pipeline-3137f7cb-7cf7-EXAMPLE", ""},
            {kBuildsCall, PipelineCall("us-east-1", "my-demo-pipeline", kBuildID)}},
        AmazonCase{"batch_build",
                   With(kBuildEnv, {{"CODEBUILD_BUILD_BATCH_TRIGGERED", "true"},
                                    {"CODEBUILD_INITIATOR", "codepipeline/ignored-for-batches"}}),
                   {{"batch-get-builds", kBatchMemberReply},
                    {"batch-get-build-batches", BatchReply("Strohm")}},
                   {true, "amazon", "buildbatch/codebuild-demo-project", kProjectURL,
                    "codebuild-demo-project", kBatchGuid,
                    kConsole +
                        "/codesuite/codebuild/123456789012/projects/codebuild-demo-project/batch/"
                        "codebuild-demo-project:" +
                        kBatchGuid,
                    "codebuild-demo-project-6", ""},
                   {kBuildsCall, kBatchesCall}},
        // A batch that a pipeline started follows the pipeline and names the batch to it.
        AmazonCase{
            "batch_build_of_pipeline",
            With(kBuildEnv,
                 {{"CODEBUILD_BUILD_BATCH_TRIGGERED", "true"}, {"AWS_REGION", "eu-central-1"}}),
            {{"batch-get-builds", kBatchMemberReply},
             {"batch-get-build-batches", BatchReply("codepipeline/release-train")},
             {"get-pipeline-state", kStageReply}},
            {true, "amazon", "pipeline/release-train",
             kConsole + "/codesuite/codepipeline/pipelines/release-train/view?region=us-east-1",
             "release-train", "3137f7cb-7cf7-EXAMPLE",
             kConsole + "/codesuite/codepipeline/pipelines/release-train/executions/"
                        "3137f7cb-7cf7-EXAMPLE/timeline?region=us-east-1",
             "release-train-3137f7cb-7cf7-EXAMPLE", ""},
            {kBuildsCall, kBatchesCall,
             PipelineCall("eu-central-1", "release-train",
                          std::string("build-batch/codebuild-demo-project:") + kBatchGuid)}}),
    [](const ::testing::TestParamInfo<AmazonCase>& info) { return info.param.name; });

TEST(AmazonTest, WritesProgressLinesOnStandardLog) {
  FakeAws aws(With(kBuildEnv, {{"CODEBUILD_INITIATOR", "codepipeline/my-demo-pipeline"}}),
              {{"batch-get-builds", kBuildReply}, {"get-pipeline-state", kStageReply}});
  auto ci = NewAmazon(std::make_shared<DefaultEnvHolder>(), NewSystemRunner());
  ::testing::internal::CaptureStderr();
  // The result is checked only after the capture has ended, because a failing ASSERT returns at
  // once and would leave stderr captured for later tests.
  auto prepared = ci->Prepare();
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(prepared);
  std::string uid = ci->JobRunUID();
  EXPECT_EQ(uid, "3137f7cb-7cf7-EXAMPLE");
  const std::string stamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  // Anchored at both ends, so these two lines in this order are the whole log.
  EXPECT_THAT(log, ContainsRegex("^" + stamp + "Running \\[aws codebuild batch-get-builds\\]\n" +
                                 stamp + "Running \\[aws codepipeline get-pipeline-state\\]\n$"));
}

TEST(AmazonTest, ConsoleHostIsASetting) {
  FakeAws aws(kBuildEnv, {});
  auto ci =
      NewAmazon(std::make_shared<DefaultEnvHolder>(), NewSystemRunner(), "console.amazonaws.cn");
  // Asked without Prepare, which works because this build needs nothing from the tool. Only the
  // host differs from kProjectURL; path and region stay the same.
  EXPECT_EQ(ci->JobURL(),
            "https://console.amazonaws.cn/codebuild/home?region=us-east-1#/projects/"
            "codebuild-demo-project/view/new");
}

// A value with blanks stays one argument, so nothing from a reply can add options to the call.
TEST(AmazonTest, FillArgsKeepsEachValueInItsArgument) {
  // The template is cut at its own blanks, giving four arguments here however many blanks the
  // value holds.
  EXPECT_THAT(FillArgs("codebuild batch-get-builds --ids %s", {"a --debug"}),
              ElementsAreArray({"codebuild", "batch-get-builds", "--ids", "a --debug"}));
  // Values fill the %s marks from left to right, also in the middle of an argument. An empty value
  // still takes up its place; otherwise "--q" would be read as the region.
  EXPECT_THAT(FillArgs("x --region %s --q a=='%s'", {"", "id"}),
              ElementsAreArray({"x", "--region", "", "--q", "a=='id'"}));
}

struct FailureCase {
  std::string name;
  Env env;
  std::map<std::string, std::string> replies;
  std::string want_log;    // what the standard log shows before the failure: a regular expression
  std::string want_error;  // the error's text, or a part of it
};

const Env kPipelineEnv =
    With(kBuildEnv, {{"CODEBUILD_INITIATOR", "codepipeline/my-demo-pipeline"}});
const Env kBatchEnv = With(kBuildEnv, {{"CODEBUILD_BUILD_BATCH_TRIGGERED", "true"}});

// The permission hint of the failed call goes to the standard log; the error itself travels up.
TEST(AmazonTest, FailingToolFailsPreparingAfterTheHintOfItsCall) {
  // The three denied cases each lack one reply, so that call fails and its hint is the last line
  // logged. In the others the call succeeds but its reply is unusable, and the log ends at a
  // Running line with no hint. The batches call writes no Running line, which is why the
  // wrong-shape case still ends at batch-get-builds. Each pattern ends in "$", so anything logged
  // later fails the test.
  const FailureCase cases[] = {
      {"builds denied",
       kPipelineEnv,
       {},
       "Unable to get build info\\. Check that codebuild:BatchGetBuilds permission is allowed "
       "for current role\n$",
       "exit status 255"},
      {"batches denied",
       kBatchEnv,
       {{"batch-get-builds", kBatchMemberReply}},
       "Unable to get batch info\\. Check that codebuild:BatchGetBuildBatches permission is "
       "allowed for current role\n$",
       "exit status 255"},
      {"pipeline denied",
       kPipelineEnv,
       {{"batch-get-builds", kBuildReply}},
       "Unable to get pipeline info\\. Check that codepipeline:GetPipelineState permission is "
       "allowed for current role\n$",
       "exit status 255"},
      {"reply is not JSON",
       kPipelineEnv,
       {{"batch-get-builds", "<html>Throttled</html>"}},
       "Running \\[aws codebuild batch-get-builds\\]\n$",
       "invalid JSON reply: "},
      {"reply with no build",
       kPipelineEnv,
       {{"batch-get-builds", R"({"builds": []})"}},
       "Running \\[aws codebuild batch-get-builds\\]\n$",
       "aws returned no builds"},
      {"no stage runs the build",
       kPipelineEnv,
       {{"batch-get-builds", kBuildReply}, {"get-pipeline-state", "[]"}},
       "Running \\[aws codepipeline get-pipeline-state\\]\n$",
       "aws returned no pipeline stages"},
      {"batch record of the wrong shape",
       kBatchEnv,
       {{"batch-get-builds", kBatchMemberReply},
        {"batch-get-build-batches", R"({"buildBatches": [{"buildBatchNumber": "six"}]})"}},
       "Running \\[aws codebuild batch-get-builds\\]\n$",
       "json: cannot unmarshal string into field AmazonCodeBuildInfo.buildBatchNumber"},
      {"build outside any batch",
       kBatchEnv,
       {{"batch-get-builds", kBuildReply}},
       "Running \\[aws codebuild batch-get-builds\\]\n$",
       "names no build batch ARN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAws aws(c.env, c.replies);
    // A new object for each case, because a prepared one keeps its answers and would not call the
    // tool again.
    auto ci = NewAmazon(std::make_shared<DefaultEnvHolder>(), NewSystemRunner());
    ::testing::internal::CaptureStderr();
    auto prepared = ci->Prepare();
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(prepared);
    EXPECT_THAT(prepared.error().message, HasSubstr(c.want_error));
    EXPECT_THAT(log, ContainsRegex(c.want_log));
  }
}

TEST(AmazonTest, MissingToolFailsPreparingAfterTheBuildHint) {
  FakeAws aws(kPipelineEnv, {});
  // Comes after FakeAws, whose constructor puts the fixture folder on PATH; the other way round
  // the fake would be found.
  setenv("PATH", "/nonexistent", 1);
  auto ci = NewAmazon(std::make_shared<DefaultEnvHolder>(), NewSystemRunner());
  ::testing::internal::CaptureStderr();
  auto prepared = ci->Prepare();
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message, "exec: \"aws\": executable file not found in $PATH");
  EXPECT_THAT(log, ContainsRegex("Unable to get build info\\. [^\n]*\n$"));
}

TEST(AmazonRecordsTest, ReadsKeysRegardlessOfCase) {
  // Keys match in any letter case, so Builds, BUILDNUMBER and buildbatchnumber all find their
  // fields. An unknown key such as "extra" is skipped.
  auto list = ParseCodeBuildInfoList(R"({
    "Builds": [
      {"ID": "p:1", "id": "p:exact", "BUILDNUMBER": 4, "Initiator": null, "extra": {"a": 1},
       "buildBatchArn": "arn:b", "buildbatchnumber": 2},
      {"id": "p:2"}
    ]})");
  ASSERT_TRUE(list.has_value()) << list.error().what();
  ASSERT_EQ(list->Builds.size(), 2u);
  const auto& first = list->Builds[0];
  EXPECT_EQ(first.ID, "p:exact");  // the exact key wins over a case-folded one
  EXPECT_EQ(first.BuildNumber, 4);
  // A null leaves the field at its empty default, whereas a value of the wrong type fails the
  // whole parse.
  EXPECT_EQ(first.Initiator, "");
  EXPECT_EQ(first.BuildBatchArn, "arn:b");
  EXPECT_EQ(first.BuildBatchNumber, 2);
  EXPECT_EQ(list->Builds[1].ID, "p:2");
}

TEST(AmazonRecordsTest, StageWithoutLatestExecutionReadsEmpty) {
  auto stages = ParseStageStates(R"([{"stageName": "Deploy", "actionStates": [
      {"actionName": "CodeDeploy", "entityUrl": "https://console.aws.amazon.com/codedeploy"}]}])");
  ASSERT_TRUE(stages.has_value()) << stages.error().what();
  ASSERT_EQ(stages->size(), 1u);
  EXPECT_EQ((*stages)[0].StageName, "Deploy");
  ASSERT_EQ((*stages)[0].ActionStates.size(), 1u);
  EXPECT_EQ((*stages)[0].ActionStates[0].EntityURL, "https://console.aws.amazon.com/codedeploy");
  // A missing object leaves its struct with empty fields, so an absent execution id reads as an
  // empty string and not as a parse error.
  EXPECT_EQ((*stages)[0].LatestExecution.PipelineExecutionID, "");
}

TEST(AmazonRecordsTest, RejectsMalformedReplies) {
  // The rejected inputs are, in turn, cut-off text, an object where a list belongs, a number for a
  // string, a fraction for a whole number, and an object around what must be a bare array.
  EXPECT_FALSE(ParseCodeBuildInfoList("{").has_value());
  EXPECT_FALSE(ParseCodeBuildInfoList(R"({"builds": {"id": "x"}})").has_value());
  EXPECT_FALSE(ParseCodeBuildInfoList(R"({"builds": [{"id": 5}]})").has_value());
  EXPECT_FALSE(
      ParseBuildBatchesList(R"({"buildBatches": [{"buildBatchNumber": 1.5}]})").has_value());
  EXPECT_FALSE(ParseStageStates(R"({"stageStates": []})").has_value());
}

// A build number past the 64-bit range was once read wrapped to a negative number.
TEST(AmazonRecordsTest, NumbersBeyondSixtyFourBitsAreRefusedNotWrapped) {
  // This is 2 to the power of 63, one more than the largest signed 64-bit value,
  // 9223372036854775807, and so the smallest positive number that must be refused.
  auto list = ParseCodeBuildInfoList(R"({"builds": [{"buildNumber": 9223372036854775808}]})");
  // The streamed part is evaluated only when the check fails, which is when the list does hold a
  // value.
  ASSERT_FALSE(list.has_value()) << list->Builds[0].BuildNumber;
  EXPECT_EQ(list.error().message,
            "json: cannot unmarshal number 9223372036854775808 into field "
            "AmazonCodeBuildInfo.buildNumber of type int64");
}

}  // namespace
}  // namespace vantle::ci
