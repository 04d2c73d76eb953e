#include "sessions/sessions.hpp"

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/store.hpp"
#include "sessions/internal.hpp"
#include "support/fake_facade.hpp"
#include "support/scoped_env.hpp"

extern char** environ;

namespace vantle::sessions {
namespace {

using ::testing::ElementsAre;
using testing::FakeFacade;
using testing::FakeServer;
using ::testing::HasSubstr;
using testing::HttpError;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// The global options are reset both before and after each test, so a token set in one test cannot
// mask or filter anything in the next.
class UploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::Globals() = config::GlobalOptions{};
    SetOutput(&out);
  }
  void TearDown() override {
    // The printer holds a pointer to the fixture's stream, so it must be detached before the
    // fixture is destroyed.
    SetOutput(nullptr);
    config::Globals() = config::GlobalOptions{};
  }

  Context CIContext() {
    Context ctx;
    // Matches the project id in the fake server's default replies; a test that needs another
    // identity changes its own copy.
    ctx.ProjectID = 3;
    ctx.CIType = "github";
    ctx.JobUID = "build";
    ctx.JobName = "Build";
    ctx.JobURL = "u";
    ctx.JobRunUID = "42";
    ctx.JobRunName = "#42";
    ctx.LaunchName = "Build #42";
    return ctx;
  }

  // Wraps whatever server points to at this moment. A test that replaces server must call this
  // again, since facades made earlier keep the old one.
  std::shared_ptr<api::ServiceV1> Facade() { return std::make_shared<FakeFacade>(server); }

  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    // The newline that ends the last line adds no empty entry, so back() is the last line printed.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The process environment emptied for one test and restored afterwards, so the session
  // variables are exactly what the test sets.
  testing::ScopedEnv env{testing::Env{}, testing::KeepPath::No};
  // Replies can be changed up to the call that uses them, because the facades share this object
  // instead of copying it.
  std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
  std::ostringstream out;
};

TEST_F(UploaderTest, CIFlowStartsJobRunOpensSessionAndStopsWithPassed) {
  setenv("HOSTNAME", "agent-1", 1);
  // The server knows a BROWSER parameter, but the environment has no such variable. The run's own
  // parameters therefore hold the branch alone, as the "Job Run params" line shows.
  server->job = api::Job{2, 3, "build", "u", "Build", "github", {{1, "BROWSER", "chrome"}}};
  Context ctx = CIContext();
  ctx.JobRunBranch = "main";

  auto uploader = NewUploader(ctx, Facade());
  auto session = uploader->GetSession();
  ASSERT_TRUE(session) << session.error().message;
  // The session is used and closed in the order a real run follows; closing is what stops the job
  // run.
  ASSERT_TRUE((*session)->UploadFiles({"/r/a-result.json", "/r/b.png"}));
  ASSERT_TRUE((*session)->Close());

  // The report link is printed twice, once when the session starts and again after the stop, so it
  // also stands at the end of a long log.
  EXPECT_THAT(Lines(),
              ElementsAre("User ci-bot", "Project id [3] name [web] private",
                          "Job uid [build], name [Build], url [u]", "Job Run uid [42], name [#42]",
                          "Job Run params [Branch=main]", "Launch [7] name [Build #7]",
                          "Session variables [HOSTNAME]", "Session [55] started",
                          "Report link: http://quarnel.test/jobrun/9", "Session [55] finished",
                          "Job Run [9] stopped", "Report link: http://quarnel.test/jobrun/9"));
  // The launch is fetched after the start because its id, 7, is known only from the start reply.
  // The session comes last of the preparations, so a failure in any earlier step opens none.
  EXPECT_THAT(server->calls, ElementsAre("account", "project", "job", "start", "launch",
                                         "job-run-session", "upload", "stop"));

  ASSERT_EQ(server->starts.size(), 1u);
  const api::ExternalRunStartRequest& start = server->starts[0];
  EXPECT_EQ(start.ProjectID, 3);
  EXPECT_EQ(start.Ci.Type, "github");
  EXPECT_EQ(start.Job.UID, "build");
  EXPECT_EQ(start.JobRun.UID, "42");
  EXPECT_EQ(start.Launch.Name, "Build #42");
  EXPECT_FALSE(start.Launch.AutoClose);
  EXPECT_EQ(server->launch_gets, std::vector<std::int64_t>{7});

  ASSERT_EQ(server->job_run_sessions.size(), 1u);
  const api::JobRunSessionRequest& session_request = server->job_run_sessions[0];
  EXPECT_EQ(session_request.ProjectID, 3);
  EXPECT_EQ(session_request.JobUID, "build");
  EXPECT_EQ(session_request.JobRunUID, "42");
  // This is the id the server gave in its start reply, unlike the uid 42, which comes from the CI.
  EXPECT_EQ(session_request.JobRunID, 9);
  ASSERT_EQ(session_request.Environment.size(), 1u);
  EXPECT_EQ(session_request.Environment[0].Key, "HOSTNAME");
  EXPECT_EQ(session_request.Environment[0].Value, "agent-1");

  ASSERT_EQ(server->uploads.size(), 1u);
  EXPECT_EQ(server->uploads[0].first, 55);
  EXPECT_THAT(server->uploads[0].second, ElementsAre("/r/a-result.json", "/r/b.png"));

  ASSERT_EQ(server->stops.size(), 1u);
  EXPECT_EQ(server->stops[0].ProjectID, 3);
  EXPECT_EQ(server->stops[0].JobUID, "build");
  EXPECT_EQ(server->stops[0].JobRunUID, "42");
  // The status is not worked out from test results: this close sends "passed" although the session
  // only uploaded two files.
  EXPECT_EQ(server->stops[0].Status, "passed");
}

