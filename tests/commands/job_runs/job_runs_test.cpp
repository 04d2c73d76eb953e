/*
 * Runs the job-run command bodies, the test plan writer and the flag declarations against a fake
 * server, and checks the printed text, the order of server calls and the requests sent. A fixture
 * test sets keys in the global store, may replace one of the server's canned replies, and passes a
 * body to Run, which gives it a facade over that server and the fixture's stream. The store, the
 * session output and the environment belong to the whole process, so a change must be undone
 * before the next test. The flag and group tests need no server: they build commands and look at
 * their options.
 */
#include "commands/job_runs/job_runs.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/store.hpp"
#include "sessions/sessions.hpp"
#include "support/fake_facade.hpp"
#include "support/no_file_growth.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "upload_shared/job_run_flags.hpp"

namespace vantle::commands::job_runs {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::FakeFacade;
using testing::FakeServer;
using ::testing::HasSubstr;
using testing::HttpError;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Binary mode keeps the bytes as they are, so comparisons also catch a leftover tail or an extra
// newline. A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// A command body run against the fake server, with the store holding what the test sets and the
// session controller printing into the same stream as the body.
class JobRunCommands : public ::testing::Test {
 protected:
  // A key left by an earlier test would change the outcome: with job-run-id still set, for
  // example, the plan command would ask the server instead of reporting that no job run is active.
  void SetUp() override {
    config::GetStore().Reset();
    config::Globals() = config::GlobalOptions{};
    sessions::SetOutput(&out);
  }
  // The session controller points at `out`, which dies with the fixture, so the pointer has to be
  // dropped here.
  void TearDown() override {
    sessions::SetOutput(nullptr);
    config::GetStore().Reset();
  }

  void Set(std::string_view key, std::string value) {
    config::GetStore().SetExplicit(key, std::move(value));
  }
  // These values identify a job run by its CI context instead of by its own id.
  void SetCIKeys() {
    Set("project-id", "3");
    Set("ci-type", "github");
    Set("job-uid", "build");
    Set("job-run-uid", "42");
  }

  // Each call wraps the same server in a new facade, so replies and recorded calls carry over
  // between two runs in one test. The lambda owns a share of the facade and returns that one
  // object on each request.
  Status Run(Status (*body)(command::CmdConfig&)) {
    auto facade = std::make_shared<FakeFacade>(server);
    command::CmdConfig cfg{
        {}, out, concurrency::Context::Background(), [facade] { return facade; }};
    return body(cfg);
  }

  std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
  std::ostringstream out;
  // The commands set VANTLE_TESTPLAN_PATH; every variable a test changes is put back.
  testing::ScopedEnv env_{"VANTLE_TESTPLAN_PATH", nullptr};
  testing::TempDir dir{"vantle-jobrun-"};
};

// The same lines are expected whether the run was found or just started.
const std::string kEnvLines =
    "VANTLE_LAUNCH_ID=7\nVANTLE_LAUNCH_URL=http://quarnel.test/launch/7\n"
    "VANTLE_JOB_RUN_ID=9\nVANTLE_JOB_RUN_URL=http://quarnel.test/jobrun/9\n";

// The start command prints lines such as "User ci-bot" while it starts a run. Here the same kind
// of start must leave nothing but the four assignments in `out`.
TEST_F(JobRunCommands, EnvStartsAnUnknownJobRunAndPrintsOnlyTheAssignments) {
  SetCIKeys();
  server->lookup = HttpError(404);
  ASSERT_TRUE(Run(RunJobRunEnv));
  EXPECT_EQ(out.str(), kEnvLines);
  EXPECT_THAT(server->calls, ElementsAre("lookup", "account", "project", "job", "start"));

  // The controller's own stream is back once the command is done.
  sessions::Out() << "after";
  EXPECT_EQ(out.str(), kEnvLines + "after");
}

TEST_F(JobRunCommands, EnvUsesAKnownJobRunWithoutStartingOne) {
  SetCIKeys();
  ASSERT_TRUE(Run(RunJobRunEnv));
  EXPECT_EQ(out.str(), kEnvLines);
  EXPECT_THAT(server->calls, ElementsAre("lookup"));
}

// A 404 says the run is unknown, but a 500 says nothing about whether it exists. Starting one then
// could duplicate a run, so the server's error is returned unchanged.
TEST_F(JobRunCommands, EnvFailsOnOtherLookupErrorsAndStartsNothing) {
  SetCIKeys();
  server->lookup = HttpError(500, "GET /api/rs/upload/jobrun: 500 boom");
  auto result = Run(RunJobRunEnv);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "GET /api/rs/upload/jobrun: 500 boom");
  EXPECT_THAT(out.str(), IsEmpty());
  EXPECT_THAT(server->starts, IsEmpty());
}

