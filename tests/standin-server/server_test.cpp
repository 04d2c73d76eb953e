// The stand-in server as a test sees it: started through the test support, spoken to over
// loopback with a plain HTTP client.
#include <httplib.h>

#include <fstream>
#include <random>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/standin.hpp"

namespace vantle::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

class StandinServerTest : public ::testing::Test {
 protected:
  void SetUp() override { Launch({}); }

  void Launch(StandinOptions options) {
    // The old server is given up before the next one starts, so server_ stays null if the start
    // fails.
    server_.reset();
    auto started = StandinServer::Start(std::move(options));
    ASSERT_TRUE(started) << started.error().message;
    server_ = std::move(*started);
  }

  httplib::Client Client() const {
    httplib::Client client(server_->BaseURL());
    // CertFile is empty for a plain HTTP server. With TLS the generated certificate serves as its
    // own authority, since no system store knows it.
    if (!server_->CertFile().empty()) client.set_ca_cert_path(server_->CertFile().string());
    client.set_read_timeout(30s);
    client.set_url_encode(false);  // send targets exactly as written
    return client;
  }

  // Returns the raw result so that callers can examine refusals too. The token goes into the form
  // body as it is, so it must not contain characters that need form encoding.
  httplib::Result Exchange(const std::string& api_token, const std::string& basic = "") {
    auto client = Client();
    httplib::Headers headers;
    if (!basic.empty()) headers.emplace("Authorization", basic);
    return client.Post("/api/uaa/oauth/token", headers, "grant_type=apitoken&token=" + api_token,
                       "application/x-www-form-urlencoded");
  }

  // Uses EXPECT because a function that returns a value cannot use ASSERT. No reply gives an empty
  // string, and so does a JSON reply without an access_token.
  std::string Bearer(const std::string& api_token = StandinServer::kApiToken) {
    auto reply = Exchange(api_token);
    EXPECT_TRUE(reply);
    if (!reply) return "";
    EXPECT_EQ(reply->status, 200) << reply->body;
    return Json::parse(reply->body).value("access_token", "");
  }

  httplib::Result Get(const std::string& path, const std::string& bearer) {
    auto client = Client();
    return client.Get(path, httplib::Headers{{"Authorization", "Bearer " + bearer}});
  }

  httplib::Result PostJson(const std::string& path, const Json& body, const std::string& bearer) {
    auto client = Client();
    return client.Post(path, httplib::Headers{{"Authorization", "Bearer " + bearer}}, body.dump(),
                       "application/json");
  }

  // The session is named in the query, while the multipart body carries nothing but the given
  // items.
  httplib::Result Upload(std::int64_t session, const httplib::MultipartFormDataItems& items,
                         const std::string& bearer) {
    auto client = Client();
    return client.Post("/api/rs/upload/file?id=" + std::to_string(session),
                       httplib::Headers{{"Authorization", "Bearer " + bearer}}, items);
  }

  // A manual upload session in the open launch 11 of the default fixture.
  std::int64_t OpenSession(const std::string& bearer) {
    // The server accepts project id 0 here together with the launch id. A result of 0 stands for
    // failure, so callers can test for it before they upload.
    auto reply =
        PostJson("/api/rs/upload/session?manual=true",
                 Json{{"projectId", 0}, {"launchId", 11}, {"environment", Json::array()}}, bearer);
    EXPECT_TRUE(reply && reply->status == 200);
    return reply && reply->status == 200 ? Json::parse(reply->body)["id"].get<std::int64_t>() : 0;
  }

