#pragma once
// Runs the stand-in server for a test: a child process on a free loopback port, seeded from a
// fixture, with its own temporary folder for uploads and the request log. Faults are armed through
// the server's admin endpoints; the request log is read back as parsed JSON lines.
//
//   auto server = vantle::testing::StandinServer::Start();
//   ASSERT_TRUE(server) << server.error().message;
//   ... point the client at (*server)->BaseURL() with StandinServer::kApiToken ...
//   EXPECT_EQ((*server)->RequestsTo("/api/rs/upload/file").size(), 1u);

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace vantle::testing {

using Json = nlohmann::ordered_json;

// How to start the server.
struct StandinOptions {
  std::filesystem::path fixture;  // empty: the project's default fixture
  bool tls = false;               // serve HTTPS with a fresh self-signed certificate
  std::vector<std::string> args;  // further command-line flags ("--token-lifetime", "5", ...)
};

// A scripted reply for the next `count` requests to `path` ("*" matches any run of characters).
struct ReplyFault {
  std::string path;
  int status = 500;
  int count = 1;                    // 0: every request until Reset
  std::string method;               // empty: any method
  std::optional<std::string> body;  // unset: the server's JSON error body
  std::string content_type;         // empty: text/plain for a body
  std::string retry_after;          // not empty: sent as the "Retry-After" header
  int for_ms = 0;                   // above 0: every matching request for this long, then none
  std::string location;             // not empty: sent as the "Location" header
  std::string body_file;            // not empty: the body is this file's content
  bool endless = false;             // a body that never ends
  bool pager = false;               // a full page for any page asked, never the last
};

class StandinServer {
 public:
  // API token of the "ci-bot" account of the default fixture.
  static constexpr const char* kApiToken = "vt-ci-bot-token";
  // API token of the "alice" account of the default fixture.
  static constexpr const char* kOtherApiToken = "vt-alice-token";

  // Starts the server and waits (up to 30 seconds) until it accepts connections. The server dies
  // with the thread that started it, so start it from one that outlives its use.
  static Result<std::unique_ptr<StandinServer>> Start(StandinOptions options = {});
  // The fixture shipped with the server.
  static std::filesystem::path DefaultFixture();

  // Stops the server and removes its folder (kept when STANDIN_KEEP is set in the environment).
  // In a forked child of the test (a death test, a benchmark helper) it does nothing.
  ~StandinServer();
  StandinServer(const StandinServer&) = delete;
  StandinServer& operator=(const StandinServer&) = delete;

  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string BaseURL() const;
  int Port() const { return port_; }
  // The PEM certificate of a TLS server (also usable as its CA file); empty without TLS.
  std::filesystem::path CertFile() const { return cert_file_; }
  // Uploaded files are stored as DataDir()/<session id>/<file name>.
  std::filesystem::path DataDir() const { return dir_ / "data"; }
  std::filesystem::path SessionDir(std::int64_t session_id) const;
  std::filesystem::path LogFile() const { return dir_ / "requests.jsonl"; }
  // The folder that holds everything of this server; a handy scratch space for the test.
  std::filesystem::path Dir() const { return dir_; }

  // Every logged request so far, in order. A request's line is on disk before its reply is
  // sent, so whatever the client has seen an answer to is here.
  std::vector<Json> Requests() const;
  // The logged requests whose path matches `path` ("*" wildcards) and method (empty: any).
  std::vector<Json> RequestsTo(std::string_view path, std::string_view method = "") const;
  // Number of distinct client connections in the log.
  std::size_t ConnectionCount() const;

  // Arms a scripted reply (status and optional body) for the requests the fault names.
  Status ScriptReply(const ReplyFault& fault);
  // Answers `status` with the server's error body to the next `count` requests to `path`.
  Status FailNext(const std::string& path, int status, int count = 1);
  // Delays the next `count` requests to `path`.
  Status Delay(const std::string& path, std::chrono::milliseconds delay, int count = 1);
  // Cuts the connection of the next `count` requests to `path` after `after_bytes` body bytes,
  // without a reply.
  Status DropNext(const std::string& path, std::uint64_t after_bytes = 0, int count = 1);
  // Changes how the token endpoint answers: keys "lifetime" (seconds, null: no expiry),
  // "refuseBasic", "format" ("json" or "form"), "expiresAsText", "tokenType".
  Status SetToken(const Json& settings);
  // "expires_in" of new tokens; nullopt: tokens without expiry and without "expires_in".
  Status SetTokenLifetime(std::optional<int> seconds);
  // Refuses (401) token requests that carry Basic credentials.
  Status RefuseBasic(bool refuse = true);
  // Forgets every issued bearer token, so the next API call gets 401.
  Status RevokeTokens();
  // Drops faults and tokens, reloads the fixture and empties the log.
  Status Reset();
  // Empties the request log.
  Status ClearLog();
  // The server's whole state (launches, job runs, sessions with their files...).
  Result<Json> State() const;

  // Stops the server: SIGTERM, then SIGKILL after 5 seconds. Called by the destructor.
  void Stop();

 private:
  StandinServer() = default;
  Result<Json> Admin(const std::string& method, const std::string& path, const Json& body) const;

  pid_t pid_ = -1;
  pid_t owner_ = -1;  // the process that started the server; a forked copy leaves it alone
  int port_ = 0;
  bool tls_ = false;
  std::filesystem::path dir_;
  std::filesystem::path cert_file_;
};

// Polls `condition` every 10 ms until it holds or `timeout` passes; returns its last value.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Header value of a logged request, the name matched without regard to case; "" when absent.
std::string HeaderOf(const Json& request, std::string_view name);

}  // namespace vantle::testing