TEST_F(UploaderTest, UnknownJobIsReportedAndTheRunStillStarts) {
  // A missing job does not end the run. It costs one printed line, and the uid from the context is
  // sent with the start request so that the run can still be tied to it.
  server->job = HttpError(404);
  setenv("BROWSER", "firefox", 1);
  Context ctx = CIContext();
  ctx.JobUID = "nobody knows";
  ctx.JobRunBranch = "dev";
  ctx.JobParameters = {"BROWSER"};

  // CreateJobRun stops short of a session: it returns the started run with the ids from the start
  // reply.
  auto run = NewCIUploader(ctx, Facade())->CreateJobRun();
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ((*run)->JobRunID, 9);
  EXPECT_EQ((*run)->LaunchID, 7);
  EXPECT_EQ((*run)->JobUID, "nobody knows");
  EXPECT_THAT(Lines(), ::testing::Contains("Cannot find job by uid [nobody knows]"));
  ASSERT_EQ(server->starts.size(), 1u);
  std::vector<std::string> job_params;
  for (const auto& p : server->starts[0].Job.Parameters)
    job_params.push_back(p.Name + "=" + p.DefaultValue);
  // Without parameters from the server the job's list comes from the branch and from the variables
  // named in JobParameters. The order is not part of the promise, so the comparison ignores it.
  EXPECT_THAT(job_params, UnorderedElementsAre("Branch=dev", "BROWSER=firefox"));
}

TEST_F(UploaderTest, NewUploaderChoosesByCIType) {
  Context manual = CIContext();
  // An empty CI type is enough to choose the manual way, even though all the job fields are still
  // filled in.
  manual.CIType = "";
  EXPECT_NE(dynamic_cast<ManualUploader*>(NewUploader(manual, Facade()).get()), nullptr);

  Context ci;  // no job identities at all: the CI type alone decides
  ci.CIType = "anything";
  EXPECT_NE(dynamic_cast<CIUploader*>(NewUploader(ci, Facade()).get()), nullptr);
}

// Each failing step prints its own line last and hands back the server's error unchanged.
TEST_F(UploaderTest, CIFailuresPrintTheirLineAndReturnTheServerError) {
  struct Case {
    const char* name;
    // Puts the error in the reply of the step under test and leaves the others successful, so the
    // flow gets exactly that far.
    void (*arm)(FakeServer&, Error);
    std::string last_line;
  };
  const Case cases[] = {
      {"account", [](FakeServer& s, Error e) { s.account = tl::unexpected(e); },
       "Can not fetch information about account"},
      {"project", [](FakeServer& s, Error e) { s.project = tl::unexpected(e); },
       "Cannot access to project with id [3]"},
      {"launch", [](FakeServer& s, Error e) { s.launch = tl::unexpected(e); },
       "Cannot get information about launch with id [7]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh server and an empty stream, or the previous case's error and lines
    // would still count.
    server = std::make_shared<FakeServer>();
    out.str("");
    // HttpError returns a wrapped error; value() takes out the plain one, which the case wraps
    // again for the type of its own reply.
    c.arm(*server, HttpError(503, "GET /x: 503 down").value());
    auto session = NewUploader(CIContext(), Facade())->GetSession();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message, "GET /x: 503 down");
    EXPECT_EQ(session.error().status, 503);
    ASSERT_FALSE(Lines().empty());
    EXPECT_EQ(Lines().back(), c.last_line);
    // Each of the three failures comes before the session request, so no session may be left open
    // on the server.
    EXPECT_THAT(server->job_run_sessions, IsEmpty());
  }
}

