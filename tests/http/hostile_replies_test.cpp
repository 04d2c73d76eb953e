// The client against a server that misbehaves on purpose: redirects to elsewhere, bodies without
// end, huge or forged error texts, a slow token endpoint, and a token exchange that callers must
// be able to stop waiting for.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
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

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReplyFault;
using testing::StandinServer;
using testing::StandinSuite;
using namespace std::chrono_literals;

constexpr const char* kTokenPaths = "*/api/uaa/oauth/token";
constexpr const char* kAccountPath = "/api/uaa/account/me";
constexpr const char* kUploadPath = "/api/rs/upload/file";

class HostileReplyTest : public PerTestClientSuite {
 protected:
  static Result<Response> Send(Client& client, std::string_view method, std::string_view path,
                               std::optional<concurrency::Context> cancel = std::nullopt) {
    auto request = client.NewRequest(method, path, std::nullopt);
    if (!request) return Fail(request.error());
    request->Cancel = std::move(cancel);
    api::Account account;
    return DoInto(client, *request, account);
  }

  Result<Response> Upload(Client& client) {
    const std::string file = dir_.Write("a-result.json", R"({"uuid":"a"})");
    auto request = client.NewFileUploadRequest("POST", std::string(kUploadPath) + "?id=1", {file});
    if (!request) return Fail(request.error());
    return client.Do(*request, nullptr);
  }

  testing::TempDir dir_{"vantle-hostile-"};
};