  static std::string ReadFile(const std::filesystem::path& path) {
    // Binary mode keeps line ends and other control bytes as they are on disk, which the
    // byte-for-byte comparisons rely on.
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  std::unique_ptr<StandinServer> server_;
};

// Refusals are checked twice: the client sees the same 401 in each case, and only the "auth" field
// of the server's log tells a missing, unknown or malformed header apart.
TEST_F(StandinServerTest, BearerTokenIsRequiredAndChecked) {
  std::string bearer = Bearer();
  ASSERT_FALSE(bearer.empty());
  auto me = Get("/api/uaa/account/me", bearer);
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
  EXPECT_EQ(Json::parse(me->body)["username"], "ci-bot");

  struct Case {
    const char* name;
    httplib::Headers headers;
    const char* auth;
  };
  const Case cases[] = {
      {"missing", {}, "missing"},
      {"unknown", {{"Authorization", "Bearer not-a-token"}}, "unknown"},
      {"basic instead of bearer", {{"Authorization", "Basic Og=="}}, "malformed"},
  };
  for (const auto& c : cases) {
    auto client = Client();
    auto reply = client.Get("/api/rs/project/1", c.headers);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, 401) << c.name;
    Json body = Json::parse(reply->body);
    EXPECT_EQ(body["status"], 401) << c.name;
    EXPECT_EQ(body["path"], "/api/rs/project/1") << c.name;
    // Requests are sent one after another, so the last log entry belongs to the reply just
    // received.
    EXPECT_EQ(server_->Requests().back()["auth"], c.auth) << c.name;
  }

  auto wrong = Exchange("vt-wrong-token");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_EQ(Json::parse(wrong->body)["error"], "invalid_token");

  // The same bearer was accepted at the start of this test, so the 401 that follows is due to the
  // revocation.
  ASSERT_TRUE(server_->RevokeTokens());
  auto revoked = Get("/api/uaa/account/me", bearer);
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->status, 401);
}

TEST_F(StandinServerTest, TokenLifetimeDecidesExpiresInAndExpiry) {
  struct Case {
    Json lifetime;
    bool has_expires_in;
    int api_status;
  };
  const Case cases[] = {
      {3600, true, 200},
      {nullptr, false, 200},  // no expiry at all
      {0, true, 401},         // expired the moment it is issued
  };
  for (const auto& c : cases) {
    // JSON null becomes an empty optional, meaning no expiry, while 0 has to arrive as a real
    // value, because it means a token that has expired already.
    ASSERT_TRUE(server_->SetTokenLifetime(
        c.lifetime.is_null() ? std::nullopt : std::optional<int>(c.lifetime.get<int>())));
    auto reply = Exchange(StandinServer::kApiToken);
    ASSERT_TRUE(reply);
    Json token = Json::parse(reply->body);
    EXPECT_EQ(token.contains("expires_in"), c.has_expires_in) << c.lifetime;
    if (c.has_expires_in) {
      EXPECT_EQ(token["expires_in"], c.lifetime);
    }
    auto me = Get("/api/uaa/account/me", token["access_token"].get<std::string>());
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, c.api_status) << c.lifetime;
    if (c.api_status == 401) {
      // The log says "expired" and not "unknown", so the server still recognises the token.
      EXPECT_EQ(server_->Requests().back()["auth"], "expired");
    }
  }
}

TEST_F(StandinServerTest, TokenReplyFormatsAndBasicRefusal) {
  ASSERT_TRUE(server_->SetToken(Json{{"format", "form"}, {"lifetime", 5}, {"tokenType", "MAC"}}));
  auto form = Exchange(StandinServer::kApiToken);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->get_header_value("Content-Type"), "application/x-www-form-urlencoded");
  // MatchesRegex has to match the whole body, so the order of the fields and the lower-case hex
  // form of the token are fixed as well.
  EXPECT_THAT(form->body,
              ::testing::MatchesRegex("access_token=[0-9a-f]+&token_type=MAC&expires_in=5"));

  // This call leaves the lifetime out, and the "5" below shows that the value from the first
  // SetToken call is kept.
  ASSERT_TRUE(server_->SetToken(Json{{"format", "json"}, {"expiresAsText", true}}));
  auto text = Exchange(StandinServer::kApiToken);
  ASSERT_TRUE(text);
  EXPECT_EQ(Json::parse(text->body)["expires_in"], "5");

  // The refusal concerns exchanges that carry a Basic header; the same exchange without one
  // succeeds right after.
  ASSERT_TRUE(server_->RefuseBasic());
  auto with_basic = Exchange(StandinServer::kApiToken, "Basic Og==");
  ASSERT_TRUE(with_basic);
  EXPECT_EQ(with_basic->status, 401);
  auto without = Exchange(StandinServer::kApiToken);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->status, 200);

  auto exchanges = server_->RequestsTo("/api/uaa/oauth/token");
  // The four entries are the form reply, the text reply, the exchange with Basic and the one
  // without, so indexes 2 and 3 are the last two.
  ASSERT_EQ(exchanges.size(), 4u);
  EXPECT_EQ(exchanges[2]["auth"], "basic");
  EXPECT_EQ(HeaderOf(exchanges[2], "Authorization"), "Basic [redacted]");
  EXPECT_EQ(exchanges[3]["auth"], "none");
  // The form is logged in the order sent, with the API token kept out of the log.
  EXPECT_EQ(
      exchanges[3]["body"]["fields"],
      Json::parse(
          R"([{"name":"grant_type","value":"apitoken"},{"name":"token","value":"[redacted]"}])"));
  // Searching the raw log text covers headers, queries and bodies at once, not just the field
  // checked above.
  EXPECT_EQ(ReadFile(server_->LogFile()).find(StandinServer::kApiToken), std::string::npos);
}

