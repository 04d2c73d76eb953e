// The services against the stand-in server: what reaches the wire, and how replies and failures
// come back.

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/service.hpp"
#include "concurrency/context.hpp"
#include "support/standin_suite.hpp"

namespace vantle::api {
namespace {

using testing::ReplyFault;
using testing::StandinServer;
using testing::StandinSuite;
namespace fs = std::filesystem;

// Each test gets a facade, vantle_, that talks to the server held by StandinSuite. A test calls a
// service through it and then reads the server's log to see what was really sent. The log and the
// scripted replies belong to server_ and not to the facade, so a test may swap the facade and keep
// using the same server.
class ServicesTest : public StandinSuite {
 protected:
  void SetUp() override {
    StandinSuite::SetUp();
    // A fatal failure in the base SetUp ends just that function, so control still comes back here.
    // Without this check the next line would go on to use server_ after a failed start.
    if (HasFatalFailure()) return;
    vantle_ = MakeFacade(server_->BaseURL());
  }

  // The endpoint is an argument because tests need more than the plain base address: one adds a
  // path to it, and another builds a second facade after a server reset.
  static std::shared_ptr<ServiceV1> MakeFacade(const std::string& endpoint) {
    auto client =
        http::NewClientFromToken(concurrency::Context::Background(),
                                 {.Endpoint = endpoint, .Token = StandinServer::kApiToken});
    EXPECT_TRUE(client) << client.error().message;
    return NewServiceV1(*client);
  }

  // The API requests logged so far (token exchanges left out).
  static std::vector<testing::Json> ApiRequests() {
    std::vector<testing::Json> out;
    for (auto& r : server_->Requests()) {
      std::string path = r["path"];
      // The text is looked for anywhere in the path, so a token exchange is left out whatever
      // prefix stands before it. The order of the log is kept, and tests rely on it when they
      // index the result.
      if (path.find("/oauth/token") == std::string::npos) out.push_back(r);
    }
    return out;
  }

  // Files with the given contents in a fresh folder of the server's scratch space.
  static std::vector<std::string> WriteFiles(
      const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files) {
    // The returned paths are in the order of the given files, so files[0] is the first pair.
    // Reusing a folder name within a test writes into the same folder.
    fs::path dir = server_->Dir() / folder;
    fs::create_directories(dir);
    std::vector<std::string> paths;
    for (const auto& [name, content] : files) {
      // The stream is a temporary that closes at the end of this statement, so the bytes are on
      // disk before the path is handed out. Binary mode keeps line ends and zero bytes as they
      // are.
      std::ofstream(dir / name, std::ios::binary) << content;
      paths.push_back((dir / name).string());
    }
    return paths;
  }