// The output stays empty on failure, so a caller cannot pick up half a set of assignments.
TEST_F(JobRunCommands, EnvReportsAFailedStartAfter404) {
  SetCIKeys();
  server->lookup = HttpError(404);
  server->start = HttpError(400, "POST /api/rs/upload/start: 400 bad");
  auto result = Run(RunJobRunEnv);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "POST /api/rs/upload/start: 400 bad");
  EXPECT_THAT(out.str(), IsEmpty());
}

TEST_F(JobRunCommands, StartPrintsTheNewJobRun) {
  SetCIKeys();
  ASSERT_TRUE(Run(RunJobRunStart));
  EXPECT_THAT(out.str(), HasSubstr("User ci-bot\n"));
  EXPECT_THAT(out.str(), ::testing::EndsWith("Job run [9] started successfully\n"));
  ASSERT_EQ(server->starts.size(), 1u);
  EXPECT_EQ(server->starts[0].Job.UID, "build");
}

TEST_F(JobRunCommands, StopStopsTheCurrentJobRunWithPassed) {
  SetCIKeys();
  ASSERT_TRUE(Run(RunJobRunStop));
  EXPECT_EQ(out.str(), "Job Run [9] stopped\nReport link: http://quarnel.test/jobrun/9\n");
  ASSERT_EQ(server->stops.size(), 1u);
  EXPECT_EQ(server->stops[0].Status, "passed");

  // Without this the second comparison would still see the text of the first run.
  out.str("");
  server->lookup = HttpError(404);
  ASSERT_FALSE(Run(RunJobRunStop));
  EXPECT_EQ(out.str(),
            "Cannot find current job run by project id [3], job uid [build], job run uid [42]\n");
  // The server's records build up over the test, so a count still at 1 shows that the second run
  // sent no stop request.
  EXPECT_EQ(server->stops.size(), 1u);
}

// Neither case is an error. With no id, no request is sent; with id 21 the server is asked and its
// default plan has no tests.
TEST_F(JobRunCommands, PlanWithoutAJobRunOrWithoutTestsSucceedsWithAMessage) {
  ASSERT_TRUE(Run(RunJobRunPlan));
  EXPECT_EQ(out.str(), "No information about active job run...\n");
  EXPECT_THAT(server->plan_requests, IsEmpty());

  out.str("");
  Set("job-run-id", "21");
  ASSERT_TRUE(Run(RunJobRunPlan));
  EXPECT_EQ(out.str(), "There is not test cases in plan...\n");
  EXPECT_THAT(server->plan_requests, ElementsAre(21));
}

TEST_F(JobRunCommands, PlanListsOrWritesTheTests) {
  setenv("VANTLE_JOB_RUN_ID", "20", 1);
  // With this on, the store finds job-run-id in VANTLE_JOB_RUN_ID, which is how 20 reaches the
  // plan request without a call to Set.
  config::GetStore().SetAutomaticEnv(true);
  server->plan = api::List<api::TestCaseInfo>{{5, "shop.CartTest"}, {9, "shop.PayTest"}};
  auto result = Run(RunJobRunPlan);
  // Comes before the first assertion that can leave the test, because env_ does not restore this
  // variable.
  unsetenv("VANTLE_JOB_RUN_ID");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_THAT(server->plan_requests, ElementsAre(20));
  // The regex must match the whole output, so the leading group takes up whatever is printed
  // before the rows.
  EXPECT_THAT(out.str(), MatchesRegex("(.|\n)*5 +shop\\.CartTest\n9 +shop\\.PayTest\n?"));

  out.str("");
  const fs::path file = dir / "plan.json";
  Set("job-run-id", "20");
  Set("output-file", file.string());
  ASSERT_TRUE(Run(RunJobRunPlan));
  EXPECT_EQ(ReadFile(file), R"({"version":"1.0","tests":[{"id":5,"selector":"shop.CartTest"},)"
                            R"({"id":9,"selector":"shop.PayTest"}]})");
  // The 2 is the number of tests saved; the job run is 20.
  EXPECT_EQ(out.str(), "Save test plan for [2] to file [" + file.string() + "]\n");
  ASSERT_NE(std::getenv("VANTLE_TESTPLAN_PATH"), nullptr);
  EXPECT_EQ(std::string(std::getenv("VANTLE_TESTPLAN_PATH")), file.string());

  server->plan = HttpError(404);
  auto failed = Run(RunJobRunPlan);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().status, 404);
}