TEST_F(StandinServerTest, TokenEndpointAnswersBelowAnyEndpointPath) {
  auto client = Client();
  for (const char* path : {"//api/uaa/oauth/token", "/quarnel/api/uaa/oauth/token"}) {
    auto reply = client.Post(path, "grant_type=apitoken&token=vt-alice-token",
                             "application/x-www-form-urlencoded");
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(reply->status, 200) << path;
    // The log keeps the path as it was received, with the extra slash or the leading folder,
    // though both reach the same endpoint.
    EXPECT_EQ(server_->Requests().back()["path"], path);
  }
}

// Sends four files in one request and follows them to three places: the session folder, the parts
// in the request log and the file list in the server's state.
TEST_F(StandinServerTest, UploadedFilesAreStoredByteForByte) {
  std::string bearer = Bearer();
  std::int64_t session = OpenSession(bearer);
  ASSERT_NE(session, 0);

  // All 256 byte values include zero bytes and line ends, which storage that treats content as
  // text would cut or change.
  std::string every_byte;
  for (int i = 0; i < 256; ++i) every_byte += static_cast<char>(i);
  // 3 MiB plus 17 gives 3145745 bytes, so reading in blocks of a power of two ends with a partial
  // block. The fixed seed makes the content the same in each run.
  std::string large(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 random(7);
  for (auto& c : large) c = static_cast<char>(random());
  const httplib::MultipartFormDataItems items = {
      {"file", R"({"uuid":"a","status":"passed"})", "a-result.json", "application/octet-stream"},
      {"file", every_byte, "bytes.bin", "application/octet-stream"},
      {"file", "", "empty.txt", "application/octet-stream"},
      {"file", large, "video.mp4", "application/octet-stream"},
  };
  auto reply = Upload(session, items, bearer);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200) << reply->body;

  for (const auto& item : items) {
    EXPECT_EQ(ReadFile(server_->SessionDir(session) / item.filename), item.content)
        << item.filename;
  }
  auto uploads = server_->RequestsTo("/api/rs/upload/file", "POST");
  ASSERT_EQ(uploads.size(), 1u);
  Json parts = uploads[0]["body"]["parts"];
  ASSERT_EQ(parts.size(), items.size());
  // The parts are compared by index, so the log must list them in the order in which they were
  // sent.
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(parts[i]["filename"], items[i].filename);
    EXPECT_EQ(parts[i]["name"], "file");
    EXPECT_EQ(parts[i]["size"], items[i].content.size());
  }
  auto state = server_->State();
  ASSERT_TRUE(state);
  for (const auto& s : (*state)["sessions"]) {
    if (s["id"] == session) {
      EXPECT_EQ(s["files"].size(), items.size());
    }
  }
}