  static std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The stream buffer iterators copy raw bytes, white space included. A file that cannot be
    // opened gives an empty string and no error, so callers that care must check that it exists
    // first.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::shared_ptr<ServiceV1> vantle_;
};

// One row of the table below. The method, path and query are compared as exact text with the
// server's log, so the query must be written as it is encoded on the wire.
struct WireCase {
  const char* name;
  // The operations return results of different types. Each lambda reduces its own to a bool, which
  // lets them all share this one signature.
  std::function<bool(ServiceV1&)> call;  // true on success
  const char* method;
  const char* path;
  const char* query;
};

TEST_F(ServicesTest, EachOperationSendsItsMethodPathAndQuery) {
  // Since the query is compared as text, the order of the parameters and their escapes matter. In
  // the test case search a space becomes +, = becomes %3D and a quote becomes %22, while ~ and the
  // comma in sort=id,desc stay as they are.
  const std::vector<WireCase> cases = {
      {"account", [](ServiceV1& v) { return v.Account()->Get().has_value(); }, "GET",
       "/api/uaa/account/me", ""},
      {"manual session",
       [](ServiceV1& v) {
         // The request names just the project and the launch; manual=true in the expected query is
         // added by the service itself.
         return v.Upload()->CreateManualSession({.ProjectID = 1, .LaunchID = 11}).has_value();
       },
       "POST", "/api/rs/upload/session", "manual=true"},
      {"job list", [](ServiceV1& v) { return v.Jobs()->List(1).has_value(); }, "GET", "/api/rs/job",
       "projectId=1"},
      {"job get", [](ServiceV1& v) { return v.Jobs()->Get(2).has_value(); }, "GET", "/api/rs/job/2",
       ""},
      {"job by external id",
       [](ServiceV1& v) { return v.Jobs()->GetByExternalID(1, "web-shop/build").has_value(); },
       "GET", "/api/rs/job", "projectId=1&externalId=web-shop%2Fbuild"},
      {"launch statistic", [](ServiceV1& v) { return v.Launches()->Statistic(10).has_value(); },
       "GET", "/api/rs/launch/10/statistic", ""},
      {"launch progress", [](ServiceV1& v) { return v.Launches()->Progress(10).has_value(); },
       "GET", "/api/rs/launch/10/progress", ""},
      {"launch create",
       [](ServiceV1& v) { return v.Launches()->Create({.ProjectID = 1, .Name = "x"}).has_value(); },
       "POST", "/api/rs/launch/new", ""},
      {"launch close", [](ServiceV1& v) { return v.Launches()->Close(11).has_value(); }, "POST",
       "/api/rs/launch/11/close", ""},
      {"launch reopen", [](ServiceV1& v) { return v.Launches()->Reopen(10).has_value(); }, "POST",
       "/api/rs/launch/10/reopen", ""},
      {"launch add issue",
       [](ServiceV1& v) {
         // The outer braces make the list and the inner ones its single issue.
         return v.Launches()->AddIssue(11, {{.Name = "PROJ-1", .IntegrationID = 1}}).has_value();
       },
       "POST", "/api/rs/launch/11/issue/export", ""},
      {"launch merge",
       [](ServiceV1& v) { return v.Launches()->Merge({.From = 12, .To = 11}).has_value(); }, "POST",
       "/api/rs/launch/merge", ""},
      {"launch delete", [](ServiceV1& v) { return v.Launches()->Delete(14).has_value(); }, "DELETE",
       "/api/rs/launch/14", ""},
      {"project get", [](ServiceV1& v) { return v.Projects()->Get(2).has_value(); }, "GET",
       "/api/rs/project/2", ""},
      {"project list", [](ServiceV1& v) { return v.Projects()->List(0, 100).has_value(); }, "GET",
       "/api/rs/project", "page=0&size=100"},
      {"test case list",
       [](ServiceV1& v) { return v.TestCases()->List(1, "name ~= \"login\"", 2, 50).has_value(); },
       "GET", "/api/rs/testcase/__search",
       "projectId=1&rql=name+~%3D+%22login%22&page=2&size=50&sort=id,desc"},
      {"test plan", [](ServiceV1& v) { return v.JobRuns()->TestPlan(20).has_value(); }, "GET",
       "/api/rs/jobrun/20/plan", ""},
      {"job run by uid",
       [](ServiceV1& v) {
         // The slash in the job uid must arrive as %2F, as it does in the external id lookup
         // above.
         return v.Upload()->GetJobRunByUID(1, "web-shop/build", "42").has_value();
       },
       "GET", "/api/rs/upload/jobrun", "projectId=1&jobUid=web-shop%2Fbuild&jobRunUid=42"},
      {"job run stop",
       [](ServiceV1& v) {
         // Unlike the lookup above, a stop puts none of its values in the query, so the expected
         // query is empty.
         return v.Upload()
             ->StopJobRun({.ProjectID = 1,
                           .JobUID = "web-shop/build",
                           .JobRunUID = "42",
                           .Status = "passed"})
             .has_value();
       },
       "POST", "/api/rs/upload/stop", ""},
  };
  for (const auto& c : cases) {
    // The log is emptied before each row so that the count of one below refers to this call alone.
    // The server is not reset, so a row runs against whatever the earlier rows left: put rows that
    // close, merge or delete a launch where later ones do not need it.
    ASSERT_TRUE(server_->ClearLog());
    EXPECT_TRUE(c.call(*vantle_)) << c.name;
    // The first call of a facade may also fetch a token. ApiRequests drops that exchange, which
    // would otherwise make the count two.
    auto requests = ApiRequests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0]["method"], c.method) << c.name;
    EXPECT_EQ(requests[0]["path"], c.path) << c.name;
    EXPECT_EQ(requests[0]["query"], c.query) << c.name;
    EXPECT_LT(requests[0]["status"].get<int>(), 300) << c.name;
  }
}