TEST_F(UploaderTest, FailedStartDumpsTheRequest) {
  server->start = HttpError(400);
  Context ctx = CIContext();
  ctx.JobRunBranch = "main";
  ctx.LaunchTags = {"smoke"};

  auto run = NewCIUploader(ctx, Facade())->CreateJobRun();
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().status, 400);
  // The dump spells out the whole request, nested structures and quoted strings included. The
  // branch appears twice, as a default of the job and as a value of this run, and the tag ends up
  // in the launch.
  EXPECT_EQ(Lines().back(),
            "Cannot start job run with request [api.ExternalRunStartRequest{ProjectID:3, "
            "Ci:api.ExternalCi{Endpoint:\"\", Type:\"github\"}, Job:api.ExternalJob{ID:0, "
            "UID:\"build\", Name:\"Build\", URL:\"u\", "
            "Parameters:[]api.ExternalJobParameter{api.ExternalJobParameter{Name:\"Branch\", "
            "DefaultValue:\"main\", Required:false}}}, JobRun:api.ExternalJobRun{ID:0, "
            "UID:\"42\", Name:\"#42\", URL:\"\", "
            "Parameters:[]api.ExternalJobRunParameter{api.ExternalJobRunParameter{Name:\"Branch\", "
            "Value:\"main\"}}}, Launch:api.ExternalLaunch{ID:0, Name:\"Build #42\", "
            "Tags:[]string{\"smoke\"}, AutoClose:false}}]");
}

TEST_F(UploaderTest, FailedSessionDumpMasksEveryVariableValue) {
  setenv("DB_PASSWORD", "hunter2", 1);
  // Neither the name nor the value looks secret, yet the dump must mask it too: here every value
  // is hidden, not just those with a telling name. The quotes inside would also show if the value
  // were printed.
  setenv("QUOTE", "say \"hi\"", 1);
  server->session = HttpError(500);

  auto session = NewUploader(CIContext(), Facade())->GetSession();
  ASSERT_FALSE(session);
  EXPECT_EQ(Lines().back(),
            "Cannot create session with request [api.JobRunSessionRequest{ProjectID:3, "
            "JobUID:\"build\", JobRunUID:\"42\", JobRunID:9, "
            "Environment:[]api.TestSessionVariable{api.TestSessionVariable{Key:\"DB_PASSWORD\", "
            "Value:\"***\"}, api.TestSessionVariable{Key:\"QUOTE\", Value:\"***\"}}}]");
  EXPECT_THAT(out.str(), Not(HasSubstr("hunter2")));
  // The job run stays started on the server: nothing is undone.
  EXPECT_THAT(server->stops, IsEmpty());

  out.str("");
  server->session = HttpError(500);
  // The manual request has ProjectID 0 although the context says 3: the launch id alone places the
  // session.
  auto manual = NewManualUploader(Context{.ProjectID = 3, .LaunchID = 7}, Facade())->GetSession();
  ASSERT_FALSE(manual);
  EXPECT_EQ(Lines().back(),
            "Cannot create session with request [api.ManualSessionRequest{ProjectID:0, "
            "LaunchID:7, "
            "Environment:[]api.TestSessionVariable{api.TestSessionVariable{Key:\"DB_PASSWORD\", "
            "Value:\"***\"}, api.TestSessionVariable{Key:\"QUOTE\", Value:\"***\"}}}]");
  EXPECT_THAT(out.str(), Not(HasSubstr("hunter2")));
}

TEST_F(UploaderTest, ClosedLaunchIsRefusedOnTheCIPathOnly) {
  // The reply stays a success; only the launch inside it is marked closed, so the refusal comes
  // from the client and not from a server error.
  server->launch->Closed = true;

  auto ci = NewUploader(CIContext(), Facade())->GetSession();
  ASSERT_FALSE(ci);
  EXPECT_EQ(ci.error().message, "launch is closed");
  std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 2u);
  // The launch is printed before it is refused, so the user can see which one was closed.
  EXPECT_EQ(lines[lines.size() - 2], "Launch [7] name [Build #7]");
  EXPECT_EQ(lines.back(), "Cannot upload results to a closed launch");
  EXPECT_THAT(server->job_run_sessions, IsEmpty());

  Context manual_ctx = CIContext();
  manual_ctx.CIType = "";
  manual_ctx.LaunchID = 7;
  // The same closed launch is accepted here, and one manual session request goes out.
  auto manual = NewUploader(manual_ctx, Facade())->GetSession();
  ASSERT_TRUE(manual) << manual.error().message;
  EXPECT_EQ(server->manual_sessions.size(), 1u);
}

TEST_F(UploaderTest, ManualSessionInAnExistingLaunch) {
  Context ctx;
  ctx.ProjectID = 3;
  ctx.LaunchID = 7;

  auto session = NewUploader(ctx, Facade())->GetSession();
  ASSERT_TRUE(session) << session.error().message;
  ASSERT_TRUE((*session)->UploadFiles({"x-result.json"}));
  // A manual session has no job run to stop, so closing it makes no server call: the list below
  // ends with "upload", and all that closing adds is the final report line.
  ASSERT_TRUE((*session)->Close());

  EXPECT_THAT(Lines(),
              ElementsAre("Project [3] with name [web]", "Looking for existing launch with id [7]",
                          "Launch [7] with name [Build #7]", "Session [55] started",
                          "Report link: http://quarnel.test/launch/7",
                          "You can find report here: http://quarnel.test/launch/7"));
  EXPECT_THAT(server->calls, ElementsAre("project", "launch", "manual-session", "upload"));
  ASSERT_EQ(server->manual_sessions.size(), 1u);
  EXPECT_EQ(server->manual_sessions[0].LaunchID, 7);
  EXPECT_EQ(server->manual_sessions[0].ProjectID, 0);
  // With an empty environment the list is null, not merely without entries.
  EXPECT_TRUE(server->manual_sessions[0].Environment.IsNull());
  EXPECT_EQ(server->uploads[0].first, 55);
}