TEST_F(StandinServerTest, RefusedUploadsStoreNothingAndKeepTheConnectionUsable) {
  std::string bearer = Bearer();
  std::int64_t session = OpenSession(bearer);
  const httplib::MultipartFormDataItems file = {
      {"file", "content", "r-result.json", "application/octet-stream"}};
  struct Case {
    const char* name;
    std::string target;
    std::string bearer;
    httplib::MultipartFormDataItems items;
    int status;
  };
  const Case cases[] = {
      {"no token", "/api/rs/upload/file?id=" + std::to_string(session), "", file, 401},
      {"unknown session", "/api/rs/upload/file?id=999999", bearer, file, 404},
      {"name leaving the folder",
       "/api/rs/upload/file?id=" + std::to_string(session),
       bearer,
       {{"file", "x", "../escape.json", "application/octet-stream"}},
       400},
  };
  auto client = Client();  // one client: every refusal must leave the connection in step
  for (const auto& c : cases) {
    httplib::Headers headers;
    // An empty bearer leaves the header out altogether, which differs from sending "Bearer" with
    // nothing after it.
    if (!c.bearer.empty()) headers.emplace("Authorization", "Bearer " + c.bearer);
    auto reply = client.Post(c.target, headers, c.items);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
  }
  auto ok = client.Post("/api/rs/upload/file?id=" + std::to_string(session),
                        httplib::Headers{{"Authorization", "Bearer " + bearer}}, file);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);

  std::vector<std::string> stored;
  // The walk starts at the data folder, not at the session folder, so a file stored in the wrong
  // place would show up too. The request log lies in the same tree and is left out.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(server_->DataDir())) {
    if (entry.is_regular_file() && entry.path() != server_->LogFile()) {
      stored.push_back(std::filesystem::relative(entry.path(), server_->DataDir()).string());
    }
  }
  EXPECT_THAT(stored, ElementsAre(std::to_string(session) + "/r-result.json"));
  // From a session folder, "../escape.json" would end up here, directly in the data folder.
  EXPECT_FALSE(std::filesystem::exists(server_->DataDir() / "escape.json"));
}

TEST_F(StandinServerTest, ScriptedRepliesTakeTheNextRequestsOnly) {
  std::string bearer = Bearer();
  // Two uses on a wildcard path turn three requests into 503, 503 and 200.
  ASSERT_TRUE(server_->FailNext("/api/rs/project/*", 503, 2));
  ReplyFault plain{"/api/rs/job/1", 502, 1, "GET", "upstream broke", ""};
  ASSERT_TRUE(server_->ScriptReply(plain));
  // The empty method lets the GET below use this reply, and the empty body is sent as such, not
  // replaced by the real launch. The next request for launch 11 gets the stored record again.
  ReplyFault empty{"/api/rs/launch/11", 200, 1, "", "", ""};
  ASSERT_TRUE(server_->ScriptReply(empty));

  std::vector<int> statuses;
  for (int i = 0; i < 3; ++i) statuses.push_back(Get("/api/rs/project/1", bearer)->status);
  EXPECT_THAT(statuses, ElementsAre(503, 503, 200));

  auto job = Get("/api/rs/job/1", bearer);
  EXPECT_EQ(job->status, 502);
  EXPECT_EQ(job->body, "upstream broke");
  EXPECT_EQ(Get("/api/rs/job/1", bearer)->status, 200);

  auto launch = Get("/api/rs/launch/11", bearer);
  EXPECT_EQ(launch->status, 200);
  EXPECT_EQ(launch->body, "");
  EXPECT_EQ(Json::parse(Get("/api/rs/launch/11", bearer)->body)["name"], "Build #42");

  // The pattern leaves out the token exchange, so index 0 is the first scripted 503 and index 2
  // the first project request that was answered normally.
  auto faulted = server_->RequestsTo("/api/rs/*");
  ASSERT_GE(faulted.size(), 2u);
  EXPECT_EQ(faulted[0]["fault"], "status");
  EXPECT_EQ(faulted[0]["status"], 503);
  EXPECT_TRUE(faulted[2]["fault"].is_null());
}

