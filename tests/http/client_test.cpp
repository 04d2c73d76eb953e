// The client against the stand-in server over loopback: token exchange, requests, replies, errors,
// TLS and connection reuse.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/models.hpp"
#include "concurrency/context.hpp"
#include "http/client.hpp"
#include "per_test_client.hpp"
#include "support/scoped_env.hpp"
#include "support/standin_suite.hpp"
#include "support/temp_dir.hpp"

namespace vantle::http {
namespace {

using testing::HeaderOf;
using testing::Json;
using testing::ReplyFault;
using testing::StandinServer;
using testing::StandinSuite;

constexpr const char* kTokenPaths = "*/api/uaa/oauth/token";
constexpr const char* kAccountPath = "/api/uaa/account/me";

class ClientTest : public PerTestClientSuite {
 protected:
  // GET of the signed-in account, decoded.
  static Result<api::Account> GetAccount(Client& client) {
    // Building and sending can each fail, and both failures come back through the one Result, so
    // tests see a bad endpoint and a refused call in the same way. The account is returned only
    // after the reply was decoded into it.
    auto request = client.NewRequest("GET", kAccountPath, std::nullopt);
    if (!request) return Fail(request.error());
    api::Account account;
    auto response = DoInto(client, *request, account);
    if (!response) return Fail(response.error());
    return account;
  }
};

TEST_F(ClientTest, ExchangesTheApiTokenAndSendsTheBearerToken) {
  auto client = MakeClient();
  auto account = GetAccount(*client);
  ASSERT_TRUE(account) << account.error().message;
  EXPECT_EQ(account->Username, "ci-bot");

  auto tokens = server_->RequestsTo(kTokenPaths);
  // ASSERT rather than EXPECT: it leaves the test at once, so tokens[0] is not read from an empty
  // list.
  ASSERT_EQ(tokens.size(), 1u);
  const Json& t = tokens[0];
  EXPECT_EQ(t["method"], "POST");
  // The path begins with the running test's name, which shows that the suite's default endpoint
  // carries that name as its path. Hence the leading wildcard in kTokenPaths, while kAccountPath
  // is matched exactly: API calls go to the server's root.
  EXPECT_EQ(t["path"], std::string("/") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                           "/api/uaa/oauth/token");
  EXPECT_EQ(HeaderOf(t, "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(HeaderOf(t, "Authorization"), "Basic [redacted]");
  ASSERT_EQ(t["body"]["kind"], "form");
  const Json& fields = t["body"]["fields"];
  // The form must hold exactly these two fields in this order; the checks below go by index, so a
  // reordered form fails too.
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0]["name"], "grant_type");
  EXPECT_EQ(fields[0]["value"], "apitoken");
  EXPECT_EQ(fields[1]["name"], "token");

  auto calls = server_->RequestsTo(kAccountPath);
  ASSERT_EQ(calls.size(), 1u);
  // The log shows the scheme but replaces the credential, so the header check alone could not tell
  // a good token from a bad one. The server's own verdict is checked for that.
  EXPECT_EQ(calls[0]["auth"], "ok");
  EXPECT_EQ(HeaderOf(calls[0], "Authorization"), "Bearer [redacted]");
  EXPECT_EQ(HeaderOf(calls[0], "Accept"), "application/json");
  EXPECT_EQ(HeaderOf(calls[0], "Content-Type"), "application/json");
}

TEST_F(ClientTest, ReusesTheTokenUntilTenSecondsBeforeExpiry) {
  struct Case {
    const char* name;
    Json token_settings;
    // A token is renewed 10 seconds early, so a 5-second token is already due when it arrives and
    // three calls make 3 exchanges. An hour leaves 3590 usable seconds, so 1 exchange serves all
    // three. A reply without a lifetime also gives 1: the token is kept.
    std::size_t exchanges_for_three_calls;
  };
  const std::vector<Case> cases = {
      {"no expires_in", Json{{"lifetime", nullptr}}, 1},
      {"an hour", Json{{"lifetime", 3600}}, 1},
      {"5 seconds", Json{{"lifetime", 5}}, 3},
      {"5 seconds as text", Json{{"lifetime", 5}, {"expiresAsText", true}}, 3},
      {"5 seconds in a form reply", Json{{"lifetime", 5}, {"format", "form"}}, 3},
      {"an hour in a form reply", Json{{"lifetime", 3600}, {"format", "form"}}, 1},
  };
  for (const auto& c : cases) {
    // The counts below are exact, so each case needs an empty log, and a new client as well: a
    // token cached by the previous one would hide an exchange.
    ASSERT_TRUE(server_->Reset());
    ASSERT_TRUE(server_->SetToken(c.token_settings));
    auto client = MakeClient();
    for (int i = 0; i < 3; ++i) {
      auto account = GetAccount(*client);
      ASSERT_TRUE(account) << c.name << ": " << account.error().message;
    }
    EXPECT_EQ(server_->RequestsTo(kTokenPaths).size(), c.exchanges_for_three_calls) << c.name;
    for (const Json& call : server_->RequestsTo(kAccountPath))
      EXPECT_EQ(call["auth"], "ok") << c.name;
  }
}

TEST_F(ClientTest, FallsBackToPlainTokenRequestAndRemembersIt) {
  ASSERT_TRUE(server_->RefuseBasic());
  ASSERT_TRUE(server_->SetTokenLifetime(5));  // every call needs a new token
  auto client = MakeClient();
  ASSERT_TRUE(GetAccount(*client));
  auto tokens = server_->RequestsTo(kTokenPaths);
  // One call makes two exchanges: the first with Basic authentication is answered 401, the second
  // leaves the Authorization header out and gets 200. The caller sees only the success.
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(HeaderOf(tokens[0], "Authorization"), "Basic [redacted]");
  EXPECT_EQ(tokens[0]["status"], 401);
  EXPECT_EQ(HeaderOf(tokens[1], "Authorization"), "");
  EXPECT_EQ(tokens[1]["status"], 200);

  // A second client of the same run asks the remembered way at once.
  auto again = MakeClient();
  ASSERT_TRUE(GetAccount(*again));
  tokens = server_->RequestsTo(kTokenPaths);
  // Three entries and not four: the new client skips the Basic attempt. What was learned therefore
  // lives outside the client object and outlasts any one of them.
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(HeaderOf(tokens[2], "Authorization"), "");
}

TEST_F(ClientTest, ConcurrentRequestsWaitForOneExchange) {
  // The delay keeps the first exchange open while the other threads arrive. Without it the token
  // could be cached before they start, and the test would pass without any of them having to wait.
  ASSERT_TRUE(server_->Delay(kTokenPaths, std::chrono::milliseconds(300)));
  auto client = MakeClient();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // Threads only count their successes, and the checks run on the test's own thread after the
      // joins. A failed ASSERT inside the lambda would leave just the lambda, not the test.
      if (GetAccount(*client)) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(server_->RequestsTo(kTokenPaths).size(), 1u);
  EXPECT_EQ(server_->RequestsTo(kAccountPath).size(), 8u);
}

TEST_F(ClientTest, RevokedTokenFailsOneRequestAndTheNextExchangesAgain) {
  auto client = MakeClient();
  ASSERT_TRUE(GetAccount(*client));
  ASSERT_TRUE(server_->RevokeTokens());

  // The request that meets the revocation gets its 401 and is not repeated behind the caller.
  auto refused = GetAccount(*client);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 401);
  // Still the one exchange from the start: the 401 drops the cached token but does not fetch
  // another. That is left to the next request.
  EXPECT_EQ(server_->RequestsTo(kTokenPaths).size(), 1u);