TEST_F(UploaderTest, ManualSessionInANewLaunch) {
  Context ctx;
  ctx.ProjectID = 3;
  // No launch id is given, so a launch is created under this name instead of being looked up.
  ctx.LaunchName = "Launch-new";
  ctx.LaunchTags = {"a", "b"};

  auto session = NewUploader(ctx, Facade())->GetSession();
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_THAT(Lines(), ElementsAre("Project [3] with name [web]",
                                   "Creating new launch with name [Launch-new]",
                                   "Launch [8] with name [Launch-new]", "Session [55] started",
                                   "Report link: http://quarnel.test/launch/8"));
  ASSERT_EQ(server->launch_creates.size(), 1u);
  EXPECT_EQ(server->launch_creates[0].ProjectID, 3);
  EXPECT_EQ(server->launch_creates[0].Name, "Launch-new");
  EXPECT_THAT(server->launch_creates[0].Tags, ElementsAre("a", "b"));
  EXPECT_FALSE(server->launch_creates[0].AutoClose);
  // The session has to use the id of the launch just created, 8, and not the 7 of the other launch
  // reply.
  EXPECT_EQ(server->manual_sessions[0].LaunchID, 8);

  out.str("");
  server->created_launch = HttpError(400);
  ASSERT_FALSE(NewUploader(ctx, Facade())->GetSession());
  // The failed request is printed in full, with both tags, so the user can see what the server
  // turned down.
  EXPECT_EQ(Lines().back(),
            "Cannot create launch with request [api.LaunchCreateRequest{ProjectID:3, "
            "Name:\"Launch-new\", AutoClose:false, Tags:[]string{\"a\", \"b\"}}]");
}

TEST_F(UploaderTest, ManualFailuresPrintTheirLine) {
  server->launch = HttpError(404);
  // The printed line quotes the id that was asked for, 70.
  Context ctx{.ProjectID = 3, .LaunchID = 70};
  auto missing_launch = NewUploader(ctx, Facade())->GetSession();
  ASSERT_FALSE(missing_launch);
  EXPECT_EQ(missing_launch.error().status, 404);
  EXPECT_EQ(Lines().back(), "Cannot find launch with id [70]");

  out.str("");
  server->project = HttpError(403);
  ASSERT_FALSE(NewUploader(ctx, Facade())->GetSession());
  // The project is checked first. The launch reply is still an error from above, but its line does
  // not appear, so the flow ended at the project.
  EXPECT_THAT(Lines(), ElementsAre("Cannot access to project with id [3]"));
}

TEST_F(UploaderTest, CurrentJobRunAndItsStop) {
  auto ci = NewCIUploader(CIContext(), Facade());
  // These ids differ from the start reply's 7 and 9, so the values below can only have come from
  // the lookup. Nothing is printed when the run is found.
  server->lookup = api::ExternalRunResponse{3, 70, 2, 90};
  auto run = ci->CurrentJobRun();
  ASSERT_TRUE(run);
  EXPECT_EQ((*run)->LaunchID, 70);
  EXPECT_EQ((*run)->JobRunID, 90);
  EXPECT_THAT(out.str(), IsEmpty());

  server->stop = HttpError(500);
  // A failed stop is both printed and returned, so the caller can still react to it.
  auto stopped = (*run)->Close();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().status, 500);
  EXPECT_THAT(Lines(), ElementsAre("Job Run [90] stopped with error"));
  EXPECT_EQ(server->stops[0].Status, "passed");

  out.str("");
  server->lookup = HttpError(404);
  auto missing = ci->CurrentJobRun();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, 404);
  // All three parts of the key are printed, since a mistake in any one of them leads to the same
  // 404.
  EXPECT_THAT(Lines(), ElementsAre("Cannot find current job run by project id [3], job uid "
                                   "[build], job run uid [42]"));
}