// The texts hold characters that have a meaning in a URL: a bare & would start a new parameter and
// a bare # would cut the query off. "run #1 & more" has to arrive as run+%231+%26+more.
TEST_F(ServicesTest, QueryTextsReachTheServerWhole) {
  auto search = vantle_->Launches()->List(1, "id = 5", 10);
  ASSERT_TRUE(search) << search.error().message;
  auto lookup = vantle_->Upload()->GetJobRunByUID(1, "web shop & build", "run #1 & more");
  auto by_external = vantle_->Jobs()->GetByExternalID(1, "a b&c");
  // Unknown job runs and jobs: the error body carries the 404.
  ASSERT_FALSE(lookup);
  EXPECT_EQ(lookup.error().status, 404);
  EXPECT_EQ(lookup.error().kind, ErrorKind::Http);
  ASSERT_FALSE(by_external);

  // The requests are picked by path because a launch search also asks for the statistic and
  // progress of each launch it finds. The two refused lookups are in the log as well, so their
  // queries can be checked although the calls failed.
  auto launches = server_->RequestsTo("/api/rs/launch/__search");
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["query"], "projectId=1&rql=id+%3D+5&size=10");
  auto runs = server_->RequestsTo("/api/rs/upload/jobrun");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["query"], "projectId=1&jobUid=web+shop+%26+build&jobRunUid=run+%231+%26+more");
  auto jobs = server_->RequestsTo("/api/rs/job");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["query"], "projectId=1&externalId=a+b%26c");
}

// Walks one job run from start to stop. The order is fixed by the ids: the start gives the
// JobRunID that the session needs, the session gives the ID that the upload needs, and the stop
// finds the run again by its uids.
TEST_F(ServicesTest, JobRunRoadStartSessionUploadStop) {
  ExternalRunStartRequest start;
  start.ProjectID = 1;
  start.Ci.Type = "github";
  start.Job = {.UID = "web shop & build", .Name = "Build", .URL = "https://ci/x"};
  start.JobRun = {.UID = "77", .Name = "#77"};
  start.Launch.Name = "Build #77";
  auto run = vantle_->Upload()->StartJobRun(start);
  ASSERT_TRUE(run) << run.error().message;
  // The project is the one that was sent, while the launch and run ids are chosen by the server.
  // They are just checked to be positive here and then compared with what the lookup and the stop
  // return.
  EXPECT_EQ(run->ProjectID, 1);
  EXPECT_GT(run->LaunchID, 0);
  EXPECT_GT(run->JobRunID, 0);

  auto found = vantle_->Upload()->GetJobRunByUID(1, "web shop & build", "77");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->JobRunID, run->JobRunID);
  EXPECT_EQ(found->LaunchID, run->LaunchID);

  auto session = vantle_->Upload()->CreateJobRunSession({.ProjectID = 1,
                                                         .JobUID = "web shop & build",
                                                         .JobRunUID = "77",
                                                         .JobRunID = run->JobRunID,
                                                         .Environment = {{"BROWSER", "firefox"}}});
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_GT(session->ID, 0);

  std::string binary;
  // All 256 byte values, 16 times over. Zero bytes, line ends and bytes above 127 are among them,
  // so treating the content as text anywhere on the way would show.
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>(i % 256));
  // Small files are sent from memory, a large one is streamed from disk: one request mixes both.
  std::string large;
  // The pattern repeats every 251 bytes, which does not divide the usual power-of-two buffer
  // sizes. A block that is lost, sent twice or swapped therefore shifts the pattern: 4096 bytes
  // further on it stands 80 places later in its cycle.
  for (int i = 0; i < 100'000; ++i) large.push_back(static_cast<char>((i * 7) % 251));
  auto files = WriteFiles("road", {{"a-result.json", R"({"name":"t","status":"passed"})"},
                                   {"b-attachment.bin", binary},
                                   {"c-attachment.bin", large},
                                   {"empty.txt", ""}});
  auto uploaded = vantle_->Upload()->Upload(session->ID, files);
  ASSERT_TRUE(uploaded) << uploaded.error().message;
  for (const std::string& file : files) {
    fs::path stored = server_->SessionDir(session->ID) / fs::path(file).filename();
    // This has to come before the comparison. ReadFile gives an empty string for a missing file,
    // so a lost empty.txt would otherwise compare equal to its source.
    ASSERT_TRUE(fs::exists(stored)) << stored;
    EXPECT_EQ(ReadFile(stored), ReadFile(file)) << stored;
  }
  auto upload_requests = server_->RequestsTo("/api/rs/upload/file", "POST");
  // All four files must travel in a single POST, whether they are sent from memory or streamed.
  ASSERT_EQ(upload_requests.size(), 1u);
  EXPECT_EQ(upload_requests[0]["query"], "id=" + std::to_string(session->ID));
  std::string content_type = testing::HeaderOf(upload_requests[0], "Content-Type");
  // rfind with position 0 can match just at the start, so this tests for a prefix. The boundary
  // after it is left open.
  EXPECT_EQ(content_type.rfind("multipart/form-data; boundary=", 0), 0u) << content_type;

  auto stopped = vantle_->Upload()->StopJobRun(
      {.ProjectID = 1, .JobUID = "web shop & build", .JobRunUID = "77", .Status = "passed"});
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_EQ(stopped->JobRunID, run->JobRunID);
}