  // Every later request works again with a freshly exchanged token.
  for (int i = 0; i < 3; ++i) {
    auto account = GetAccount(*client);
    ASSERT_TRUE(account) << i << ": " << account.error().message;
  }
  EXPECT_EQ(server_->RequestsTo(kTokenPaths).size(), 2u);
  auto calls = server_->RequestsTo(kAccountPath);
  // One call before the revocation, one refused, three after it. In log order index 1 is the
  // refused one and 0, 2, 3 and 4 succeed.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[1]["status"], 401);
  for (std::size_t i : {0u, 2u, 3u, 4u}) EXPECT_EQ(calls[i]["status"], 200) << i;
}

TEST_F(ClientTest, OnlyAnUnauthorizedReplyDropsTheCachedToken) {
  struct Case {
    int status;
    // Counts all exchanges of the case, the first call's included. So 2 means the failure cost the
    // client its token, and 1 means the third call still used the first token.
    std::size_t exchanges;
  };
  for (const Case& c : {Case{401, 2}, Case{403, 1}, Case{404, 1}, Case{500, 1}, Case{503, 1}}) {
    ASSERT_TRUE(server_->Reset());
    auto client = MakeClient();
    ASSERT_TRUE(GetAccount(*client));
    // The scripted status hits a single request: the second call fails with it and the third must
    // succeed. For 401 the token itself was still good, so the status alone makes the client drop
    // it.
    ASSERT_TRUE(server_->FailNext(kAccountPath, c.status));
    auto failed = GetAccount(*client);
    ASSERT_FALSE(failed) << c.status;
    EXPECT_EQ(failed.error().status, c.status);
    ASSERT_TRUE(GetAccount(*client)) << c.status;
    EXPECT_EQ(server_->RequestsTo(kTokenPaths).size(), c.exchanges) << c.status;
  }
}

TEST_F(ClientTest, ConcurrentRequestsAfterARevocationShareOneNewExchange) {
  auto client = MakeClient();
  ASSERT_TRUE(GetAccount(*client));
  ASSERT_TRUE(server_->RevokeTokens());
  // Several requests may meet the old token at once; they all drop the same token, so one
  // exchange serves them all afterwards.
  auto run_all = [&] {
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
      threads.emplace_back([&] {
        if (GetAccount(*client)) ++ok;
      });
    }
    for (auto& t : threads) t.join();
    return ok.load();
  };
  // The result is ignored on purpose. How many of the six meet the old token, and how many already
  // get the new one, depends on thread timing; only the second round must succeed in full.
  run_all();
  EXPECT_EQ(run_all(), 6);
  // One exchange before the revocation and one after it. A late 401 for the old token must not
  // throw away the new one, or the count would rise above 2.
  EXPECT_EQ(server_->RequestsTo(kTokenPaths).size(), 2u);
}