TEST_F(StandinServerTest, DroppedUploadLeavesNoFileAndIsLogged) {
  std::string bearer = Bearer();
  std::int64_t session = OpenSession(bearer);
  // The connection is cut after 64 KiB of a body that is larger than 512 KiB, so the file part is
  // still incomplete at that moment.
  ASSERT_TRUE(server_->DropNext("/api/rs/upload/file", 64 * 1024));
  const httplib::MultipartFormDataItems items = {
      {"file", std::string(512 * 1024, 'x'), "big.bin", "application/octet-stream"}};
  auto dropped = Upload(session, items, bearer);
  // A cut connection may reach the client as no result at all, so the check only rules out a reply
  // of 200.
  EXPECT_FALSE(dropped && dropped->status == 200);
  EXPECT_FALSE(std::filesystem::exists(server_->SessionDir(session) / "big.bin"));

  // The drop was armed for one request, so the same upload now goes through and must store the
  // complete file.
  auto again = Upload(session, items, bearer);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(ReadFile(server_->SessionDir(session) / "big.bin"), items[0].content);

  auto uploads = server_->RequestsTo("/api/rs/upload/file");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0]["dropped"], true);
  // No reply was sent for the dropped request, and the log shows this as status 0.
  EXPECT_EQ(uploads[0]["status"], 0);
  EXPECT_EQ(uploads[1]["dropped"], false);
  // Only the temporary name of the cut part could have been left behind.
  for (const auto& entry : std::filesystem::directory_iterator(server_->SessionDir(session))) {
    EXPECT_EQ(entry.path().filename(), "big.bin");
  }
}

TEST_F(StandinServerTest, DelayHoldsTheReplyBack) {
  std::string bearer = Bearer();
  ASSERT_TRUE(server_->Delay("/api/rs/project/1", 300ms));
  // The clock starts after the token exchange, so only the delayed request is measured. There is
  // no upper limit, because a busy machine may take longer than 300 ms.
  auto start = std::chrono::steady_clock::now();
  auto reply = Get("/api/rs/project/1", bearer);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_GE(took, 300ms);
  EXPECT_EQ(server_->Requests().back()["fault"], "delay");
}

TEST_F(StandinServerTest, KeptAliveConnectionServesManyRequests) {
  std::string bearer = Bearer();
  // The exchange in Bearer used a request and a connection of its own. Clearing the log first
  // leaves 20 requests and one connection for the loop.
  ASSERT_TRUE(server_->ClearLog());
  auto client = Client();
  client.set_keep_alive(true);
  for (int i = 0; i < 20; ++i) {
    auto reply =
        client.Get("/api/rs/project/1", httplib::Headers{{"Authorization", "Bearer " + bearer}});
    ASSERT_TRUE(reply);
  }
  EXPECT_EQ(server_->Requests().size(), 20u);
  EXPECT_EQ(server_->ConnectionCount(), 1u);
}

// With 250 test cases and a page size of 100, pages 0, 1 and 2 hold 100, 100 and 50 entries.
// Sorting by id downwards puts 250 first.
TEST_F(StandinServerTest, TestCasesComeInPagesNewestFirst) {
  std::string bearer = Bearer();
  std::vector<std::size_t> sizes;
  std::int64_t first_id = 0;
  for (int page = 0; page < 3; ++page) {
    auto reply = Get("/api/rs/testcase/__search?projectId=1&rql=true&page=" + std::to_string(page) +
                         "&size=100&sort=id,desc",
                     bearer);
    ASSERT_TRUE(reply);
    Json body = Json::parse(reply->body);
    EXPECT_EQ(body["number"], page);
    EXPECT_EQ(body["totalPages"], 3);
    sizes.push_back(body["content"].size());
    if (page == 0) first_id = body["content"][0]["id"];
  }
  EXPECT_THAT(sizes, ElementsAre(100u, 100u, 50u));
  EXPECT_EQ(first_id, 250);

  // In the query "+" stands for a space and "%3D" for the equals sign, so the filter reads "id =
  // 12". The log keeps the encoded form.
  auto one = Get("/api/rs/launch/__search?projectId=1&rql=id+%3D+12&size=10", bearer);
  ASSERT_TRUE(one);
  Json launches = Json::parse(one->body)["content"];
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["id"], 12);
  EXPECT_EQ(server_->Requests().back()["query"], "projectId=1&rql=id+%3D+12&size=10");
}