// The three failures run in this order on purpose: the check that no upload request was logged
// holds only while the missing file comes first.
TEST_F(ServicesTest, UploadFailuresNameTheSessionOrTheFile) {
  auto session = vantle_->Upload()->CreateManualSession({.ProjectID = 1, .LaunchID = 11});
  ASSERT_TRUE(session) << session.error().message;
  auto files = WriteFiles("fail", {{"r-result.json", "{}"}});

  // A missing file: the file-system error itself, and no upload request.
  std::string missing = (server_->Dir() / "fail" / "missing.json").string();
  // The good file stands before the missing one, so this also shows that nothing is sent for the
  // files that come before the failure.
  auto not_sent = vantle_->Upload()->Upload(session->ID, {files[0], missing});
  ASSERT_FALSE(not_sent);
  EXPECT_EQ(not_sent.error().message, "stat " + missing + ": no such file or directory");
  EXPECT_TRUE(server_->RequestsTo("/api/rs/upload/file").empty());

  // A refused upload: wrapped with the session, the server's text kept.
  ASSERT_TRUE(server_->ScriptReply({.path = "/api/rs/upload/file", .status = 503, .body = "busy"}));
  auto refused = vantle_->Upload()->Upload(session->ID, files);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "failed sending upload request: sess: " +
                                         std::to_string(session->ID) + ", err: POST : 0 busy");
  // The 503 is carried by the status field and not by the message, so code that needs the number
  // has to read the field. The wrapped error keeps the status of its cause.
  EXPECT_EQ(refused.error().status, 503);
  // Fatal, because the next line follows the pointer.
  ASSERT_NE(refused.error().cause, nullptr);
  EXPECT_EQ(refused.error().cause->message, "POST : 0 busy");

  // A dropped connection: a transport error, wrapped the same way. (A request that dies on a reused
  // connection before any reply byte is sent once more on a fresh one, so drop both.)
  ASSERT_TRUE(server_->DropNext("/api/rs/upload/file", 0, 2));
  auto dropped = vantle_->Upload()->Upload(session->ID, files);
  ASSERT_FALSE(dropped);
  // Just the start of the message is compared. What follows the URL comes from the transport and
  // is left open.
  std::string prefix = "failed sending upload request: sess: " + std::to_string(session->ID) +
                       ", err: Post \"" + server_->BaseURL() + "/api/rs/upload/file?id=";
  EXPECT_EQ(dropped.error().message.rfind(prefix, 0), 0u) << dropped.error().message;
  EXPECT_EQ(dropped.error().kind, ErrorKind::Transport);
}

TEST_F(ServicesTest, UploadOfNoFilesSendsAnEmptyForm) {
  auto session = vantle_->Upload()->CreateManualSession({.ProjectID = 1, .LaunchID = 11});
  ASSERT_TRUE(session) << session.error().message;
  // The server wants at least one part; what matters here is that the form is well formed.
  auto uploaded = vantle_->Upload()->Upload(session->ID, {});
  ASSERT_FALSE(uploaded);
  EXPECT_EQ(uploaded.error().status, 400) << uploaded.error().message;
  auto requests = server_->RequestsTo("/api/rs/upload/file", "POST");
  ASSERT_EQ(requests.size(), 1u);
  std::string content_type = testing::HeaderOf(requests[0], "Content-Type");
  // Fatal, because the line below cuts the prefix off by length and would throw on a shorter
  // value.
  ASSERT_EQ(content_type.rfind("multipart/form-data; boundary=", 0), 0u) << content_type;
  std::string boundary = content_type.substr(std::string("multipart/form-data; boundary=").size());
  // With no parts the body is the closing line alone, so its length follows from the boundary: one
  // of 30 characters gives 36 bytes. Any stray part header or line break would make it longer.
  EXPECT_EQ(requests[0]["body"]["bytes"], boundary.size() + 6);  // "--" boundary "--\r\n"
}