TEST_F(ClientTest, WrongApiTokenFailsEveryRequestWithoutShowingIt) {
  auto client = MakeClient({.Token = "vt-wrong-secret"});
  auto account = GetAccount(*client);
  ASSERT_FALSE(account);
  const std::string& text = account.error().message;
  std::string expected_start = "Get \"" + server_->BaseURL() + kAccountPath +
                               "\": oauth2: cannot fetch token: 401 Unauthorized\nResponse: ";
  // rfind with position 0 can match only at the start of the text, so this is a starts-with test.
  // The rest of the message holds the server's reply and is not fixed here.
  EXPECT_EQ(text.rfind(expected_start, 0), 0u) << text;
  EXPECT_NE(text.find("\nThe server refused the API token"), std::string::npos) << text;
  // The message quotes the server's reply to the token request, so the token must not turn up
  // there either.
  EXPECT_EQ(text.find("vt-wrong-secret"), std::string::npos) << text;
  // The 401 belongs to the token exchange, not to the account call, which was never sent. The
  // error therefore counts as a transport failure and not as an HTTP reply.
  EXPECT_EQ(account.error().kind, ErrorKind::Transport);
  EXPECT_TRUE(server_->RequestsTo(kAccountPath).empty());

  // Both forms were tried, nothing was remembered, and the next request tries again.
  EXPECT_EQ(server_->RequestsTo(kTokenPaths).size(), 2u);
  EXPECT_FALSE(GetAccount(*client));
  // Each failing call costs two exchanges, one with the Basic header and one without, so two calls
  // make 4. Had the client remembered a form that failed, the second call would add only one.
  EXPECT_EQ(server_->RequestsTo(kTokenPaths).size(), 4u);
}