TEST_F(JobRunCommands, SaveTestPlanReplacesTheFileButNeverMakesItsDirectory) {
  const fs::path file = dir / "plan.json";
  // The old content is longer than the new JSON, so a write that did not truncate would leave a
  // tail of x's.
  std::ofstream(file) << std::string(300, 'x');
  ASSERT_TRUE(SaveTestPlan(out, file.string(), {{1, "a<b"}}));
  EXPECT_EQ(ReadFile(file), R"({"version":"1.0","tests":[{"id":1,"selector":"a\u003cb"}]})");

  const fs::path fresh = dir / "fresh.json";
  // The mode of a new file depends on the process's umask, so it is fixed: 0666 without the bits
  // of 022 is 0644.
  mode_t old_mask = ::umask(022);
  ASSERT_TRUE(SaveTestPlan(out, fresh.string(), {{1, "a"}}));
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Cleared so that the null checks below show that a failed save does not set it.
  unsetenv("VANTLE_TESTPLAN_PATH");
  const fs::path missing = dir / "missing" / "plan.json";
  auto failed = SaveTestPlan(out, missing.string(), {{1, "a"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "open " + missing.string() + ": no such file or directory");
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_EQ(std::getenv("VANTLE_TESTPLAN_PATH"), nullptr);

  Status full;
  {
    // The file already exists and can be opened, but it cannot grow, so the failure comes from the
    // write and the message has another prefix than a failed open. The limit ends with this block,
    // before the assertions.
    vantle::testing::NoFileGrowth full_disk;
    full = SaveTestPlan(out, fresh.string(), {{1, "a"}});
  }
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message,
            "unable to write job run plan: write " + fresh.string() + ": file too large");
  EXPECT_EQ(std::getenv("VANTLE_TESTPLAN_PATH"), nullptr);
}

TEST(JobRunFlags, FullSetDeclaresEveryContextKeyWithARandomLaunchName) {
  cli::Command first("upload"), second("watch");
  upload_shared::AddJobRunFullFlags(first);
  upload_shared::AddJobRunFullFlags(second);

  std::vector<std::string> names;
  for (const cli::Option* opt : first.LocalOptions()) {
    if (opt->Name() == "help") continue;  // every command has it
    names.push_back(opt->Name());
    EXPECT_THAT(opt->Shorthand(), IsEmpty()) << opt->Name();
  }
  EXPECT_THAT(names, ElementsAre("project-id", "launch-id", "launch-name", "launch-tags", "ci-type",
                                 "job-id", "job-url", "job-uid", "job-name", "job-parameters",
                                 "job-run-id", "job-run-uid", "job-run-name", "job-run-url",
                                 "job-run-branch", "job-run-child"));

  // A name chosen once per process would fail here. Eight letters out of 52 give about 5.3e13
  // names, so a chance match is not a practical concern.
  const std::string a = first.FindOption("launch-name")->TextValue();
  const std::string b = second.FindOption("launch-name")->TextValue();
  EXPECT_THAT(a, MatchesRegex("Launch-[a-zA-Z]{8}"));
  EXPECT_THAT(b, MatchesRegex("Launch-[a-zA-Z]{8}"));
  EXPECT_NE(a, b);

  cli::Command ids("stop");
  AddJobRunIDsFlags(ids);
  names.clear();
  for (const cli::Option* opt : ids.LocalOptions()) {
    if (opt->Name() != "help") names.push_back(opt->Name());
  }
  EXPECT_THAT(names, ElementsAre("project-id", "job-run-id", "job-uid", "job-run-uid"));
}

TEST(JobRunGroup, DeclaresItsSubcommands) {
  cli::CommandPtr group = Init();
  EXPECT_EQ(group->Name(), "job-run");
  std::vector<std::string> names;
  for (const auto& child : group->Commands()) names.push_back(child->Name());
  EXPECT_THAT(names, ElementsAre("start", "env", "stop", "plan"));
  // "ls" is a second name for plan: the lookup must return the same command, whose own name stays
  // "plan".
  cli::Command* plan = group->FindChild("ls");
  ASSERT_NE(plan, nullptr);
  EXPECT_EQ(plan->Name(), "plan");
  for (const char* option : {"format", "no-header", "job-run-id", "output-file"}) {
    EXPECT_NE(plan->FindOption(option), nullptr) << option;
  }
  // The env command takes the flags that identify a run, but not the full set with launch-name.
  EXPECT_NE(group->FindChild("env")->FindOption("job-uid"), nullptr);
  EXPECT_EQ(group->FindChild("env")->FindOption("launch-name"), nullptr);
}

}  // namespace
}  // namespace vantle::commands::job_runs