TEST_F(UploaderTest, EnvStringHasFourLinesWithoutFinalNewline) {
  CIJobRun run;
  run.LaunchID = 7;
  run.JobRunID = 9;
  // The run builds its links through this facade, so it must be set before GetEnvString is called.
  run.Vantle = Facade();
  EXPECT_EQ(run.GetEnvString(),
            "VANTLE_LAUNCH_ID=7\nVANTLE_LAUNCH_URL=http://quarnel.test/launch/7\n"
            "VANTLE_JOB_RUN_ID=9\nVANTLE_JOB_RUN_URL=http://quarnel.test/jobrun/9");

  // An endpoint the shell would act on stays one harmless value when the output is evaluated.
  server->base_url = "http://h/$(touch x)&y='z'";
  // The plain address above stays unquoted. Once a value has characters that mean something to a
  // shell, it is put in single quotes, where nothing is expanded, and each single quote inside is
  // written as '\'': y='z' becomes y='\''z'\''. The variable name and the equals sign stay outside
  // the quotes.
  EXPECT_EQ(run.GetEnvString(),
            "VANTLE_LAUNCH_ID=7\nVANTLE_LAUNCH_URL='http://h/$(touch x)&y='\\''z'\\''/launch/7'\n"
            "VANTLE_JOB_RUN_ID=9\nVANTLE_JOB_RUN_URL='http://h/$(touch x)&y='\\''z'\\''/jobrun/9'");
}

TEST_F(UploaderTest, EnvStringQuotesOnlyValuesAShellWouldChange) {
  CIJobRun run;
  run.LaunchID = 7;
  run.JobRunID = 9;
  run.Vantle = Facade();
  struct Case {
    std::string base_url;
    std::string launch_value;  // as printed after VANTLE_LAUNCH_URL=
  };
  const Case cases[] = {
      // Bare: read as they are by a shell, $GITHUB_ENV, docker --env-file and dotenv alike.
      {"http://h/~user", "http://h/~user/launch/7"},
      {"http://[::1]:8080", "http://[::1]:8080/launch/7"},
      {"http://h/a,b+c%20@*#!", "http://h/a,b+c%20@*#!/launch/7"},
      // Quoted: each of these characters changes what a shell assigns, or runs something.
      {"http://h/a b", "'http://h/a b/launch/7'"},
      {"http://h/a\tb", "'http://h/a\tb/launch/7'"},
      {"http://h/a\nb", "'http://h/a\nb/launch/7'"},
      {"http://h/a\rb", "'http://h/a\rb/launch/7'"},
      {"http://h/\"a\"", "'http://h/\"a\"/launch/7'"},
      {"http://h/'a'", "'http://h/'\\''a'\\''/launch/7'"},
      {"http://h/$HOME", "'http://h/$HOME/launch/7'"},
      {"http://h/`id`", "'http://h/`id`/launch/7'"},
      {"http://h/a\\b", "'http://h/a\\b/launch/7'"},
      {"http://h/a;b", "'http://h/a;b/launch/7'"},
      {"https://h/a?b=c&d", "'https://h/a?b=c&d/launch/7'"},
      {"http://h/a|b", "'http://h/a|b/launch/7'"},
      {"http://h/<a>", "'http://h/<a>/launch/7'"},
      {"http://h/(a)", "'http://h/(a)/launch/7'"},
      {"http://h/{a}", "'http://h/{a}/launch/7'"},
      // A tilde is expanded at the start and after ':' or '=' only.
      {"~h", "'~h/launch/7'"},
      {"http://h/a:~b", "'http://h/a:~b/launch/7'"},
      {"http://h/?a=~b", "'http://h/?a=~b/launch/7'"},
  };
  for (const auto& c : cases) {
    server->base_url = c.base_url;
    const std::string lines = run.GetEnvString();
    EXPECT_THAT(lines, HasSubstr("\nVANTLE_LAUNCH_URL=" + c.launch_value + "\n")) << c.base_url;
  }
}

TEST_F(UploaderTest, UploadErrorsReachTheCaller) {
  server->upload = Fail("failed sending upload request: sess: 55, err: boom");
  auto session = NewUploader(Context{.ProjectID = 3, .LaunchID = 7}, Facade())->GetSession();
  ASSERT_TRUE(session);
  // The message arrives word for word, without another prefix around it.
  auto uploaded = (*session)->UploadFiles({"a"});
  ASSERT_FALSE(uploaded);
  EXPECT_EQ(uploaded.error().message, "failed sending upload request: sess: 55, err: boom");
}

TEST_F(UploaderTest, EnvVarsKeepsShortEntriesAndNeverTheToken) {
  setenv("KEEP", "1", 1);
  setenv("EMPTY", "", 1);
  setenv("LONG_255", std::string(255, 'v').c_str(), 1);
  setenv("LONG_256", std::string(256, 'v').c_str(), 1);
  setenv((std::string(255, 'N')).c_str(), "name of 255", 1);
  setenv((std::string(256, 'N')).c_str(), "name of 256", 1);
  setenv("VANTLE_TOKEN", "tok-from-env", 1);
  setenv("OTHER_COPY", "tok-from-flag-123", 1);

  std::map<std::string, std::string> vars = EnvVars("tok-from-flag-123");
  std::vector<std::string> names;
  for (const auto& [name, value] : vars)
    names.push_back(name.size() > 20 ? std::to_string(name.size()) : name);
  EXPECT_THAT(names, UnorderedElementsAre("KEEP", "EMPTY", "LONG_255", "255"));
  EXPECT_EQ(vars["LONG_255"].size(), 255u);
}