TEST_F(ClientTest, TokenUrlKeepsTheEndpointPathWhileApiCallsGoToTheRoot) {
  struct Case {
    std::string suffix;
    // The endpoint's path is put before the token path as it stands: "/" plus
    // "/api/uaa/oauth/token" gives the double slash, and "/quarnel/v2" is kept whole.
    std::string token_path;
  };
  const std::vector<Case> cases = {
      {"", "/api/uaa/oauth/token"},
      {"/", "//api/uaa/oauth/token"},  // a slash left on the endpoint doubles
      {"/quarnel/v2", "/quarnel/v2/api/uaa/oauth/token"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(server_->Reset());
    auto client = MakeClient({.Endpoint = server_->BaseURL() + c.suffix});
    auto account = GetAccount(*client);
    ASSERT_TRUE(account) << c.suffix << ": " << account.error().message;
    auto requests = server_->Requests();
    // The exchange comes first and the account call last, so front and back pick them out. The
    // bound keeps the two from being the same entry.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.front()["path"], c.token_path);
    EXPECT_EQ(requests.back()["path"], kAccountPath);
    EXPECT_EQ(client->BaseURL().String(), server_->BaseURL() + c.suffix);
  }
}

TEST_F(ClientTest, EndpointWithoutHttpSchemeFailsAtTheFirstRequest) {
  // In the second case the text before the colon is read as the scheme, so the number after it is
  // no port and is missing from the message. The first has no colon, which leaves the scheme
  // empty. Both endpoints parse, so the client is built and the fault shows only when a request is
  // sent.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"quarnel.example.com", "Get \"/api/uaa/account/me\": unsupported protocol scheme \"\""},
      {"localhost:8080",
       "Get \"localhost:/api/uaa/account/me\": unsupported protocol scheme \"localhost\""},
  };
  for (const auto& [endpoint, error] : cases) {
    auto client = MakeClient({.Endpoint = endpoint});
    ASSERT_NE(client, nullptr);
    auto account = GetAccount(*client);
    ASSERT_FALSE(account) << endpoint;
    EXPECT_EQ(account.error().message, error);
  }
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(ClientTest, UnparsableEndpointIsRefused) {
  auto client = NewClientFromToken(concurrency::Context::Background(),
                                   {.Endpoint = "http://[::1", .Token = "t"});
  ASSERT_FALSE(client);
  // This constructor hands on the parse error unchanged. NewClient puts "Cannot parse endpoint [
  // ... ]" before the same kind of error, as the next test shows.
  EXPECT_EQ(client.error().message, "parse \"http://[::1\": missing ']' in host");
}

TEST_F(ClientTest, ConstructionRefusesMissingOrMalformedSettings) {
  struct Case {
    ClientSettings settings;
    std::string message;
  };
  // Each case breaks one setting and keeps the others valid, so the order in which the settings
  // are checked does not affect the outcome. Messages are compared whole, with the hint on their
  // second line.
  const std::vector<Case> cases = {
      {{.Endpoint = "", .Token = "t"},
       "provide endpoint using --endpoint flag\n"
       "Or set VANTLE_ENDPOINT, or store the endpoint and token once with `vantlectl auth login "
       "--endpoint URL --token TOKEN`."},
      {{.Endpoint = "http://h", .Token = ""},
       "provide token using --token flag\n"
       "Or set VANTLE_TOKEN, or store the endpoint and token once with `vantlectl auth login "
       "--endpoint URL --token TOKEN`."},
      {{.Endpoint = "http://a b", .Token = "t"},
       "Cannot parse endpoint [ http://a b ]: parse \"http://a b\": invalid character \" \" "
       "in host name"},
      {{.Endpoint = "http://h", .Token = "t", .HTTPLimit = 0},
       "invalid http-limit 0: the HTTP connection pool needs a size of at least 1"},
      {{.Endpoint = "http://h:x", .Token = "t"},
       "Cannot parse endpoint [ http://h:x ]: parse \"http://h:x\": invalid port \":x\" after "
       "host"},
  };
  for (const auto& c : cases) {
    auto client = NewClient(concurrency::Context::Background(), c.settings);
    ASSERT_FALSE(client) << c.message;
    EXPECT_EQ(client.error().message, c.message);
  }
  // The counterpart of the cases above: the same settings with nothing broken are accepted, so the
  // refusals come from the changed value.
  EXPECT_TRUE(
      NewClient(concurrency::Context::Background(), {.Endpoint = "http://h", .Token = "t"}));
}

// Pairs a scripted reply with the error text it must produce. With prefix_only the server writes
// the record itself, so only the text up to the status is fixed, and something must follow it.
struct ErrorCase {
  const char* name;
  ReplyFault fault;
  std::string expected;  // the error text, or its start when `prefix_only`
  bool prefix_only = false;
};

TEST_F(ClientTest, StatusOutsideSuccessBecomesTheServerErrorText) {
  const std::string path = "/api/rs/launch/10";
  // The text reads "METHOD path: status message", with the parts after the method taken from the
  // error record in the body. A body that is no such record leaves the path empty and the status
  // 0, and the raw body stands as the message: "boom" gives "GET : 0 boom". In the last case only
  // the path can be read, so "/p" appears, followed by 0 and the raw body.
  const std::vector<ErrorCase> cases = {
      {"plain text body", {.path = path, .status = 500, .body = "boom"}, "GET : 0 boom"},
      {"empty body", {.path = path, .status = 502, .body = ""}, "GET : 0 "},
      {"json that is not the error record",
       {.path = path,
        .status = 400,
        .body = R"({"status":"x"})",
        .content_type = "application/json"},
       R"(GET : 0 {"status":"x"})"},
      {"server error record", {.path = path, .status = 404}, "GET /api/rs/launch/10: 404 ", true},
      // One field of another type (a date for the timestamp) leaves the others readable.
      {"error record with a date timestamp",
       {.path = path,
        .status = 400,
        .body = R"({"timestamp":"2024-05-01T10:00:00Z","path":"/api/rs/project/1",)"
                R"("status":400,"message":"bad id"})",
        .content_type = "application/json"},
       "GET /api/rs/project/1: 400 bad id"},
      {"error record whose only readable field is the path",
       {.path = path,
        .status = 400,
        .body = R"({"path":"/p","status":"bad"})",
        .content_type = "application/json"},
       R"(GET /p: 0 {"path":"/p","status":"bad"})"},
  };
  auto client = MakeClient();
  for (const auto& c : cases) {
    ASSERT_TRUE(server_->ScriptReply(c.fault)) << c.name;
    auto request = client->NewRequest("GET", path, std::nullopt);
    ASSERT_TRUE(request);
    api::Launch launch;
    auto response = DoInto(*client, *request, launch);
    ASSERT_FALSE(response) << c.name;
    if (c.prefix_only) {
      EXPECT_EQ(response.error().message.rfind(c.expected, 0), 0u) << response.error().message;
      EXPECT_GT(response.error().message.size(), c.expected.size()) << c.name;
    } else {
      EXPECT_EQ(response.error().message, c.expected) << c.name;
    }
    EXPECT_EQ(response.error().kind, ErrorKind::Http) << c.name;
    // This is the status of the HTTP reply itself, whatever the text says: the "boom" case prints
    // 0 but carries 500 here. Code that decides by status must use this field and not the message.
    EXPECT_EQ(response.error().status, c.fault.status) << c.name;
  }
}

TEST_F(ClientTest, AnUnreadableSuccessReplyNamesTheRequestInPlainWords) {
  const std::string path = "/api/rs/launch/10";
  struct Case {
    const char* body;
    std::string expected_start;
  };
  // Two different failures: text after a complete object makes the whole reply invalid JSON, while
  // a string where a number belongs is valid JSON of the wrong form. The second message names the
  // record and field, Launch.id.
  const Case cases[] = {
      {R"({"id":10} trailing)", "GET /api/rs/launch/10: the reply is not valid JSON: parse error"},
      {R"({"id":"ten"})",
       "GET /api/rs/launch/10: the reply does not have the expected form: json: cannot unmarshal "
       "string into field Launch.id"},
  };
  auto client = MakeClient();
  for (const auto& c : cases) {
    ASSERT_TRUE(server_->ScriptReply(
        {.path = path, .status = 200, .body = c.body, .content_type = "application/json"}));
    auto get = client->NewRequest("GET", path, std::nullopt);
    ASSERT_TRUE(get);
    api::Launch launch;
    auto decoded = DoInto(*client, *get, launch);
    ASSERT_FALSE(decoded) << c.body;
    EXPECT_THAT(decoded.error().message, ::testing::StartsWith(c.expected_start));
    // The JSON library tags its exception texts with "json.exception"; that tag must be removed
    // before the text reaches the user.
    EXPECT_THAT(decoded.error().message, ::testing::Not(::testing::HasSubstr("json.exception")));
  }
}

TEST_F(ClientTest, EmptySuccessBodyFailsOnlyWhereARecordIsExpected) {
  const std::string path = "/api/rs/launch/10";
  auto client = MakeClient();
  // The count of 2 covers both sends below, which reuse the same request object: one through
  // DoInto and one through Do.
  ASSERT_TRUE(server_->ScriptReply({.path = path, .status = 200, .count = 2, .body = ""}));

  auto get = client->NewRequest("GET", path, std::nullopt);
  ASSERT_TRUE(get);
  api::Launch launch;
  auto decoded = DoInto(*client, *get, launch);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message, "GET /api/rs/launch/10: the reply is empty (EOF)");
  EXPECT_EQ(decoded.error().kind, ErrorKind::EndOfInput);

  // With a null target there is nothing to decode, so an empty body is a normal success. The same
  // reply failed above only because a Launch was to be filled.
  auto plain = client->Do(*get, nullptr);
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->StatusCode, 200);
}