// Get joins three replies into one launch: the launch itself, its statistic and its progress. The
// test covers the polling, then a statistic that adds pairs, then an empty statistic with a null
// progress.
TEST_F(ServicesTest, LaunchFetchAddsStatisticAndReadiness) {
  // Launch 12 turns ready after two progress polls.
  auto first = vantle_->Launches()->Get(12);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->ID, 12);
  EXPECT_EQ(first->Name, "Nightly 2024-05-01");
  EXPECT_FALSE(first->Ready);
  EXPECT_EQ(ApiRequests().size(), 3u);  // launch, statistic, progress
  // Each Get polls the progress once. This call is here to use up the second poll, so that the
  // third one finds the launch ready.
  ASSERT_TRUE(vantle_->Launches()->Get(12));
  auto third = vantle_->Launches()->Get(12);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->Ready);

  // The statistic reply is appended after the launch's own pairs.
  ASSERT_TRUE(server_->Reset());
  vantle_ = MakeFacade(server_->BaseURL());  // the reset revoked the cached token
  // The statistic and the launch are scripted under separate paths, so each request of Get
  // receives its own body. The progress request is left to the server's usual answer.
  ASSERT_TRUE(server_->ScriptReply({.path = "/api/rs/launch/11/statistic",
                                    .status = 200,
                                    .body = R"([{"status":"unknown","count":4}])",
                                    .content_type = "application/json"}));
  ASSERT_TRUE(
      server_->ScriptReply({.path = "/api/rs/launch/11",
                            .status = 200,
                            .body = R"({"id":11,"statistic":[{"status":"passed","count":1}]})",
                            .content_type = "application/json"}));
  auto appended = vantle_->Launches()->Get(11);
  ASSERT_TRUE(appended) << appended.error().message;
  ASSERT_EQ(appended->Statistic.size(), 2u);
  EXPECT_EQ(appended->Statistic[0].Status, "passed");
  EXPECT_EQ(appended->Statistic[1].Status, "unknown");
  EXPECT_EQ(appended->Statistic[1].Count, 4);

  // An empty statistic keeps the launch's own; a null progress is not ready.
  ASSERT_TRUE(server_->ScriptReply({.path = "/api/rs/launch/11/statistic",
                                    .status = 200,
                                    .body = "[]",
                                    .content_type = "application/json"}));
  ASSERT_TRUE(server_->ScriptReply({.path = "/api/rs/launch/11/progress",
                                    .status = 200,
                                    .body = "null",
                                    .content_type = "application/json"}));
  // The launch says ready:true about itself, yet the result below must be false. Ready is taken
  // from the progress reply, and a null there overrules the launch's own field.
  ASSERT_TRUE(server_->ScriptReply(
      {.path = "/api/rs/launch/11",
       .status = 200,
       .body = R"({"id":11,"statistic":[{"status":"passed","count":1}],"ready":true})",
       .content_type = "application/json"}));
  auto kept = vantle_->Launches()->Get(11);
  ASSERT_TRUE(kept) << kept.error().message;
  ASSERT_EQ(kept->Statistic.size(), 1u);
  EXPECT_EQ(kept->Statistic[0].Count, 1);
  EXPECT_FALSE(kept->Ready);
}

// A launch whose statistic or progress cannot be read is not returned half filled. The error of
// the failing step comes back and its message names that step's path.
TEST_F(ServicesTest, LaunchFetchFailsWhenAnyStepFails) {
  for (const char* failing : {"/api/rs/launch/11/statistic", "/api/rs/launch/11/progress"}) {
    ASSERT_TRUE(server_->FailNext(failing, 500));
    auto launch = vantle_->Launches()->Get(11);
    ASSERT_FALSE(launch) << failing;
    // The space after 500 belongs to the prefix; the server's own text follows it and is not
    // compared.
    EXPECT_EQ(launch.error().message.rfind(std::string("GET ") + failing + ": 500 ", 0), 0u)
        << launch.error().message;
  }
}

