// The session controller over the real HTTP client against the stand-in server: what the server
// receives and keeps, and that the API token shows up nowhere, TRACE log included.

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/service.hpp"
#include "config/config.hpp"
#include "http/client.hpp"
#include "logger/logger.hpp"
#include "sessions/sessions.hpp"
#include "support/scoped_env.hpp"
#include "support/standin_suite.hpp"

namespace vantle::sessions {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using vantle::testing::Json;
using vantle::testing::ScopedEnv;
using vantle::testing::StandinServer;
using vantle::testing::StandinSuite;

// The server is later asked for a stored size of kResult.size(), 41 bytes, so the file must hold
// exactly this text with no newline added.
constexpr std::string_view kResult = R"({"uuid":"a","name":"t","status":"passed"})";

// Output and logger are process-wide and point at members of this fixture while a test runs. SetUp
// attaches them and TearDown must detach them before the members are destroyed.
class UploaderOnStandin : public StandinSuite {
 protected:
  void SetUp() override {
    StandinSuite::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the lines below would go on to use a server that may not be running.
    if (HasFatalFailure()) return;
    // Start from default options, so that nothing set by an earlier test in the same process
    // carries over.
    config::Globals() = config::GlobalOptions{};
    config::Globals().Token = StandinServer::kApiToken;
    SetOutput(&out);
    logger::SetOutput(&log);
    // The most verbose level gives the token check in TearDown the most text to search.
    logger::SetGlobalLogLevel(logger::TraceLevel);

    NewFacade();
    result_file = server_->Dir() / "a-result.json";
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // any test uploads it.
    std::ofstream(result_file) << kResult;
  }

  // A client of its own: a reset server has forgotten the bearer tokens it issued.
  void NewFacade() {
    http::ClientSettings settings;
    settings.Endpoint = server_->BaseURL();
    settings.Token = StandinServer::kApiToken;
    auto client = http::NewClientFromToken(concurrency::Context::Background(), settings);
    // ASSERT needs a function returning void, which is why the result goes into the facade member
    // instead of being returned.
    ASSERT_TRUE(client) << client.error().message;
    facade = api::NewServiceV1(*client);
  }
  void TearDown() override {
    // Both streams are members that die soon after this, so the globals must let go of them first.
    SetOutput(nullptr);
    logger::SetOutput(nullptr);
    logger::SetGlobalLogLevel(logger::InfoLevel);
    config::Globals() = config::GlobalOptions{};
    // Whatever happened, the token was neither printed nor logged.
    EXPECT_THAT(out.str(), Not(HasSubstr(StandinServer::kApiToken)));
    EXPECT_THAT(log.str(), Not(HasSubstr(StandinServer::kApiToken)));
  }

  // LaunchID keeps its default here; a test that wants an existing launch sets it on the returned
  // context.
  Context CIContext(std::string run_uid) {
    Context ctx;
    ctx.ProjectID = 1;
    ctx.CIType = "github";
    ctx.JobUID = "web-shop/build";
    ctx.JobName = "Build";
    ctx.JobRunUID = std::move(run_uid);
    ctx.JobRunName = "#99";
    ctx.JobRunBranch = "feature";
    ctx.LaunchName = "Build #99";
    ctx.Token = StandinServer::kApiToken;
    return ctx;
  }

  // Expects exactly one POST to the path and returns its JSON body. EXPECT lets the function still
  // return a value: with no request the caller gets a null Json instead of an out-of-range access,
  // and with several it gets the first.
  Json OnlyBody(std::string_view path) {
    auto requests = server_->RequestsTo(path, "POST");
    EXPECT_EQ(requests.size(), 1u) << path;
    return requests.empty() ? Json() : requests[0]["body"]["json"];
  }

  // Returns a copy, so the result stays valid when the list came from a temporary. An id that is
  // not found gives null, on which the callers' comparisons fail.
  static Json Find(const Json& items, std::int64_t id) {
    for (const Json& item : items) {
      if (item["id"] == id) return item;
    }
    return Json();
  }