TEST_F(ClientTest, RepliesAreReadWithoutRegardToKeyCase) {
  const std::string path = "/api/rs/launch/10";
  // The keys differ from the usual spelling only in case and must still fill the fields. The
  // unknown key "more" with its array value must be skipped without an error.
  ASSERT_TRUE(server_->ScriptReply({.path = path,
                                    .status = 200,
                                    .body = R"({"ID":10,"NAME":"n","Closed":true,"more":[1]})",
                                    .content_type = "application/json"}));
  auto client = MakeClient();
  auto request = client->NewRequest("GET", path, std::nullopt);
  ASSERT_TRUE(request);
  api::Launch launch;
  ASSERT_TRUE(DoInto(*client, *request, launch));
  EXPECT_EQ(launch.ID, 10);
  EXPECT_EQ(launch.Name, "n");
  EXPECT_TRUE(launch.Closed);
}

TEST_F(ClientTest, JsonBodiesAreCompactEscapedAndEndWithALineFeed) {
  api::LaunchCreateRequest create;
  create.ProjectID = 1;
  create.Name = "<b>Build</b> & co";
  auto client = MakeClient();
  auto request = client->NewRequest("POST", "/api/rs/launch/new", api::Json(create));
  ASSERT_TRUE(request);
  api::Launch launch;
  auto response = DoInto(*client, *request, launch);
  ASSERT_TRUE(response) << response.error().message;
  // The server read the escaped name and sent it back, so the escapes change the bytes on the wire
  // but not the value.
  EXPECT_EQ(launch.Name, "<b>Build</b> & co");
  EXPECT_GT(launch.ID, 0);

  auto logged = server_->RequestsTo("/api/rs/launch/new", "POST");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["body"]["text"],
            "{\"projectId\":1,\"name\":\"\\u003cb\\u003eBuild\\u003c/b\\u003e \\u0026 co\","
            "\"autoclose\":false,\"tags\":null}\n");
  EXPECT_EQ(HeaderOf(logged[0], "Content-Type"), "application/json");
  EXPECT_EQ(HeaderOf(logged[0], "Accept"), "application/json");
}

