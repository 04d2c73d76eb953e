/*
 * Runs the CI step against imitated GitHub and GitLab environments and checks where its answers
 * land: in a config store, in VANTLE_ variables of the process, and in the packed text that
 * carries such variables elsewhere. A test opens a ScopedEnv first, because detection reads the
 * process environment, then calls for detection or InitEnv and reads the results back. The
 * environment and the global store are shared by the whole process, so the order of scopes and
 * resets matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ci/ci.hpp"
#include "ci/defaults.hpp"
#include "ci/environment.hpp"
#include "config/store.hpp"
#include "support/scoped_env.hpp"

namespace vantle::ci {
namespace {

using testing::Env;
using testing::EnvOrUnset;
using testing::ScopedEnv;

const Env kGithubEnv = {
    {"GITHUB_ACTIONS", "true"},   {"GITHUB_SERVER_URL", "https://github.com"},
    {"GITHUB_REPOSITORY", "o/r"}, {"GITHUB_WORKFLOW", "CI"},
    {"GITHUB_JOB", "test"},       {"GITHUB_RUN_ID", "1658821493"},
    {"GITHUB_RUN_NUMBER", "5"},   {"GITHUB_REF", "refs/heads/main"},
};

const Env kGitlabEnv = {
    {"GITLAB_CI", "true"},
    {"CI_PROJECT_ID", "17893"},
    {"CI_PROJECT_NAME", "ci-debug-trace"},
    {"CI_PROJECT_URL", "https://gitlab.com/gitlab-examples/ci-debug-trace"},
    {"CI_PIPELINE_ID", "52666"},
    {"CI_PIPELINE_URL", "https://gitlab.com/gitlab-examples/ci-debug-trace/pipelines/52666"},
    {"CI_COMMIT_REF_NAME", "master"},
};

// Serves both as the exact result of GetDefaults and as the expected content of the store. The
// values combine entries of kGithubEnv: job "test" and run number 5 give "test #5", and the query
// workflow:"CI" is percent-encoded to workflow%3A%22CI%22.
const std::map<std::string, std::string> kGithubDefaults = {
    {"launch-name", "o/r - CI #test #5"},
    {"ci-type", "github"},
    {"job-uid", "o/r_CI"},
    {"job-url", "https://github.com/o/r/actions?query=workflow%3A%22CI%22"},
    {"job-name", "o/r - CI"},
    {"job-run-url", "https://github.com/o/r/actions/runs/1658821493"},
    {"job-run-uid", "1658821493"},
    {"job-run-name", "test #5"},
    {"job-run-branch", "refs/heads/main"},
};

// Each test hands the CI step a store of its own; the process-wide one must stay untouched.
class InitEnvTest : public ::testing::Test {
 protected:
  // A ci-type left in the global store by earlier code would fail the check in TearDown, so the
  // store is emptied first.
  void SetUp() override { config::GetStore().Reset(); }
  void TearDown() override {
    EXPECT_FALSE(config::GetStore().IsSet("ci-type"))
        << "the step writes only the store it is given";
    config::GetStore().Reset();
  }

  // A failed read becomes the text "<error>", so a comparison reports it as an ordinary mismatch.
  std::string StoreText(std::string_view key) const {
    return store_.GetString(key).value_or("<error>");
  }

  config::Store store_;
};

TEST(DefaultsTest, TurnsAnswersIntoOptionDefaults) {
  ScopedEnv env(kGithubEnv);
  auto ci = NewDetector()->Auto().value();
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(GetDefaults(*ci), kGithubDefaults);
}

TEST_F(InitEnvTest, SetsStoreDefaultsAndExportsUnsetVariables) {
  ScopedEnv env(kGithubEnv);
  // The export must leave a non-empty variable alone: the process keeps given-by-user while the
  // store default for job-uid is still o/r_CI.
  setenv("VANTLE_JOB_UID", "given-by-user", 1);
  setenv("VANTLE_JOB_RUN_BRANCH", "", 1);  // empty counts as unset
  ASSERT_TRUE(InitEnv(store_));

  for (const auto& [key, value] : kGithubDefaults) EXPECT_EQ(StoreText(key), value) << key;

  // Variable names follow from option names: job-run-uid becomes VANTLE_JOB_RUN_UID.
  const std::map<std::string, std::string> want_exports = {
      {"VANTLE_CI_TYPE", "github"},
      {"VANTLE_JOB_UID", "given-by-user"},
      {"VANTLE_JOB_URL", "https://github.com/o/r/actions?query=workflow%3A%22CI%22"},
      {"VANTLE_JOB_NAME", "o/r - CI"},
      {"VANTLE_JOB_RUN_UID", "1658821493"},
      {"VANTLE_JOB_RUN_URL", "https://github.com/o/r/actions/runs/1658821493"},
      {"VANTLE_JOB_RUN_NAME", "test #5"},
      {"VANTLE_JOB_RUN_BRANCH", "refs/heads/main"},
  };
  for (const auto& [name, value] : want_exports) EXPECT_EQ(EnvOrUnset(name.c_str()), value) << name;

  // The user's variable beats the CI default once the store reads the environment.
  store_.SetAutomaticEnv(true);
  EXPECT_EQ(StoreText("job-uid"), "given-by-user");
}

TEST_F(InitEnvTest, WithoutCISetsNothing) {
  ScopedEnv env(Env{{"HOME", "/root"}});
  // Finding no CI is a success that changes nothing, not an error.
  ASSERT_TRUE(InitEnv(store_));
  EXPECT_FALSE(store_.IsSet("ci-type"));
  EXPECT_FALSE(store_.IsSet("launch-name"));
  EXPECT_EQ(EnvOrUnset("VANTLE_CI_TYPE"), "<unset>");
  EXPECT_TRUE(NewEnvironmentMap().Values.empty());
}

// Packed on GitLab, unpacked on GitHub: the GitLab values win over the detected GitHub ones.
TEST_F(InitEnvTest, PackedEnvironmentWinsOverDetection) {
  std::string packed;
  {
    // The block closes the GitLab environment before the GitHub one opens; the packed text leaves
    // it through the outer string.
    ScopedEnv gitlab(kGitlabEnv);
    setenv("VANTLE_TOKEN", "secret-token", 1);
    setenv("VANTLE_PROJECT_ID", "12", 1);
    ASSERT_TRUE(InitEnv(store_));
    auto text = NewEnvironmentMap().ToBase64();
    ASSERT_TRUE(text.has_value());
    packed = *text;
  }
  // Drops the GitLab defaults of the first run, which could otherwise satisfy the store checks
  // below without any unpacking.
  store_.Reset();

  ScopedEnv github(kGithubEnv);
  setenv("VANTLE_CI_ENV", packed.c_str(), 1);
  // Unlike a detected default, a packed value replaces a variable that is already set, so
  // ci-debug-trace is expected below.
  setenv("VANTLE_JOB_NAME", "set on this machine", 1);
  ASSERT_TRUE(InitEnv(store_));

  EXPECT_EQ(EnvOrUnset("VANTLE_CI_TYPE"), "gitlab");
  EXPECT_EQ(EnvOrUnset("VANTLE_JOB_NAME"), "ci-debug-trace");
  EXPECT_EQ(EnvOrUnset("VANTLE_JOB_RUN_UID"), "52666");
  EXPECT_EQ(EnvOrUnset("VANTLE_JOB_RUN_BRANCH"), "master");
  EXPECT_EQ(EnvOrUnset("VANTLE_PROJECT_ID"), "12");
  EXPECT_EQ(EnvOrUnset("VANTLE_TOKEN"), "<unset>");  // never packed

  // project-id is not among the CI defaults: it reaches the store through the unpacked
  // VANTLE_PROJECT_ID, so reading the environment has to be on.
  store_.SetAutomaticEnv(true);
  EXPECT_EQ(StoreText("ci-type"), "gitlab");
  EXPECT_EQ(StoreText("job-url"), "https://gitlab.com/gitlab-examples/ci-debug-trace/pipelines");
  EXPECT_EQ(StoreText("project-id"), "12");
}

TEST_F(InitEnvTest, BadPackedEnvironmentFailsTheStep) {
  // Each case gets one stage further: text that is not base64, then an array where names with
  // values are needed, then a name containing "=", which setenv refuses.
  const struct {
    std::string packed;
    std::string want;
  } cases[] = {
      {"%%%", "illegal base64 data at input byte 0"},
      {"WyJWQU5UTEVfQSJd", "cannot unmarshal array"},
      {"eyJWQU5UTEVfQT1CIjoiMSJ9",
       "setenv \"VANTLE_A=B\": invalid argument"},  // {"VANTLE_A=B":"1"}
  };
  for (const auto& c : cases) {
    ScopedEnv env(Env{{"VANTLE_CI_ENV", c.packed}});
    auto st = InitEnv(store_);
    ASSERT_FALSE(st) << c.packed;
    EXPECT_THAT(st.error().message, ::testing::HasSubstr(c.want)) << c.packed;
  }
}

}  // namespace
}  // namespace vantle::ci