// Follows one run through start, lookup, session and stop, and checks at each step that the server
// still means the same run.
TEST_F(StandinServerTest, JobRunLifecycle) {
  std::string bearer = Bearer();
  // The spaces and the ampersand go unchanged into JSON bodies but must be encoded in a query; a
  // raw ampersand would end the jobUid value early.
  const std::string job_uid = "web shop & co";
  Json start{{"projectId", 1},
             {"ci", {{"type", "github"}}},
             {"job", {{"uid", job_uid}, {"name", "Build"}, {"url", ""}, {"parameters", nullptr}}},
             {"jobRun", {{"uid", "77"}, {"name", "#77"}, {"url", ""}, {"parameters", nullptr}}},
             {"launch", {{"name", ""}, {"tags", nullptr}, {"autoclose", false}}}};
  auto started = PostJson("/api/rs/upload/start", start, bearer);
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 200) << started->body;
  Json run = Json::parse(started->body);

  auto found = Get("/api/rs/upload/jobrun?projectId=1&jobUid=web+shop+%26+co&jobRunUid=77", bearer);
  ASSERT_TRUE(found);
  // The lookup must return the same object as the start request did, not just the same id.
  EXPECT_EQ(Json::parse(found->body), run);
  auto missing = Get("/api/rs/upload/jobrun?projectId=1&jobUid=web+shop&jobRunUid=77", bearer);
  EXPECT_EQ(Json::parse(missing->body)["status"], 404);

  // The body names the run but no launch, so the launch id in the reply has to come from the run
  // started above.
  auto session = PostJson("/api/rs/upload/session",
                          Json{{"projectId", 1},
                               {"jobUid", job_uid},
                               {"jobRunUid", "77"},
                               {"environment", Json::array()}},
                          bearer);
  ASSERT_EQ(session->status, 200) << session->body;
  EXPECT_EQ(Json::parse(session->body)["launchId"], run["launchId"]);

  auto stopped = PostJson(
      "/api/rs/upload/stop",
      Json{{"projectId", 1}, {"jobUid", job_uid}, {"jobRunUid", "77"}, {"status", "passed"}},
      bearer);
  ASSERT_EQ(stopped->status, 200);
  auto state = server_->State();
  ASSERT_TRUE(state);
  // Without this flag the test would also pass if the run were absent from the state, because the
  // check inside the loop would not be reached.
  bool seen = false;
  for (const auto& r : (*state)["jobRuns"]) {
    if (r["id"] == run["jobRunId"]) {
      seen = true;
      EXPECT_EQ(r["status"], "passed");
    }
  }
  EXPECT_TRUE(seen);

  // Job run 20 was not started in this test; it comes with the default fixture, as does its plan
  // of six entries.
  auto plan = Get("/api/rs/jobrun/20/plan", bearer);
  ASSERT_TRUE(plan);
  Json entries = Json::parse(plan->body);
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0],
            Json::parse(R"({"id":1,"selector":"tests.checkout.CheckoutTest#test_checkout_001"})"));
}

TEST_F(StandinServerTest, LaunchBecomesReadyAfterConfiguredPollsAndResetRestoresFixture) {
  std::string bearer = Bearer();
  std::vector<bool> ready;
  for (int i = 0; i < 3; ++i) {
    // Each progress request counts as a poll: the first two answer false and the third true. After
    // the reset the first poll answers false again, so the counter is restored as well.
    ready.push_back(Json::parse(Get("/api/rs/launch/12/progress", bearer)->body)["ready"]);
  }
  EXPECT_THAT(ready, ElementsAre(false, false, true));

  auto created =
      PostJson("/api/rs/launch/new",
               Json{{"projectId", 2}, {"autoclose", false}, {"tags", {"nightly"}}}, bearer);
  ASSERT_EQ(created->status, 200);
  std::int64_t id = Json::parse(created->body)["id"];
  // Finding the new launch here shows that the 404 after the reset is caused by the reset.
  EXPECT_EQ(Get("/api/rs/launch/" + std::to_string(id), bearer)->status, 200);

  ASSERT_TRUE(server_->Reset());
  EXPECT_TRUE(server_->Requests().empty());
  bearer = Bearer();  // tokens were forgotten too
  EXPECT_EQ(Get("/api/rs/launch/" + std::to_string(id), bearer)->status, 404);
  EXPECT_EQ(Json::parse(Get("/api/rs/launch/12/progress", bearer)->body)["ready"], false);
}