TEST_F(ClientTest, FileThatCannotBeReadSendsNothing) {
  std::filesystem::path dir = server_->Dir() / "upload-src";
  std::filesystem::create_directories(dir);
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the client reads it.
  std::ofstream(dir / "ok.json") << "{}";
  struct Case {
    std::string missing;
    std::string error;
    ErrorKind kind;
  };
  // The missing file already fails at stat, which gives NotFound. A directory passes stat and
  // fails only when it is read, so its kind is Generic.
  const std::vector<Case> cases = {
      {(dir / "gone.json").string(),
       "stat " + (dir / "gone.json").string() + ": no such file or directory", ErrorKind::NotFound},
      {dir.string(), "read " + dir.string() + ": is a directory", ErrorKind::Generic},
  };
  auto client = MakeClient();
  for (const auto& c : cases) {
    // The readable file comes first, so the request must be refused as a whole even though part of
    // it could be prepared.
    auto request = client->NewFileUploadRequest("POST", "/api/rs/upload/file?id=1",
                                                {(dir / "ok.json").string(), c.missing});
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().message, c.error);
    EXPECT_EQ(request.error().kind, c.kind);
  }
  // Not even a token exchange is logged: the files are checked while the request is being built,
  // before anything goes to the server.
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(ClientTest, SmallFilesAreHeldWithinOneRequestsBoundAndTheRestStreamed) {
  std::filesystem::path dir = server_->Dir() / "inline-src";
  std::filesystem::create_directories(dir);
  std::vector<std::string> files;
  std::vector<std::string> contents;
  // Adds to contents and files together, so that index i means the same file in both lists and in
  // the request's FileContents.
  auto write = [&](const std::string& name, std::size_t size, char fill) {
    contents.emplace_back(size, fill);
    std::ofstream(dir / name, std::ios::binary) << contents.back();
    files.push_back((dir / name).string());
  };
  write("large-attachment.bin", 200'000, 'L');  // above the size held for one file
  for (int i = 0; i < 20; ++i)
    write(fmt::format("f{:02}-attachment.bin", i), 60'000, static_cast<char>('a' + i));
  write("empty.txt", 0, ' ');

  auto request = MakeClient()->NewFileUploadRequest("POST", "/api/rs/upload/file?id=1", files);
  ASSERT_TRUE(request) << request.error().message;
  ASSERT_EQ(request->FileContents.size(), files.size());
  std::size_t held = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // An empty slot marks a file that is streamed at send time, so there are no held bytes to
    // compare.
    if (!request->FileContents[i]) continue;
    EXPECT_EQ(*request->FileContents[i], contents[i]) << files[i];
    held += request->FileContents[i]->size();
  }
  EXPECT_FALSE(request->FileContents[0]) << "a large file is streamed";
  // 1 MiB per request: 17 of the 60,000-byte files fit, the others are streamed.
  EXPECT_TRUE(request->FileContents[17]);
  // Index 0 is the large file, so the 60,000-byte files sit at 1 to 20. Seventeen of them make
  // 1,020,000 bytes, within 1,048,576; an eighteenth would make 1,080,000. So index 17 is the last
  // one held and 18 the first one streamed.
  EXPECT_FALSE(request->FileContents[18]);
  EXPECT_LE(held, 1024u * 1024u);
  // It comes after files that were already streamed, yet adds 0 bytes and still fits. The bound is
  // thus tested file by file and does not end holding at the first file that is too much.
  EXPECT_TRUE(request->FileContents.back()) << "an empty file is held";
}

TEST_F(ClientTest, CancellingARequestAbortsItInFlight) {
  const auto held = std::chrono::milliseconds(3000);
  ASSERT_TRUE(server_->Delay(kAccountPath, held));
  auto client = MakeClient();
  auto request = client->NewRequest("GET", kAccountPath, std::nullopt);
  ASSERT_TRUE(request);
  auto cancel = concurrency::Context::Background().WithCancel();
  request->Cancel = cancel;
  // The thread owns a copy of the context, and cancelling the copy must end the request that holds
  // another one: copies share their state.
  std::thread canceller([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.Cancel();
  });
  const auto began = std::chrono::steady_clock::now();
  auto reply = client->Do(*request, nullptr);
  const auto took = std::chrono::steady_clock::now() - began;
  // Joined before the first ASSERT. A failing ASSERT returns from the test, and destroying a
  // thread that is still joinable would terminate the whole process.
  canceller.join();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, ErrorKind::Canceled);
  EXPECT_EQ(reply.error().message,
            "Get \"" + server_->BaseURL() + kAccountPath + "\": context canceled");
  // The cancel comes after about 300 ms and the server holds the reply for 3000 ms, so any time
  // below the hold shows that the call did not wait for the reply.
  EXPECT_LT(took, held) << "the held request was waited for";
  // The server logs the abandoned request once its hold ends; let that happen within this test.
  EXPECT_TRUE(testing::WaitFor([&] { return server_->RequestsTo(kAccountPath).size() == 1; }));

  // Already cancelled: nothing is sent.
  ASSERT_TRUE(server_->ClearLog());
  auto again = client->Do(*request, nullptr);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorKind::Canceled);
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(ClientTest, TimeLimitEndsASlowRequest) {
  ASSERT_TRUE(server_->Delay(kAccountPath, std::chrono::milliseconds(5000)));
  // Only the account path is delayed, so the token exchange finishes within the 300 ms limit and
  // the timeout falls on the account call. That is why the message must start with the account
  // URL.
  auto client = MakeClient({.HTTPTimeout = std::chrono::milliseconds(300)});
  auto account = GetAccount(*client);
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error().kind, ErrorKind::Timeout);
  EXPECT_EQ(account.error().message.rfind("Get \"" + server_->BaseURL() + kAccountPath + "\": ", 0),
            0u)
      << account.error().message;
}