  // As a member this is in place before SetUp runs. It puts the token in the process environment,
  // so the check on the uploaded environment has something to catch.
  ScopedEnv token_env_{"VANTLE_TOKEN", StandinServer::kApiToken};
  // Proves that environment variables do reach the server; otherwise the token's absence there
  // could just mean that nothing was sent.
  ScopedEnv probe_env_{"VANTLE_SESSION_PROBE", "probe-value"};
  std::shared_ptr<api::ServiceV1> facade;
  std::filesystem::path result_file;
  std::ostringstream out, log;
};

TEST_F(UploaderOnStandin, CIFlowStartsUploadsAndStopsWithPassed) {
  auto session = NewUploader(CIContext("run-99"), facade)->GetSession();
  ASSERT_TRUE(session) << session.error().message << "\n" << out.str();
  ASSERT_TRUE((*session)->UploadFiles({result_file.string()}));
  ASSERT_TRUE((*session)->Close());

  Json start = OnlyBody("/api/rs/upload/start");
  EXPECT_EQ(start["projectId"], 1);
  EXPECT_EQ(start["ci"], Json({{"type", "github"}}));
  EXPECT_EQ(start["job"]["uid"], "web-shop/build");
  EXPECT_EQ(start["jobRun"]["uid"], "run-99");
  EXPECT_EQ(start["launch"]["name"], "Build #99");
  EXPECT_EQ(start["launch"]["autoclose"], false);
  // The server's job has Branch (default main) and BROWSER (default chrome).
  EXPECT_THAT(start["job"]["parameters"],
              ::testing::UnorderedElementsAre(
                  Json({{"name", "Branch"}, {"defaultValue", "main"}, {"required", false}}),
                  Json({{"name", "BROWSER"}, {"defaultValue", "chrome"}, {"required", false}})));
  // Only Branch gets a run value, taken from JobRunBranch "feature". BROWSER is declared on the
  // job but has no value in this run.
  EXPECT_EQ(start["jobRun"]["parameters"], Json::parse(R"([{"name":"Branch","value":"feature"}])"));

  Json stop = OnlyBody("/api/rs/upload/stop");
  EXPECT_EQ(stop, Json({{"projectId", 1},
                        {"jobUid", "web-shop/build"},
                        {"jobRunUid", "run-99"},
                        {"status", "passed"}}));

  auto state = server_->State();
  ASSERT_TRUE(state);
  // A context with CI fields must yield a CISession; its ids are then used to look up what the
  // server stored.
  const auto* ci_session = dynamic_cast<CISession*>(session->get());
  ASSERT_NE(ci_session, nullptr);
  Json run = Find((*state)["jobRuns"], ci_session->JobRun->JobRunID);
  EXPECT_EQ(run["status"], "passed");
  Json stored = Find((*state)["sessions"], ci_session->SessionID);
  EXPECT_EQ(stored["jobRunId"], ci_session->JobRun->JobRunID);
  EXPECT_EQ(stored["files"], Json::array({{{"name", "a-result.json"}, {"size", kResult.size()}}}));
  EXPECT_THAT(stored["environment"],
              Contains(Json({{"key", "VANTLE_SESSION_PROBE"}, {"value", "probe-value"}})));
  // Searching the whole dump covers keys as well as values.
  EXPECT_THAT(stored["environment"].dump(), Not(HasSubstr(StandinServer::kApiToken)));

  const std::string link =
      fmt::format("Report link: {}/jobrun/{}", server_->BaseURL(), ci_session->JobRun->JobRunID);
  EXPECT_THAT(out.str(),
              HasSubstr(fmt::format("Session [{}] started\n{}\n", ci_session->SessionID, link)));
  // Matching the end of the output pins the closing order: session finished, job run stopped, then
  // the link again.
  EXPECT_THAT(out.str(), ::testing::EndsWith(fmt::format(
                             "Session [{}] finished\nJob Run [{}] stopped\n{}\n",
                             ci_session->SessionID, ci_session->JobRun->JobRunID, link)));
}

// The context has no CI fields, which selects a ManualSession. Launch 11 is used as it stands,
// while 0 makes the client create a launch first.
TEST_F(UploaderOnStandin, ManualFlowIntoExistingAndNewLaunches) {
  struct Case {
    const char* name;
    std::int64_t launch_id;  // 0: create one
  };
  for (const Case& c : {Case{"open launch", 11}, Case{"new", 0}}) {
    SCOPED_TRACE(c.name);
    // Both rounds post to the same paths, and OnlyBody accepts just one request, so each round
    // needs a server with an empty record. The new client has to come after the reset.
    ASSERT_TRUE(server_->Reset());
    NewFacade();
    out.str("");
    Context ctx;
    ctx.ProjectID = 1;
    ctx.LaunchID = c.launch_id;
    ctx.LaunchName = "Manual run";
    ctx.LaunchTags = {"nightly"};

    auto session = NewUploader(ctx, facade)->GetSession();
    ASSERT_TRUE(session) << session.error().message << "\n" << out.str();
    ASSERT_TRUE((*session)->UploadFiles({result_file.string()}));
    ASSERT_TRUE((*session)->Close());

    auto* manual = dynamic_cast<ManualSession*>(session->get());
    ASSERT_NE(manual, nullptr);
    // An existing launch must not trigger a create request; a new one must send the name and tags
    // from the context.
    if (c.launch_id != 0) {
      EXPECT_EQ(manual->LaunchID, c.launch_id);
      EXPECT_THAT(server_->RequestsTo("/api/rs/launch/new"), IsEmpty());
    } else {
      Json create = OnlyBody("/api/rs/launch/new");
      EXPECT_EQ(create,
                Json::parse(
                    R"({"projectId":1,"name":"Manual run","autoclose":false,"tags":["nightly"]})"));
    }
    Json session_request = OnlyBody("/api/rs/upload/session");
    EXPECT_EQ(session_request["launchId"], manual->LaunchID);
    // The session request carries project 0 although the context says 1; project 1 appears in the
    // launch creation request.
    EXPECT_EQ(session_request["projectId"], 0);
    EXPECT_EQ(server_->RequestsTo("/api/rs/upload/session")[0]["query"], "manual=true");
    auto state = server_->State();
    ASSERT_TRUE(state);
    EXPECT_EQ(Find((*state)["sessions"], manual->SessionID)["files"].size(), 1u);
    EXPECT_THAT(out.str(),
                ::testing::EndsWith(fmt::format("You can find report here: {}/launch/{}\n",
                                                server_->BaseURL(), manual->LaunchID)));
  }
}

// On the manual path the client does not check for a closed launch itself, so the server's status
// has to come through in the error.
TEST_F(UploaderOnStandin, ManualPathLeavesAClosedLaunchToTheServer) {
  Context ctx;
  ctx.ProjectID = 1;
  ctx.LaunchID = 10;  // closed in the fixture
  auto session = NewUploader(ctx, facade)->GetSession();
  // The client asks for the session; this server refuses it with 409.
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().status, 409);
  // Exactly one request shows that the client did ask and did not retry after the 409.
  EXPECT_EQ(server_->RequestsTo("/api/rs/upload/session", "POST").size(), 1u);
  EXPECT_THAT(out.str(), Not(HasSubstr("closed launch")));
}

// Here the client stops by itself: the job run is started, the launch turns out to be closed, and
// no session is requested. The returned error is short, while the printed text names the launch.
TEST_F(UploaderOnStandin, ClosedLaunchIsRefusedOnTheCIPath) {
  Context ctx = CIContext("run-closed");
  ctx.LaunchID = 10;  // closed in the fixture
  auto session = NewUploader(ctx, facade)->GetSession();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message, "launch is closed");
  EXPECT_THAT(out.str(), ::testing::EndsWith("Launch [10] name [Build #41]\n"
                                             "Cannot upload results to a closed launch\n"));
  EXPECT_THAT(server_->RequestsTo("/api/rs/upload/session"), IsEmpty());
  // The job run stays started.
  EXPECT_EQ(server_->RequestsTo("/api/rs/upload/start").size(), 1u);
}

// Calls CurrentJobRun directly, without GetSession, so no start request has introduced this run to
// the server.
TEST_F(UploaderOnStandin, UnknownJobRunLookupIsA404) {
  auto run = NewCIUploader(CIContext("never-started"), facade)->CurrentJobRun();
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().kind, ErrorKind::Http);
  EXPECT_EQ(run.error().status, 404);
}

}  // namespace
}  // namespace vantle::sessions