// Values that carry the token, or a password inside a URL, would reach the server in clear.
TEST_F(UploaderTest, EnvVarsLeaveOutValuesHoldingTheTokenAndRedactUrlPasswords) {
  struct Case {
    const char* name;
    const char* value;
    std::optional<std::string> sent;  // nothing: left out
  };
  const Case cases[] = {
      {"AUTH_HEADER", "Bearer MY-TOKEN", std::nullopt},
      {"CURL_ARGS", "-H 'X-Token: MY-TOKEN' -s", std::nullopt},
      {"HTTPS_PROXY", "http://proxyuser:proxypass@proxy:3128", "http://proxyuser:***@proxy:3128"},
      {"DATABASE_URL", "postgres://app:dbpass@db/prod", "postgres://app:***@db/prod"},
      {"MIRRORS", "https://a:x@m1/ https://m2/", "https://a:***@m1/ https://m2/"},
      {"USER_ONLY_URL", "ssh://git@host/repo", "ssh://git@host/repo"},
      {"PLAIN", "MY-TOKE", "MY-TOKE"},
  };
  for (const Case& c : cases) setenv(c.name, c.value, 1);

  std::map<std::string, std::string> vars = EnvVars("MY-TOKEN");
  for (const Case& c : cases) {
    auto it = vars.find(c.name);
    if (!c.sent) {
      EXPECT_EQ(it, vars.end()) << c.name;
      continue;
    }
    ASSERT_NE(it, vars.end()) << c.name;
    EXPECT_EQ(it->second, *c.sent) << c.name;
  }
}

TEST_F(UploaderTest, SessionVariablesMaskSecretsAndLeaveOutExcludedNames) {
  setenv("HOSTNAME", "agent-1", 1);
  setenv("GITHUB_TOKEN", "ghp_abc", 1);
  setenv("AWS_SECRET_ACCESS_KEY", "wJalr", 1);
  setenv("db_password", "hunter2", 1);
  setenv("INTERNAL_URL", "http://10.0.0.1", 1);
  setenv("INTERNAL_HOST", "10.0.0.1", 1);
  setenv("BUILD_DIR", "/b", 1);

  // Both ways of opening a session must filter alike, so each runs against its own server with the
  // same environment.
  for (bool ci : {true, false}) {
    server = std::make_shared<FakeServer>();
    Context ctx = ci ? CIContext() : Context{.ProjectID = 3, .LaunchID = 7};
    // The first expression removes the two INTERNAL_ variables, the second removes BUILD_DIR. An
    // excluded variable vanishes with its name, while a secret one keeps its name and sends "***".
    ctx.SessionVarsExclude = {"^INTERNAL_", "DIR$"};
    auto session = NewUploader(ctx, Facade())->GetSession();
    ASSERT_TRUE(session) << session.error().message;
    const api::List<api::TestSessionVariable>& sent =
        ci ? server->job_run_sessions.at(0).Environment : server->manual_sessions.at(0).Environment;
    std::map<std::string, std::string> got;
    for (const auto& v : sent) got[v.Key] = v.Value;
    EXPECT_EQ(got, (std::map<std::string, std::string>{{"AWS_SECRET_ACCESS_KEY", "***"},
                                                       {"GITHUB_TOKEN", "***"},
                                                       {"HOSTNAME", "agent-1"},
                                                       {"db_password", "***"}}))
        << (ci ? "CI" : "manual");
  }
  // The printed names follow byte order, so the lower-case db_password comes after the upper-case
  // ones. Masked variables are listed, excluded ones are not.
  EXPECT_THAT(Lines(),
              ::testing::Contains("Session variables [AWS_SECRET_ACCESS_KEY,GITHUB_TOKEN,HOSTNAME,"
                                  "db_password]"));
}

TEST_F(UploaderTest, AnInvalidExcludeExpressionIsRefusedBeforeAnyRequest) {
  for (bool ci : {true, false}) {
    server = std::make_shared<FakeServer>();
    Context ctx = ci ? CIContext() : Context{.ProjectID = 3, .LaunchID = 7};
    // The first expression is valid, so the error has to single out the broken one and say what is
    // missing in it.
    ctx.SessionVarsExclude = {"OK_.*", "(unclosed"};
    auto session = NewUploader(ctx, Facade())->GetSession();
    ASSERT_FALSE(session);
    EXPECT_THAT(session.error().message,
                HasSubstr("invalid session-vars-exclude expression \"(unclosed\": missing )"));
    EXPECT_THAT(server->calls, IsEmpty()) << (ci ? "CI" : "manual");
  }
}