TEST_F(ServicesTest, LaunchListCompletesEveryLaunch) {
  auto page = vantle_->Launches()->List(1, "", 100);
  ASSERT_TRUE(page) << page.error().message;
  // With an empty page the loop below would check nothing and the test would pass without showing
  // anything.
  ASSERT_FALSE(page->Content.empty());
  std::size_t n = page->Content.size();
  auto requests = ApiRequests();
  // One search request, then a statistic and a progress request for each launch in page order.
  // With three launches that makes 7 requests, and the launch at index 1 owns those at 3 and 4.
  ASSERT_EQ(requests.size(), 1 + 2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string base = "/api/rs/launch/" + std::to_string(page->Content[i].ID);
    EXPECT_EQ(requests[1 + 2 * i]["path"], base + "/statistic");
    EXPECT_EQ(requests[2 + 2 * i]["path"], base + "/progress");
  }

  // One failing progress call fails the whole list.
  ASSERT_TRUE(server_->FailNext("/api/rs/launch/*/progress", 500));
  EXPECT_FALSE(vantle_->Launches()->List(1, "", 100));
}

TEST_F(ServicesTest, TestCasesComeInPages) {
  std::vector<std::int64_t> numbers;
  std::size_t cases = 0;
  for (std::int64_t page = 0;; ++page) {
    auto reply = vantle_->TestCases()->List(1, "", page, 100);
    ASSERT_TRUE(reply) << reply.error().message;
    numbers.push_back(reply->Number);
    cases += reply->Content.size();
    // Page numbers start at 0, so the last page is the one where Number + 1 reaches TotalPages.
    // For 250 cases in pages of 100 that is 2 + 1 >= 3. A total of 0 also ends the loop after the
    // first reply.
    if (reply->Number + 1 >= reply->TotalPages) break;
    // Bounds the loop should the server never report a last page: the test fails on page 10 at the
    // latest.
    ASSERT_LT(page, 10) << "paging does not end";
  }
  EXPECT_EQ(cases, 250u);
  EXPECT_EQ(numbers, (std::vector<std::int64_t>{0, 1, 2}));
  auto requests = server_->RequestsTo("/api/rs/testcase/__search");
  ASSERT_EQ(requests.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // An empty search text is still sent, as a bare rql=, and the sort order is added by the
    // service.
    EXPECT_EQ(requests[i]["query"],
              "projectId=1&rql=&page=" + std::to_string(i) + "&size=100&sort=id,desc");
  }
}

// Tells apart three replies with status 200: a plan with entries, a plan with none, which is a
// success, and a body with no bytes at all, which is an error of kind EndOfInput.
TEST_F(ServicesTest, TestPlanReplies) {
  auto plan = vantle_->JobRuns()->TestPlan(20);
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->size(), 6u);

  auto empty = vantle_->JobRuns()->TestPlan(21);
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(empty->empty());

  ASSERT_TRUE(server_->ScriptReply({.path = "/api/rs/jobrun/20/plan", .status = 200, .body = ""}));
  auto no_body = vantle_->JobRuns()->TestPlan(20);
  ASSERT_FALSE(no_body);
  EXPECT_EQ(no_body.error().kind, ErrorKind::EndOfInput);
}

TEST_F(ServicesTest, LinksKeepTheEndpointPath) {
  // A local facade is used because vantle_ was built on the plain base address, which has no path
  // to keep.
  auto vantle = MakeFacade(server_->BaseURL() + "/quarnel");
  EXPECT_EQ(vantle->Links()->GetLaunchURL(12), server_->BaseURL() + "/quarnel/launch/12");
  EXPECT_EQ(vantle->Links()->GetJobRunURL(20), server_->BaseURL() + "/quarnel/jobrun/20");
  // API calls of the same facade go to the host root.
  ASSERT_TRUE(vantle->Projects()->Get(1));
  auto requests = ApiRequests();
  // The count of one also shows that the two links above were put together without asking the
  // server.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/api/rs/project/1");
}

}  // namespace
}  // namespace vantle::api