TEST_F(StandinServerTest, ServesHttpsWithTheGeneratedCertificate) {
  // Replaces the plain server from SetUp; the second field turns TLS on. Client then picks up the
  // new certificate by itself, so the helpers work unchanged.
  Launch(StandinOptions{{}, true, {}});
  EXPECT_THAT(server_->BaseURL(), HasSubstr("https://127.0.0.1:"));
  std::string bearer = Bearer();
  auto me = Get("/api/uaa/account/me", bearer);
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
  EXPECT_EQ(server_->Requests().back()["tls"], true);

  httplib::Client unverified(
      server_->BaseURL());  // the system store does not know this certificate
  // The TLS handshake fails before any HTTP is exchanged, so the result is empty and holds no
  // status such as 401.
  auto refused = unverified.Get("/api/uaa/account/me");
  EXPECT_FALSE(refused);
}

TEST_F(StandinServerTest, CommandLineFaultsAreArmedAtStart) {
  // The "x1" makes the fault last for one request, hence 500 and then 200. A lifetime of "none"
  // leaves expires_in out of the token reply.
  Launch(StandinOptions{
      {}, false, {"--fail", "GET /api/rs/project/*=500x1", "--token-lifetime", "none"}});
  std::string bearer = Bearer();
  EXPECT_FALSE(server_->RequestsTo("/api/uaa/oauth/token").empty());
  EXPECT_EQ(Get("/api/rs/project/1", bearer)->status, 500);
  EXPECT_EQ(Get("/api/rs/project/1", bearer)->status, 200);
  auto reply = Exchange(StandinServer::kApiToken);
  EXPECT_FALSE(Json::parse(reply->body).contains("expires_in"));
}

TEST_F(StandinServerTest, DiscardedUploadsAreRecordedButNotWritten) {
  Launch(StandinOptions{.args = {"--discard-uploads"}});
  std::string bearer = Bearer();
  std::int64_t session = OpenSession(bearer);
  auto reply = Upload(
      session, {{"file", std::string(4096, 'r'), "r-result.json", "application/octet-stream"}},
      bearer);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  // Even the session's folder is not created, although the upload was answered with 200.
  EXPECT_FALSE(std::filesystem::exists(server_->SessionDir(session)));
  auto state = server_->State();
  ASSERT_TRUE(state);
  // Stays null if the session is not found, so the comparison below fails in that case too. The
  // size of 4096 is recorded although the content was thrown away.
  Json files;
  for (const auto& s : (*state)["sessions"]) {
    if (s["id"] == session) files = s["files"];
  }
  EXPECT_EQ(files, Json::parse(R"([{"name":"r-result.json","size":4096}])"));
}

TEST_F(StandinServerTest, ForkedChildDoesNotStopTheServer) {
  // The child gets its own copy of server_, which refers to the same running server. Destroying
  // that copy must neither stop the server nor delete its folder, since both are still used by the
  // parent.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    server_.reset();  // as a forked helper or death test would on its way out
    // _exit skips exit handlers and static destructors, so the child neither goes on into the test
    // runner nor writes out output buffered by the parent.
    _exit(0);
  }
  int status = 0;
  // Waiting first makes sure that the child has finished its reset before the server and its
  // folder are checked.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(Bearer().empty());
  EXPECT_TRUE(std::filesystem::exists(server_->Dir()));
}

}  // namespace
}  // namespace vantle::testing