// Only a redirect within the server is followed, and only where it keeps what was asked; the token
// and uploads never go elsewhere. The other server must not even see a connection.
TEST_F(HostileReplyTest, RedirectsAreFollowedOnlyWithinTheServer) {
  auto thief = StandinServer::Start();
  ASSERT_TRUE(thief) << thief.error().message;
  const std::string elsewhere = (*thief)->BaseURL();
  const std::string here = server_->BaseURL();
  struct Case {
    const char* name;
    ReplyFault fault;
    bool upload;
    std::string method;
    std::optional<std::string> refusal;  // nothing: followed, the request succeeds
  };
  const std::vector<Case> cases = {
      {"token exchange to another server",
       {.path = kTokenPaths, .status = 307, .location = elsewhere + "/api/uaa/oauth/token"},
       false,
       "GET",
       "the server answered 307 Temporary Redirect with a redirect to " + elsewhere +
           "/api/uaa/oauth/token, which is not followed: it leads to another server"},
      {"token exchange within the server",
       {.path = kTokenPaths, .status = 308, .location = here + "/moved/api/uaa/oauth/token"},
       false,
       "GET",
       std::nullopt},
      {"api call to another server",
       {.path = kAccountPath, .status = 302, .location = elsewhere + kAccountPath},
       false,
       "GET",
       "it leads to another server"},
      {"api call within the server, by a relative address",
       {.path = kAccountPath, .status = 301, .location = kAccountPath},
       false,
       "GET",
       std::nullopt},
      {"post turned into a get",
       {.path = "/api/rs/launch/new", .status = 303, .location = "/api/rs/launch/1"},
       false,
       "POST",
       "it would turn the POST into a GET"},
      {"upload to a login page",
       {.path = kUploadPath, .status = 302, .location = here + "/sso/login"},
       true,
       "POST",
       "the server answered 302 Found with a redirect to " + here +
           "/sso/login, which is not followed: this request is never redirected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->Reset());
    ASSERT_TRUE(server_->ScriptReply(c.fault));
    auto client = MakeClient();
    const char* path = c.method == "POST" ? "/api/rs/launch/new" : kAccountPath;
    auto reply = c.upload ? Upload(*client) : Send(*client, c.method, path);
    if (!c.refusal) {
      EXPECT_TRUE(reply) << reply.error().message;
    } else {
      ASSERT_FALSE(reply);
      EXPECT_THAT(reply.error().message, HasSubstr(*c.refusal));
    }
    if (!reply && c.upload) {
      // A failed attempt with the redirect's status, never a success.
      EXPECT_EQ(reply.error().kind, ErrorKind::Http);
      EXPECT_EQ(reply.error().status, 302);
    }
    EXPECT_TRUE((*thief)->Requests().empty()) << "the other server was reached";
  }
}

// What a reply may cost: a success body is cut off with "reply too large", an error body is kept
// only in part, and what an error shows is a few KiB, marked as cut.
TEST_F(HostileReplyTest, RepliesWithoutEndOrOfMegabytesAreBounded) {
  const std::string big = dir_.Write("big.txt", std::string(5 << 20, 'x'));
  struct Case {
    const char* name;
    ReplyFault fault;
    std::string wanted;  // part of the error text
  };
  const std::vector<Case> cases = {
      {"endless success body",
       {.path = kAccountPath, .status = 200, .endless = true},
       "reply too large: more than 64 MiB"},
      {"endless error body",
       {.path = kAccountPath, .status = 500, .endless = true},
       "… [cut: more than 65536 bytes in all]"},
      {"five megabytes of error text",
       {.path = kAccountPath, .status = 502, .content_type = "text/plain", .body_file = big},
       "… [cut: more than 65536 bytes in all]"},
      {"endless token reply",
       {.path = kTokenPaths, .status = 200, .endless = true},
       "reply too large: more than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = MakeClient({.HTTPTimeout = 60s});
    ASSERT_TRUE(server_->ScriptReply(c.fault));
    auto reply = Send(*client, "GET", kAccountPath);
    ASSERT_FALSE(reply);
    EXPECT_THAT(reply.error().message, HasSubstr(c.wanted));
    EXPECT_LT(reply.error().message.size(), 6000u);
  }
  // An upload's reply is not kept, nor read without end.
  ASSERT_TRUE(server_->ScriptReply({.path = kUploadPath, .status = 200, .endless = true}));
  auto upload = Upload(*MakeClient({.HTTPTimeout = 60s}));
  ASSERT_FALSE(upload);
  EXPECT_THAT(upload.error().message, HasSubstr("reply too large: more than 64 MiB"));

  // A long error text that was read whole says how long it was.
  ASSERT_TRUE(
      server_->ScriptReply({.path = kAccountPath, .status = 400, .body = std::string(10000, 'y')}));
  auto client = MakeClient();
  auto reply = Send(*client, "GET", kAccountPath);
  ASSERT_FALSE(reply);
  EXPECT_THAT(reply.error().message, HasSubstr("y… [cut: 10000 bytes in all]"));
}

// A server text that would set the terminal title, colour the output or forge a CI log line is
// shown with its control characters written out, wherever the client puts it into an error.
TEST_F(HostileReplyTest, ControlCharactersOfServerTextsAreWrittenOut) {
  const std::string forged = "p\x1b]0;pwned\x07\x1b[31mred\r\n::error::forged";
  const std::vector<ReplyFault> faults = {
      {.path = kAccountPath, .status = 500, .body = forged},
      {.path = kAccountPath,
       .status = 400,
       .body = fmt::format(R"({{"path":"/x","status":400,"message":"{}"}})",
                           "p\\u001b]0;pwned\\u0007\\r\\n::error::forged"),
       .content_type = "application/json"},
      {.path = kTokenPaths, .status = 403, .count = 2, .body = forged},
      // The parser quotes what it last read.
      {.path = kAccountPath,
       .status = 200,
       .body = "{\"a\":\x1b[31m",
       .content_type = "application/json"},
  };
  for (const ReplyFault& fault : faults) {
    auto client = MakeClient();
    ASSERT_TRUE(server_->ScriptReply(fault));
    auto reply = Send(*client, "GET", kAccountPath);
    ASSERT_FALSE(reply);
    const std::string& message = reply.error().message;
    EXPECT_THAT(message, Not(HasSubstr("\x1b")));
    EXPECT_THAT(message, Not(HasSubstr("\r")));
    EXPECT_THAT(message, Not(HasSubstr("\n::error")));
    EXPECT_THAT(message, HasSubstr("\\x1b")) << message;
  }
}

// The password of the endpoint or of a proxy never shows in an error.
TEST_F(HostileReplyTest, PasswordsInUrlsAreRedactedInErrors) {
  {
    auto refused = MakeClient({.Endpoint = "http://gw:GatewayPass@127.0.0.1:1"});
    auto unreachable = Send(*refused, "GET", kAccountPath);
    ASSERT_FALSE(unreachable);
    EXPECT_THAT(unreachable.error().message, HasSubstr("http://gw:***@127.0.0.1:1/"));
    EXPECT_THAT(unreachable.error().message, Not(HasSubstr("GatewayPass")));
  }
  {
    testing::ScopedEnv no_proxy("NO_PROXY", nullptr);
    testing::ScopedEnv lower_no_proxy("no_proxy", nullptr);
    testing::ScopedEnv proxy("http_proxy", "http://ciuser:Pr0xyPassw0rd@127.0.0.1:99999");
    auto client = MakeClient();
    auto reply = Send(*client, "GET", kAccountPath);
    ASSERT_FALSE(reply);
    EXPECT_THAT(reply.error().message, HasSubstr("ciuser:***@127.0.0.1:99999"));
    EXPECT_THAT(reply.error().message, Not(HasSubstr("Pr0xyPassw0rd")));
  }
  auto bad = NewClient(concurrency::Context::Background(),
                       {.Endpoint = "http://gw:GatewayPass@a b", .Token = "t"});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message, Not(HasSubstr("GatewayPass")));
}

// A time limit below a millisecond is one millisecond, never none; a slow token endpoint is asked
// once per try, not again without Basic credentials after its time limit.
TEST_F(HostileReplyTest, TimeLimitsHoldForTinyLimitsAndTheTokenIsNotAskedTwice) {
  ASSERT_TRUE(server_->Delay(kAccountPath, 1500ms));
  auto tiny = MakeClient({.HTTPTimeout = std::chrono::microseconds(999)});
  auto slow = Send(*tiny, "GET", kAccountPath);  // the token exchange may be what times out
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, ErrorKind::Timeout);

  ASSERT_TRUE(server_->Reset());
  ASSERT_TRUE(server_->Delay(kTokenPaths, 1500ms));
  // A token URL of its own: the form of the exchange is not known yet, so both forms could be
  // tried.
  auto client = MakeClient({.Endpoint = Endpoint() + "/hung", .HTTPTimeout = 300ms});
  auto reply = Send(*client, "GET", kAccountPath);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, ErrorKind::Timeout);
  // The held exchange is logged once its hold ends; a second one would come at once.
  EXPECT_TRUE(testing::WaitFor([&] { return server_->RequestsTo(kTokenPaths).size() == 1; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server_->RequestsTo(kTokenPaths).size(), 1u);
}

// Not even the same host and port may take the token from https down to http.
TEST(HostileTlsTest, NoRedirectLeadsFromHttpsToHttp) {
  auto server = StandinServer::Start({.tls = true});
  ASSERT_TRUE(server) << server.error().message;
  const std::string plain =
      "http://127.0.0.1:" + std::to_string((*server)->Port()) + "/api/uaa/oauth/token";
  ASSERT_TRUE((*server)->ScriptReply({.path = kTokenPaths, .status = 308, .location = plain}));
  auto client = NewClientFromToken(concurrency::Context::Background(),
                                   {.Endpoint = (*server)->BaseURL(),
                                    .Token = StandinServer::kApiToken,
                                    .Tls = {.CACert = (*server)->CertFile().string()}});
  ASSERT_TRUE(client) << client.error().message;
  auto request = (*client)->NewRequest("GET", kAccountPath, std::nullopt);
  ASSERT_TRUE(request);
  auto reply = (*client)->Do(*request, nullptr);
  ASSERT_FALSE(reply);
  EXPECT_THAT(reply.error().message,
              HasSubstr("with a redirect to " + plain +
                        ", which is not followed: it leads from https to an unencrypted address"));
  EXPECT_EQ((*server)->RequestsTo(kTokenPaths).size(), 1u);
}

TEST(HostileSettingsTest, TimeLimitsThatAreNoLimitAndInsecureWithACaAreRefused) {
  struct Case {
    ClientSettings settings;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{.Endpoint = "http://h", .Token = "t", .HTTPTimeout = Duration::zero()},
       "invalid http-timeout 0s: the time limit must be positive"},
      {{.Endpoint = "http://h", .Token = "t", .HTTPTimeout = -std::chrono::seconds(5)},
       "invalid http-timeout -5s: the time limit must be positive"},
      {{.Endpoint = "http://h", .Token = "t", .Insecure = true, .Tls = {.CACert = "/ca.pem"}},
       "--insecure and --ca-cert cannot be used together: --insecure turns off the check of the "
       "server's certificate that --ca-cert is given for"},
  };
  for (const Case& c : cases) {
    auto client = NewClient(concurrency::Context::Background(), c.settings);
    ASSERT_FALSE(client) << c.message;
    EXPECT_EQ(client.error().message, c.message);
  }
}