TEST_F(ClientTest, ConnectionsAreReusedAcrossRequestsAndThreads) {
  auto client = MakeClient();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(GetAccount(*client));
  EXPECT_EQ(server_->ConnectionCount(), 1u);  // the token exchange and ten calls on one connection

  ASSERT_TRUE(server_->ClearLog());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        if (!GetAccount(*client)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // 4 threads times 25 calls; the ten calls made earlier were cleared from the log.
  EXPECT_EQ(server_->RequestsTo(kAccountPath).size(), 100u);
  EXPECT_LE(server_->ConnectionCount(), 4u);  // never more than the requests in flight at once
}

TEST(ClientTlsTest, CertificateIsCheckedUnlessInsecure) {
  auto server = StandinServer::Start({.tls = true});
  ASSERT_TRUE(server) << server.error().message;
  // Both cases use one server and its log is not cleared between them, so the count after the loop
  // covers the two clients together.
  for (bool insecure : {false, true}) {
    auto client =
        NewClientFromToken(concurrency::Context::Background(), {.Endpoint = (*server)->BaseURL(),
                                                                .Token = StandinServer::kApiToken,
                                                                .Insecure = insecure});
    ASSERT_TRUE(client);
    auto request = (*client)->NewRequest("GET", kAccountPath, std::nullopt);
    ASSERT_TRUE(request);
    api::Account account;
    auto response = DoInto(**client, *request, account);
    if (insecure) {
      ASSERT_TRUE(response) << response.error().message;
      EXPECT_EQ(account.Username, "ci-bot");
    } else {
      ASSERT_FALSE(response);
      // The token exchange is the first to meet the certificate, and is refused.
      std::string token_url = (*server)->BaseURL() + "/api/uaa/oauth/token";
      // Searched for inside the text and not at its start, because the failure of the account call
      // wraps the one from the token URL.
      EXPECT_NE(response.error().message.find("Post \"" + token_url + "\": "), std::string::npos)
          << response.error().message;
      EXPECT_EQ(response.error().kind, ErrorKind::Transport);
    }
  }
  // Without `insecure` nothing got through the handshake; with it, the exchange and the call did.
  EXPECT_EQ((*server)->Requests().size(), 2u);
}

TEST(ClientTlsTest, AGivenCaBundleIsTrustedAndAnUntrustedServerIsNamed) {
  auto server = StandinServer::Start({.tls = true});
  ASSERT_TRUE(server) << server.error().message;
  // OpenSSL can take its CA file from this variable. A bundle set in the caller's environment must
  // not decide whether the first case trusts the server.
  testing::ScopedEnv no_cert_file("SSL_CERT_FILE", nullptr);
  const std::string host = "127.0.0.1:" + std::to_string((*server)->Port());
  struct Case {
    const char* name;
    TlsOptions tls;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"the system store alone", {}, false},
      {"the server's CA given", {.CACert = (*server)->CertFile().string()}, true},
  };
  for (const Case& c : cases) {
    auto client = NewClientFromToken(
        concurrency::Context::Background(),
        {.Endpoint = (*server)->BaseURL(), .Token = StandinServer::kApiToken, .Tls = c.tls});
    ASSERT_TRUE(client) << c.name << ": " << client.error().message;
    auto request = (*client)->NewRequest("GET", kAccountPath, std::nullopt);
    ASSERT_TRUE(request);
    api::Account account;
    auto response = DoInto(**client, *request, account);
    if (c.trusted) {
      ASSERT_TRUE(response) << c.name << ": " << response.error().message;
      EXPECT_EQ(account.Username, "ci-bot");
      continue;
    }
    ASSERT_FALSE(response) << c.name;
    const std::string& message = response.error().message;
    // The message must name host and port and point to the --ca-cert option. The checks that
    // follow keep it to one line and make sure it does not suggest turning verification off.
    EXPECT_THAT(message, ::testing::HasSubstr("the certificate of " + host + " is not trusted ("));
    EXPECT_THAT(message, ::testing::HasSubstr("give its certificate with --ca-cert FILE"));
    EXPECT_THAT(message, ::testing::Not(::testing::HasSubstr("insecure")));
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

TEST(ClientTlsTest, ABadCertificateFileStopsTheClientBeforeAnyRequest) {
  testing::TempDir dir("vantle-client-tls-");
  const std::string not_pem = dir.Write("ca.pem", "not a certificate\n");
  // The endpoint is well formed and a token is given, so the certificate file is the only thing
  // left to refuse. Both constructors must give the same reason, with no prefix.
  ClientSettings settings{.Endpoint = "https://127.0.0.1:1", .Token = StandinServer::kApiToken};
  settings.Tls.CACert = not_pem;
  const std::string reason = "CA certificate file " + not_pem + ": no PEM certificate in it";
  auto from_token = NewClientFromToken(concurrency::Context::Background(), settings);
  ASSERT_FALSE(from_token);
  EXPECT_EQ(from_token.error().message, reason);
  auto client = NewClient(concurrency::Context::Background(), settings);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message, reason);  // not taken for an endpoint that does not parse
}

TEST(RetryAfter, ParsesSecondsAndDatesAndRefusesTheRest) {
  const std::time_t now = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
  struct Case {
    const char* value;
    // An empty value means that the header could not be read, which differs from a wait of zero
    // seconds.
    std::optional<std::chrono::seconds> wait;
  };
  // Against the fixed time 22:13:20, the date 22:13:50 gives 30 seconds, and 22:00:00 has passed
  // and gives 0, not a negative wait. The twenty-digit number does not fit in 64 bits and is
  // capped at 86400, one day. Spaces around a number are ignored, while a sign or a fraction makes
  // it unreadable.
  const std::vector<Case> cases = {
      {"0", std::chrono::seconds(0)},
      {"7", std::chrono::seconds(7)},
      {" 120 ", std::chrono::seconds(120)},
      {"99999999999999999999", std::chrono::seconds(86400)},
      {"Tue, 14 Nov 2023 22:13:50 GMT", std::chrono::seconds(30)},
      {"Tue, 14 Nov 2023 22:00:00 GMT", std::chrono::seconds(0)},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"soon", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseRetryAfter(c.value, now), c.wait) << c.value;
}

TEST_F(ClientTest, RetryAfterOfAnErrorReplyReachesTheErrorThroughWrapping) {
  ReplyFault fault{kAccountPath, 503};
  fault.retry_after = "12";
  ASSERT_TRUE(server_->ScriptReply(fault));
  auto client = MakeClient();
  auto refused = GetAccount(*client);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 503);
  EXPECT_EQ(refused.error().retry_after, std::chrono::seconds(12));
  // Wrapping adds text in front but must carry the wait along, so a caller further up can still
  // honour it.
  Error wrapped = Error::Wrap("upload failed", refused.error());
  EXPECT_EQ(wrapped.retry_after, std::chrono::seconds(12));

  // A reply without the header leaves it unset.
  ASSERT_TRUE(server_->FailNext(kAccountPath, 503));
  auto plain = GetAccount(*client);
  ASSERT_FALSE(plain);
  EXPECT_FALSE(plain.error().retry_after.has_value());
}

TEST_F(ClientTest, AnOutageEndsAfterItsTime) {
  ReplyFault fault{kAccountPath, 503};
  // The fault is bounded by time and not by a number of replies, so it does not matter how many
  // requests meet it.
  fault.for_ms = 300;
  ASSERT_TRUE(server_->ScriptReply(fault));
  auto client = MakeClient();
  auto during = GetAccount(*client);
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error().status, 503);
  // Each poll sends a real request until one succeeds. The 503 replies leave the cached token in
  // place, so the polls need no new exchange.
  EXPECT_TRUE(testing::WaitFor([&] { return GetAccount(*client).has_value(); }));
}

}  // namespace
}  // namespace vantle::http