// The store decides the path: `ci-type` starts a job run, else a launch is created or found. An
// invalid exclude expression fails before the server is asked anything.
TEST_F(UploaderTest, SessionFromTheStoreFollowsItsSettings) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> settings;
    // An empty list means that the server must not have been asked anything.
    std::vector<std::string> want_calls;
    // Text that the error must contain; when it is empty, both the check and the session have to
    // succeed.
    std::string want_error;
  };
  const std::vector<Case> cases = {
      {"ci",
       {{"project-id", "3"}, {"ci-type", "github"}, {"job-uid", "build"}, {"job-run-uid", "42"}},
       {"account", "project", "job", "start", "launch", "job-run-session"},
       ""},
      {"new launch",
       {{"project-id", "3"}, {"launch-name", "Nightly"}},
       {"project", "launch-create", "manual-session"},
       ""},
      {"existing launch",
       {{"project-id", "3"}, {"launch-id", "7"}},
       {"project", "launch", "manual-session"},
       ""},
      {"bad exclude", {{"ci-type", "github"}, {"session-vars-exclude", "("}}, {}, "("},
      {"bad number", {{"project-id", "three"}}, {}, "project-id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server = std::make_shared<FakeServer>();
    config::Store store;
    // The values are strings, as a user would give them, so numbers such as the project id are
    // parsed on the way to the session.
    for (const auto& [key, value] : c.settings) store.SetExplicit(key, value);

    // The check can be made on its own before a session is wanted. It rejects the bad project id
    // too, not only a bad expression, and must give the same message as the session would.
    auto checked = CheckSessionVarsExclude(store);
    auto session = PrepareUploaderSession(store, Facade());
    EXPECT_EQ(server->calls, c.want_calls);
    if (c.want_error.empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
      EXPECT_TRUE(session) << session.error().message;
      continue;
    }
    ASSERT_FALSE(session);
    EXPECT_THAT(session.error().message, HasSubstr(c.want_error));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, session.error().message);
  }
}

// The token a session keeps out of its variables is the one of the settings it was opened from.
TEST_F(UploaderTest, SessionsFromTheStoreLeaveOutVariablesHoldingItsToken) {
  setenv("AUTH_HEADER", "Bearer tok-in-store", 1);
  setenv("KEPT", "1", 1);
  const std::vector<std::pair<std::string, std::string>> paths = {{"ci-type", "github"},
                                                                  {"launch-id", "7"}};
  for (const auto& [key, value] : paths) {
    SCOPED_TRACE(key);
    server = std::make_shared<FakeServer>();
    config::Store store;
    for (const auto& [k, v] : std::map<std::string, std::string>{
             {"project-id", "3"}, {"job-uid", "build"}, {"job-run-uid", "42"}, {key, value}}) {
      store.SetExplicit(k, v);
    }
    store.SetExplicit("token", "tok-in-store");
    ASSERT_TRUE(PrepareUploaderSession(store, Facade()));
    const auto& sent = key == "ci-type" ? server->job_run_sessions.at(0).Environment
                                        : server->manual_sessions.at(0).Environment;
    std::vector<std::string> names;
    for (const auto& variable : sent) names.push_back(variable.Key);
    EXPECT_THAT(names, ElementsAre("KEPT"));
  }
}

TEST_F(UploaderTest, NoSessionVariablesPrintsEmpty) {
  auto session = NewCIUploader(CIContext(), Facade())->GetSession();
  ASSERT_TRUE(session);
  EXPECT_THAT(Lines(), ::testing::Contains("Session variables [empty]"));
  // Print and request treat the empty case differently: the line says "empty", while the request
  // carries a null list.
  EXPECT_TRUE(server->job_run_sessions[0].Environment.IsNull());
}

TEST_F(UploaderTest, PrintedLinesNeverCarryTheToken) {
  Context ctx = CIContext();
  ctx.Token = "vt-secret-token";
  ctx.JobName = "job vt-secret-token";
  server->account = api::Account{1, "vt-secret-token"};
  ASSERT_TRUE(NewCIUploader(ctx, Facade())->CreateJobRun());
  EXPECT_THAT(out.str(), Not(HasSubstr("vt-secret-token")));
  EXPECT_THAT(Lines(), ::testing::Contains("User ***"));
}

TEST_F(UploaderTest, SilencedOutputDropsLinesAndRestoresTheStream) {
  {
    SilencedOutput silenced;
    Print("", "hidden\n");
  }
  Print("", "shown\n");
  EXPECT_EQ(out.str(), "shown\n");
}

// One row of the parameter table: what the context, the environment and the server provide, and
// the two lists expected from them. The lists are kept apart because a job stores defaults while a
// run stores the values it actually used.
struct ParamsCase {
  const char* name;
  std::string branch;
  std::vector<std::string> job_parameters;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<api::JobParameter> server_params;
  std::vector<std::string> want_job;      // name=default
  std::vector<std::string> want_job_run;  // name=value
};

// Building on UploaderTest gives each row an emptied environment, so a variable set for one row is
// gone in the next.
class ExternalParametersTest : public UploaderTest,
                               public ::testing::WithParamInterface<ParamsCase> {};