// The token is fetched outside the cache's lock: a caller waiting for another's exchange can stop
// waiting, a caller can stop its own exchange, and when the one fetching stops, a waiter fetches
// for itself instead of taking that stop as its own.
TEST_F(HostileReplyTest, StoppedCallersDoNotWaitForAnotherCallersTokenExchange) {
  const auto held = 8s;
  ASSERT_TRUE(
      server_->Delay(kTokenPaths, std::chrono::duration_cast<std::chrono::milliseconds>(held)));
  auto client = MakeClient({.HTTPTimeout = 60s});
  auto first_stop = concurrency::Context::Background().WithCancel();
  auto second_stop = concurrency::Context::Background().WithCancel();
  auto first = std::async(std::launch::async,
                          [&] { return Send(*client, "GET", kAccountPath, first_stop); });
  std::this_thread::sleep_for(300ms);  // the first exchange is under way
  auto second = std::async(std::launch::async,
                           [&] { return Send(*client, "GET", kAccountPath, second_stop); });
  std::this_thread::sleep_for(300ms);  // the second caller waits for it
  second_stop.Cancel();
  ASSERT_EQ(second.wait_for(held / 2), std::future_status::ready)
      << "the stopped caller still waits for the other's exchange";
  auto second_reply = second.get();
  ASSERT_FALSE(second_reply);
  EXPECT_EQ(second_reply.error().kind, ErrorKind::Canceled);

  // A third caller waits; the first stops its own exchange; the third then fetches for itself.
  auto third = std::async(std::launch::async, [&] { return Send(*client, "GET", kAccountPath); });
  std::this_thread::sleep_for(300ms);
  first_stop.Cancel();
  ASSERT_EQ(first.wait_for(held / 2), std::future_status::ready)
      << "a stopped caller's own exchange went on";
  auto first_reply = first.get();
  ASSERT_FALSE(first_reply);
  EXPECT_EQ(first_reply.error().kind, ErrorKind::Canceled);
  ASSERT_EQ(third.wait_for(held / 2), std::future_status::ready);
  auto third_reply = third.get();
  EXPECT_TRUE(third_reply) << third_reply.error().message;
}

}  // namespace
}  // namespace vantle::http
