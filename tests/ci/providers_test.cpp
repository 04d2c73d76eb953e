/*
 * Checks how environment variables become a detected CI provider and the values it reports. One
 * parameterized test takes a ProviderCase row, sets the row's variables through ScopedEnv, builds
 * the provider with the row's factory and compares what Ask returns with the expected Answers. The
 * rows start from shared Env constants, and With and Without derive the odd cases from copies of
 * them. The detector test reuses those constants to fix which provider wins when several could
 * match. The environment is shared by the whole process, so a ScopedEnv must exist before the
 * provider or detector that reads it and outlive the checks.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ci/ci.hpp"
#include "ci/providers.hpp"
#include "support/ci_answers.hpp"
#include "support/scoped_env.hpp"

namespace vantle::ci {
namespace {

using testing::Answers;
using testing::Ask;
using testing::Env;
using testing::ScopedEnv;

// The variables each CI documents, with the vendors' own example values.
const Env kGithubEnv = {
    {"CI", "true"},
    {"GITHUB_ACTIONS", "true"},
    {"GITHUB_SERVER_URL", "https://github.com"},
    {"GITHUB_API_URL", "https://api.github.com"},
    {"GITHUB_REPOSITORY", "octocat/Hello-World"},
    {"GITHUB_REPOSITORY_OWNER", "octocat"},
    {"GITHUB_WORKFLOW", "My test workflow"},
    {"GITHUB_JOB", "greeting_job"},
    {"GITHUB_RUN_ID", "1658821493"},
    {"GITHUB_RUN_NUMBER", "3"},
    {"GITHUB_RUN_ATTEMPT", "3"},
    {"GITHUB_REF", "refs/heads/feature-branch-1"},
    {"GITHUB_REF_NAME", "feature-branch-1"},
    {"GITHUB_SHA", "ffac537e6cbbf934b08745a378932722df287a53"},
    {"GITHUB_WORKSPACE", "/home/runner/work/Hello-World/Hello-World"},
};

// The project appears here as a number, a name and a path. The expected answers take 17893 as the
// identity and ci-debug-trace as the display name, while the path shows up just inside the URLs.
// The pipeline ID 52666 is expected both as the run's ID and as its label; the IID 123 is expected
// nowhere.
const Env kGitlabEnv = {
    {"CI", "true"},
    {"GITLAB_CI", "true"},
    {"CI_SERVER_URL", "https://gitlab.com"},
    {"CI_PROJECT_ID", "17893"},
    {"CI_PROJECT_NAME", "ci-debug-trace"},
    {"CI_PROJECT_PATH", "gitlab-examples/ci-debug-trace"},
    {"CI_PROJECT_URL", "https://gitlab.com/gitlab-examples/ci-debug-trace"},
    {"CI_PIPELINE_ID", "52666"},
    {"CI_PIPELINE_IID", "123"},
    {"CI_PIPELINE_URL", "https://gitlab.com/gitlab-examples/ci-debug-trace/pipelines/52666"},
    {"CI_JOB_ID", "379424655"},
    {"CI_JOB_NAME", "debug_trace"},
    {"CI_COMMIT_REF_NAME", "master"},
};

const Env kJenkinsEnv = {
    {"CI", "true"},
    {"JENKINS_URL", "http://server:8080/jenkins/"},
    {"JOB_NAME", "foo"},
    {"JOB_BASE_NAME", "foo"},
    {"JOB_URL", "${JENKINS_URL}job/foo/"},  // built from another variable
    {"BUILD_NUMBER", "153"},
    {"BUILD_ID", "153"},
    {"BUILD_DISPLAY_NAME", "#153"},
    {"BUILD_URL", "http://server:8080/jenkins/job/foo/153/"},
    {"BUILD_TAG", "jenkins-foo-153"},
    {"BRANCH_NAME", "main"},  // set by multibranch jobs, not by Jenkins itself
};

// The collection URI ends in a slash and the provider's format adds another, so the expected URLs
// contain "fabrikamfiber//". The branch answer is the short "master" of BUILD_SOURCEBRANCHNAME,
// not the full "refs/heads/master".
const Env kAzureEnv = {
    {"TF_BUILD", "True"},
    {"SYSTEM_COLLECTIONURI", "https://dev.azure.com/fabrikamfiber/"},
    {"SYSTEM_TEAMPROJECT", "Fabrikam"},
    {"SYSTEM_TEAMPROJECTID", "79f5c12e-3337-4151-be41-a268d2c73344"},
    {"SYSTEM_DEFINITIONID", "1"},
    {"BUILD_DEFINITIONNAME", "CIBuild"},
    {"BUILD_BUILDID", "752"},
    {"BUILD_BUILDNUMBER", "Fabrikam_CIBuild_master_20190505.2"},
    {"BUILD_SOURCEBRANCH", "refs/heads/master"},
    {"BUILD_SOURCEBRANCHNAME", "master"},
};

// The pipeline UUID keeps its braces wherever it is expected: as the run's ID, as its label and
// unescaped at the end of the run URL. The build number 42 is part of no expected answer.
const Env kBitbucketEnv = {
    {"CI", "true"},
    {"BITBUCKET_BUILD_NUMBER", "42"},
    {"BITBUCKET_PIPELINE_UUID", "{8f3b2a1c-4d5e-4f60-9a7b-1c2d3e4f5a6b}"},
    {"BITBUCKET_WORKSPACE", "my-workspace"},
    {"BITBUCKET_REPO_SLUG", "my-repo"},
    {"BITBUCKET_REPO_FULL_NAME", "my-workspace/my-repo"},
    {"BITBUCKET_GIT_HTTP_ORIGIN", "http://bitbucket.org/my-workspace/my-repo"},
    {"BITBUCKET_BRANCH", "main"},
};

// The two user names differ so that the rows can tell them apart: the expected name
// "acme-dev/my-project" is built from CIRCLE_USERNAME, while "acme-inc" reaches the answers
// through the build URL. The run ID expected is the workflow job ID, not the workflow ID.
const Env kCircleEnv = {
    {"CI", "true"},
    {"CIRCLECI", "true"},
    {"CIRCLE_BRANCH", "main"},
    {"CIRCLE_BUILD_NUM", "62"},
    {"CIRCLE_BUILD_URL", "https://circleci.com/gh/acme-inc/my-project/62"},
    {"CIRCLE_JOB", "say-hello"},
    {"CIRCLE_PROJECT_USERNAME", "acme-inc"},
    {"CIRCLE_PROJECT_REPONAME", "my-project"},
    {"CIRCLE_USERNAME", "acme-dev"},
    {"CIRCLE_WORKFLOW_ID", "6a431abc-gh67-4ac6-b680-e2e77e5ce78b"},
    {"CIRCLE_WORKFLOW_JOB_ID", "bb5e2a47-1f3c-4d6b-9a8e-0c7d5f3b2a19"},
};

// The build number is given twice because the two variables play different parts. CI_BUILD_NUMBER
// supplies the run ID and the suffix cut from the build link, and DRONE_BUILD_NUMBER supplies the
// label; the row without the legacy variable shows the split.
const Env kDroneEnv = {
    {"DRONE", "true"},
    {"CI", "true"},
    {"DRONE_SYSTEM_PROTO", "https"},
    {"DRONE_SYSTEM_HOST", "drone.company.com"},
    {"DRONE_REPO", "octocat/hello-world"},
    {"DRONE_BUILD_NUMBER", "42"},
    {"DRONE_BUILD_LINK", "https://drone.company.com/octocat/hello-world/42"},
    {"DRONE_BRANCH", "master"},
    {"CI_BUILD_NUMBER", "42"},
};

// Returns base overlaid with changes: a name in both takes the value from changes, and a new name
// is added. Base is taken by value, so the shared constants stay as they are for the other rows.
Env With(Env base, const Env& changes) {
  for (const auto& [name, value] : changes) base[name] = value;
  return base;
}

// Returns a copy of base in which the variable is absent, which is a different case from one that
// is set to an empty string. A name that base does not hold leaves the copy equal to base.
Env Without(Env base, const std::string& name) {
  base.erase(name);
  return base;
}

using Factory = std::function<std::shared_ptr<CI>(std::shared_ptr<const Holder>)>;

// One row of the provider table. Rows are filled by position, so a change in the order of these
// fields, or of those in Answers, means editing the rows too.
struct ProviderCase {
  // Becomes the last part of the generated test name, so it must be unique in the table and made
  // of letters, digits and underscores; GoogleTest rejects spaces or dashes.
  std::string name;
  // Builds the provider from a holder. The New... functions are stored here directly, which lets
  // one test body serve the different vendors.
  Factory make;
  Env env;
  // Compared as a whole, so a row has to spell out even the answers its special case leaves
  // unchanged.
  Answers want;
};

// GoogleTest finds this by argument-dependent lookup when it describes a parameter, so it must
// stay in the namespace of ProviderCase. Without it a failing row would be shown as raw bytes
// instead of, say, "jenkins_folder".
void PrintTo(const ProviderCase& c, std::ostream* os) {
  *os << c.name;
}

class ProviderTest : public ::testing::TestWithParam<ProviderCase> {};

TEST_P(ProviderTest, AnswersFromEnvironment) {
  const ProviderCase& c = GetParam();
  // Comes before the holder and the provider, so the row's variables are in place whether they are
  // read at construction or at the first question. It is also destroyed after them.
  ScopedEnv env(c.env);
  auto ci = c.make(std::make_shared<DefaultEnvHolder>());
  EXPECT_EQ(Ask(*ci), c.want);
}

// Must equal SYSTEM_TEAMPROJECTID in kAzureEnv, because the expected Azure UID and URLs are put
// together from it: with definition 1 the UID is this GUID followed by "_1".
const std::string kAzureProject = "79f5c12e-3337-4151-be41-a268d2c73344";

// In the github row the workflow is quoted and then query-escaped, so My test workflow appears as
// %22My+test+workflow%22. URL parts are joined without trimming slashes, hence the "//" in the
// enterprise and Azure rows. CircleCI's ".../my-project/62" with build number 62 loses "/62" to
// give the project URL, whereas Drone's link loses just "42" and keeps the slash before it. An
// unparsable CircleCI URL costs the detection and the UID, but the other answers are still given.
INSTANTIATE_TEST_SUITE_P(
    Vendors, ProviderTest,
    ::testing::Values(
        ProviderCase{"github",
                     NewGithub,
                     kGithubEnv,
                     {true, "github", "octocat/Hello-World_My test workflow",
                      "https://github.com/octocat/Hello-World/actions?query="
                      "workflow%3A%22My+test+workflow%22",
                      "octocat/Hello-World - My test workflow", "1658821493",
                      "https://github.com/octocat/Hello-World/actions/runs/1658821493",
                      "greeting_job #3", "refs/heads/feature-branch-1"}},
        // Enterprise server with a trailing slash, a workflow named by non-ASCII text and "&".
        ProviderCase{"github_enterprise",
                     NewGithub,
                     With(kGithubEnv, {{"GITHUB_SERVER_URL", "https://ghe.example.com/"},
                                       {"GITHUB_WORKFLOW", "Tests & Déploiement"},
                                       {"GITHUB_REF", "refs/pull/1234/merge"}}),
                     {true, "github", "octocat/Hello-World_Tests & Déploiement",
                      "https://ghe.example.com//octocat/Hello-World/actions?query="
                      "workflow%3A%22Tests+%26+D%C3%A9ploiement%22",
                      "octocat/Hello-World - Tests & Déploiement", "1658821493",
                      "https://ghe.example.com//octocat/Hello-World/actions/runs/1658821493",
                      "greeting_job #3", "refs/pull/1234/merge"}},
        ProviderCase{
            "gitlab",
            NewGitlab,
            kGitlabEnv,
            {true, "gitlab", "17893", "https://gitlab.com/gitlab-examples/ci-debug-trace/pipelines",
             "ci-debug-trace", "52666",
             "https://gitlab.com/gitlab-examples/ci-debug-trace/pipelines/52666", "52666",
             "master"}},
        ProviderCase{"jenkins",
                     NewJenkins,
                     kJenkinsEnv,
                     {true, "jenkins", "foo", "http://server:8080/jenkins/job/foo/", "foo", "153",
                      "http://server:8080/jenkins/job/foo/153/", "#153", ""}},
        ProviderCase{"jenkins_folder",
                     NewJenkins,
                     With(kJenkinsEnv, {{"JOB_NAME", "bar/foo"},
                                        {"JOB_URL", "${JENKINS_URL}job/bar/job/foo/"},
                                        {"BUILD_DISPLAY_NAME", "release $BUILD_NUMBER"}}),
                     {true, "jenkins", "bar/foo", "http://server:8080/jenkins/job/bar/job/foo/",
                      "foo", "153", "http://server:8080/jenkins/job/foo/153/", "release 153", ""}},
        ProviderCase{
            "azure",
            NewAzure,
            kAzureEnv,
            {true, "azure", kAzureProject + "_1",
             "https://dev.azure.com/fabrikamfiber//" + kAzureProject + "/_build?definitionId=1",
             "CIBuild", "752",
             "https://dev.azure.com/fabrikamfiber//" + kAzureProject +
                 "/_build/results?buildId=752",
             "Fabrikam_CIBuild_master_20190505.2", "master"}},
        // Missing parts leave their place in the formats empty.
        ProviderCase{
            "azure_without_project",
            NewAzure,
            Without(With(kAzureEnv, {{"BUILD_DEFINITIONNAME", "Nightly build"}}),
                    "SYSTEM_TEAMPROJECTID"),
            {true, "azure", "_1", "https://dev.azure.com/fabrikamfiber///_build?definitionId=1",
             "Nightly build", "752",
             "https://dev.azure.com/fabrikamfiber///_build/results?buildId=752",
             "Fabrikam_CIBuild_master_20190505.2", "master"}},
        ProviderCase{"bitbucket",
                     NewBitbucket,
                     kBitbucketEnv,
                     {true, "bitbucket", "my-workspace/my-repo",
                      "http://bitbucket.org/my-workspace/my-repo/pipelines", "my-workspace/my-repo",
                      "{8f3b2a1c-4d5e-4f60-9a7b-1c2d3e4f5a6b}",
                      "http://bitbucket.org/my-workspace/my-repo/pipelines/results/"
                      "{8f3b2a1c-4d5e-4f60-9a7b-1c2d3e4f5a6b}",
                      "{8f3b2a1c-4d5e-4f60-9a7b-1c2d3e4f5a6b}", "main"}},
        // Tag builds have no branch.
        ProviderCase{"bitbucket_tag",
                     NewBitbucket,
                     Without(kBitbucketEnv, "BITBUCKET_BRANCH"),
                     {true, "bitbucket", "my-workspace/my-repo",
                      "http://bitbucket.org/my-workspace/my-repo/pipelines", "my-workspace/my-repo",
                      "{8f3b2a1c-4d5e-4f60-9a7b-1c2d3e4f5a6b}",
                      "http://bitbucket.org/my-workspace/my-repo/pipelines/results/"
                      "{8f3b2a1c-4d5e-4f60-9a7b-1c2d3e4f5a6b}",
                      "{8f3b2a1c-4d5e-4f60-9a7b-1c2d3e4f5a6b}", ""}},
        ProviderCase{"circleci",
                     NewCircle,
                     kCircleEnv,
                     {true, "circleci", "gh/acme-inc/my-project",
                      "https://circleci.com/gh/acme-inc/my-project", "acme-dev/my-project",
                      "bb5e2a47-1f3c-4d6b-9a8e-0c7d5f3b2a19",
                      "https://circleci.com/gh/acme-inc/my-project/62", "62", "main"}},
        // A build number that is not the URL's last segment leaves the URL whole.
        ProviderCase{"circleci_number_mismatch",
                     NewCircle,
                     With(kCircleEnv, {{"CIRCLE_BUILD_URL", "https://circleci.com/gh/org/repo/57"},
                                       {"CIRCLE_BUILD_NUM", "58"}}),
                     {true, "circleci", "gh/org/repo/57", "https://circleci.com/gh/org/repo/57",
                      "acme-dev/my-project", "bb5e2a47-1f3c-4d6b-9a8e-0c7d5f3b2a19",
                      "https://circleci.com/gh/org/repo/57", "58", "main"}},
        // The UID is the decoded path, without the query.
        ProviderCase{
            "circleci_query",
            NewCircle,
            Without(With(kCircleEnv,
                         {{"CIRCLE_BUILD_URL", "https://circleci.com/gh/acme%20inc/repo?x=1"},
                          {"CIRCLE_BUILD_NUM", "7"}}),
                    "CIRCLE_USERNAME"),
            {true, "circleci", "gh/acme inc/repo", "https://circleci.com/gh/acme%20inc/repo?x=1",
             "/my-project", "bb5e2a47-1f3c-4d6b-9a8e-0c7d5f3b2a19",
             "https://circleci.com/gh/acme%20inc/repo?x=1", "7", "main"}},
        // The URL is read as written: no scheme is needed, blanks stay, ".." is not resolved.
        ProviderCase{"circleci_schemeless_url",
                     NewCircle,
                     With(kCircleEnv, {{"CIRCLE_BUILD_URL", "circleci.com/gh/org/repo/62"}}),
                     {true, "circleci", "circleci.com/gh/org/repo", "circleci.com/gh/org/repo",
                      "acme-dev/my-project", "bb5e2a47-1f3c-4d6b-9a8e-0c7d5f3b2a19",
                      "circleci.com/gh/org/repo/62", "62", "main"}},
        ProviderCase{
            "circleci_blank_and_dots",
            NewCircle,
            With(kCircleEnv, {{"CIRCLE_BUILD_URL", "https://circleci.com/gh/my org/../repo/62"}}),
            {true, "circleci", "gh/my org/../repo", "https://circleci.com/gh/my org/../repo",
             "acme-dev/my-project", "bb5e2a47-1f3c-4d6b-9a8e-0c7d5f3b2a19",
             "https://circleci.com/gh/my org/../repo/62", "62", "main"}},
        ProviderCase{"circleci_unparsable_url",
                     NewCircle,
                     With(kCircleEnv, {{"CIRCLE_BUILD_URL", "://circleci.com/gh/org/repo/62"}}),
                     {false, "circleci", "", "://circleci.com/gh/org/repo", "acme-dev/my-project",
                      "bb5e2a47-1f3c-4d6b-9a8e-0c7d5f3b2a19", "://circleci.com/gh/org/repo/62",
                      "62", "main"}},
        ProviderCase{"drone",
                     NewDrone,
                     kDroneEnv,
                     {true, "drone", "octocat/hello-world",
                      "https://drone.company.com/octocat/hello-world/", "octocat/hello-world", "42",
                      "https://drone.company.com/octocat/hello-world/42", "42", "master"}},
        // Without the legacy build number the link stays whole.
        ProviderCase{"drone_without_legacy_number",
                     NewDrone,
                     Without(kDroneEnv, "CI_BUILD_NUMBER"),
                     {true, "drone", "octocat/hello-world",
                      "https://drone.company.com/octocat/hello-world/42", "octocat/hello-world", "",
                      "https://drone.company.com/octocat/hello-world/42", "42", "master"}}),
    [](const ::testing::TestParamInfo<ProviderCase>& info) { return info.param.name; });

// A plain TEST, so it forms a suite named ProviderTest apart from the table's
// Vendors/ProviderTest; a test filter has to name both to run both. The empty environment matters
// because the test may itself run under one of these CIs.
TEST(ProviderTest, NotDetectedWithoutTheirVariables) {
  ScopedEnv env({});
  auto eh = std::make_shared<DefaultEnvHolder>();
  // The seven factories share one holder, so a new provider needs an entry here as well as rows in
  // the table above.
  for (const Factory& make : std::vector<Factory>{NewAzure, NewBitbucket, NewCircle, NewDrone,
                                                  NewGithub, NewGitlab, NewJenkins}) {
    auto ci = make(eh);
    EXPECT_FALSE(ci->Detected()) << ci->Type();
  }
}

// A blank becomes "+", while a real "+" becomes %2B, so the two stay distinct. The marks - _ . ~
// pass unchanged, and "/" does not. Escaping works on bytes: é is C3 A9 in UTF-8 and gives two
// escapes, which needs this source to be compiled as UTF-8.
TEST(QueryEscapeTest, EscapesLikeAQueryComponent) {
  EXPECT_EQ(QueryEscape("workflow:\"CI Build\""), "workflow%3A%22CI+Build%22");
  EXPECT_EQ(QueryEscape("a-b_c.d~e/f?g=h&i+j"), "a-b_c.d~e%2Ff%3Fg%3Dh%26i%2Bj");
  EXPECT_EQ(QueryEscape("é"), "%C3%A9");
}

// One row of the detector table. The name goes to a trace message, not into a test name, so blanks
// are fine here.
struct DetectCase {
  std::string name;
  Env env;
  std::string want_type;  // empty: nothing detected
};

TEST(DetectorTest, PicksFirstDetectedInOrder) {
  // The sole source of Amazon variables in these tests: the provider table has no row for it. The
  // ARN ends in a well-formed GUID, which the malformed example further down lacks.
  const Env aws_build = {
      {"CODEBUILD_BUILD_ARN",
       "arn:aws:codebuild:eu-west-1:123456789012:build/web:0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0"},
      {"CODEBUILD_BUILD_NUMBER", "7"},
  };
  // The "before" rows merge the variables of two vendors, so both would be detected and the order
  // decides: Jenkins plus GitHub must give github. The malformed ARN is laid over the GitLab
  // variables to show that a rejected provider lets the search go on to a later one rather than
  // ending it.
  const DetectCase cases[] = {
      {"github", kGithubEnv, "github"},
      {"gitlab", kGitlabEnv, "gitlab"},
      {"jenkins", kJenkinsEnv, "jenkins"},
      {"azure", kAzureEnv, "azure"},
      {"bitbucket", kBitbucketEnv, "bitbucket"},
      {"circleci", kCircleEnv, "circleci"},
      {"drone", kDroneEnv, "drone"},
      {"amazon", aws_build, "amazon"},
      {"github before jenkins", With(kJenkinsEnv, kGithubEnv), "github"},
      {"amazon before gitlab", With(kGitlabEnv, aws_build), "amazon"},
      {"drone before bitbucket", With(kBitbucketEnv, kDroneEnv), "drone"},
      // The documented example ARN ends in "EXAMPLE", which is no hex GUID.
      {"example ARN is malformed",
       With(kGitlabEnv, {{"CODEBUILD_BUILD_ARN",
                          "arn:aws:codebuild:us-east-1:123456789012:build/"
                          "codebuild-demo-project:b1e6661e-e4f2-4156-9ab9-82a19EXAMPLE"}}),
       "gitlab"},
      {"ARN of another service",
       {{"CODEBUILD_BUILD_ARN", "arn:aws:kms:us-east-1:123456789012:alias/aws/s3"}},
       ""},
      {"circleci with unparsable url",
       With(kCircleEnv, {{"CIRCLE_BUILD_URL", "://circleci.com/gh/org/repo/62"}}), ""},
      {"empty detection variables", {{"GITHUB_ACTIONS", ""}, {"JENKINS_URL", ""}}, ""},
      {"no CI", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env(c.env);
    // A new detector is made for each row, after the row's variables are set, so nothing read for
    // an earlier row can carry over.
    auto found = NewDetector()->Auto();
    // Finding no CI is a success that holds a null pointer, not an error. The assertion stops the
    // test before the dereferences below.
    ASSERT_TRUE(found.has_value());
    if (c.want_type.empty()) {
      // The streamed text is evaluated only when the check fails, which means the pointer is not
      // null, so calling Type here cannot hit a null pointer.
      EXPECT_EQ(*found, nullptr) << (*found)->Type();
    } else {
      ASSERT_NE(*found, nullptr);
      EXPECT_EQ((*found)->Type(), c.want_type);
    }
  }
}

}  // namespace
}  // namespace vantle::ci