TEST_P(ExternalParametersTest, BuildsBothLists) {
  const ParamsCase& c = GetParam();
  for (const auto& [name, value] : c.env) setenv(name.c_str(), value.c_str(), 1);
  Context ctx;
  ctx.JobRunBranch = c.branch;
  ctx.JobParameters = c.job_parameters;

  // One call builds both lists, so a rule that holds for just one of them shows as a difference
  // between the two.
  ExternalParams params = ExternalParameters(ctx, api::List<api::JobParameter>(c.server_params));
  std::vector<std::string> job, job_run;
  for (const auto& p : params.Job) {
    job.push_back(p.Name + "=" + p.DefaultValue);
    // Parameters sent by the client are never marked as required.
    EXPECT_FALSE(p.Required);
  }
  for (const auto& p : params.JobRun) job_run.push_back(p.Name + "=" + p.Value);
  EXPECT_THAT(job, ::testing::UnorderedElementsAreArray(c.want_job));
  EXPECT_THAT(job_run, ::testing::UnorderedElementsAreArray(c.want_job_run));
  // A list with no entries must be null, not empty.
  EXPECT_EQ(params.Job.IsNull(), c.want_job.empty());
  EXPECT_EQ(params.JobRun.IsNull(), c.want_job_run.empty());
}

// A branch enters both lists, but a server default for "Branch" takes its place in the job's list:
// dev for the job, main for the run. Variables that are missing, empty or 256 characters long give
// no parameter. A server parameter keeps its default for the job and enters the run's list only if
// the environment has a value, so BROWSER is sent as firefox and DEVICE is left out. The token's
// value is not used even if the server lists that name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExternalParametersTest,
    ::testing::Values(
        ParamsCase{"nothing", "", {}, {}, {}, {}, {}},
        ParamsCase{"branch only", "main", {}, {}, {}, {"Branch=main"}, {"Branch=main"}},
        ParamsCase{"server default replaces branch in job list only",
                   "main",
                   {},
                   {},
                   {{1, "Branch", "dev"}},
                   {"Branch=dev"},
                   {"Branch=main"}},
        ParamsCase{"job-parameters from the environment",
                   "",
                   {"SUITE", "EMPTY", "MISSING", "HUGE"},
                   {{"SUITE", "smoke"}, {"EMPTY", ""}, {"HUGE", std::string(256, 'x')}},
                   {},
                   {"SUITE=smoke"},
                   {"SUITE=smoke"}},
        ParamsCase{"server parameters take this run's values from the environment",
                   "",
                   {},
                   {{"BROWSER", "firefox"}},
                   {{1, "BROWSER", "chrome"}, {2, "DEVICE", "pixel"}},
                   {"BROWSER=chrome", "DEVICE=pixel"},
                   {"BROWSER=firefox"}},
        ParamsCase{"token never becomes a parameter",
                   "",
                   {"VANTLE_TOKEN"},
                   {{"VANTLE_TOKEN", "secret"}},
                   {{1, "VANTLE_TOKEN", ""}},
                   {"VANTLE_TOKEN="},
                   {}}),
    [](const ::testing::TestParamInfo<ParamsCase>& info) {
      std::string name;
      // Test names may hold only letters, digits and underscores, so "branch only" becomes
      // branch_only. Row names must stay distinct after this replacement.
      for (char ch : std::string(info.param.name)) name += std::isalnum(ch) ? ch : '_';
      return name;
    });

TEST(Summaries, PrintOnlyThePartsThatAreSet) {
  EXPECT_EQ(ProjectSummary(api::Project{3, "web", false}), "id [3] name [web] private");
  EXPECT_EQ(ProjectSummary(api::Project{4, "app", true}), "id [4] name [app] public");

  api::ExternalJob job;
  job.UID = "build";
  // The uid is printed although there is no id, name or address. The id joins in once it is not 0,
  // and the other parts once they have text.
  EXPECT_EQ(JobSummary(job), "uid [build]");
  job.ID = 5;
  job.URL = "u";
  EXPECT_EQ(JobSummary(job), "id [5], uid [build], url [u]");
  api::ExternalJobRun run;
  // An empty uid still prints as "uid []", so a run without one can be noticed in the output.
  run.UID = "";
  run.Name = "n";
  EXPECT_EQ(JobRunSummary(run), "uid [], name [n]");

  EXPECT_EQ(ParamsSummary({}), "");
  EXPECT_EQ(ParamsSummary({{"a", "1"}, {"b", "2"}}), "a=1,b=2");
  // Session variables are listed by name alone, without their values, and an empty set is spelled
  // out. An empty parameter list gives an empty string instead.
  EXPECT_EQ(SessionVariablesSummary({}), "empty");
  EXPECT_EQ(SessionVariablesSummary({{"A", "1"}, {"B", "2"}}), "A,B");
}

}  // namespace
}  // namespace vantle::sessions
