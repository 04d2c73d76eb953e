#pragma once
// Faults that tests arm per path: a scripted reply for the next N requests, a delay, a connection
// dropped after part of the body, plus how the token endpoint behaves. Thread-safe.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace vantle::standin {

// Which requests a fault applies to: a method ("" for any) and a path pattern where "*" stands for
// any run of characters ("/api/rs/launch/*"). `remaining` counts the requests still affected; a
// fault armed with count 0 stays until reset.
struct FaultTarget {
  std::string method;
  std::string path;
  std::int64_t remaining = 1;
  bool forever = false;
  // Set by "forMs": the fault takes every matching request until this moment, then ends.
  std::optional<std::chrono::steady_clock::time_point> until;
};

// Answer with this status (and body) instead of serving the request.
struct ScriptedReply {
  FaultTarget target;
  int status = 500;
  std::optional<std::string> body;  // unset: an error body in the server's JSON form
  std::string content_type = "application/json";
  std::string retry_after;  // sent as the "Retry-After" header when not empty
  std::string location;     // sent as the "Location" header when not empty (a redirect)
  std::string body_file;    // the body is this file's content, read when the reply is sent
  bool endless = false;     // a chunked JSON array that never ends (stopped after a minute)
  bool pager = false;       // a full page for whatever page is asked, never the last one
};

// Wait this long before serving the request.
struct Delay {
  FaultTarget target;
  std::chrono::milliseconds duration{0};
};

// Close the connection after this many body bytes have been read, without a reply.
struct Drop {
  FaultTarget target;
  std::uint64_t after_bytes = 0;
};

// How the token endpoint answers.
struct TokenSettings {
  std::optional<std::int64_t> lifetime_seconds = 3600;  // unset: no "expires_in", never expires
  bool refuse_basic = false;     // 401 to any request that carries Basic credentials
  std::string format = "json";   // "json" or "form" (application/x-www-form-urlencoded)
  bool expires_as_text = false;  // write "expires_in" as a numeric text
  std::string token_type = "bearer";
};

// The armed faults. Each Take* call consumes one use of the first matching fault.
class Faults {
 public:
  void AddReply(ScriptedReply reply);
  void AddDelay(Delay delay);
  void AddDrop(Drop drop);
  void SetToken(TokenSettings settings);
  TokenSettings Token() const;
  // Forgets every fault and restores the token settings given at start.
  void Reset();
  // The token settings that Reset restores.
  void SetTokenDefaults(TokenSettings settings);

  std::optional<ScriptedReply> TakeReply(const std::string& method, const std::string& path);
  std::chrono::milliseconds TakeDelay(const std::string& method, const std::string& path);
  std::optional<std::uint64_t> TakeDrop(const std::string& method, const std::string& path);

  // The armed faults, for the admin endpoint.
  nlohmann::ordered_json Describe() const;

 private:
  mutable std::mutex mutex_;
  std::vector<ScriptedReply> replies_;
  std::vector<Delay> delays_;
  std::vector<Drop> drops_;
  TokenSettings token_;
  TokenSettings token_defaults_;
};

// Parses the JSON body of an admin call into a fault; the error text says what is wrong.
tl::expected<ScriptedReply, std::string> ParseReplyFault(const nlohmann::ordered_json& body);
tl::expected<Delay, std::string> ParseDelayFault(const nlohmann::ordered_json& body);
tl::expected<Drop, std::string> ParseDropFault(const nlohmann::ordered_json& body);
// Applies the keys present in `body` over `current`.
tl::expected<TokenSettings, std::string> ParseTokenSettings(const nlohmann::ordered_json& body,
                                                            TokenSettings current);

// Parses the command-line form "PATH=STATUS[xCOUNT]", "PATH=MS[xCOUNT]", "PATH[=BYTES][xCOUNT]";
// PATH may start with a method and a blank ("POST /api/rs/upload/file").
tl::expected<ScriptedReply, std::string> ParseReplyFlag(const std::string& text);
tl::expected<Delay, std::string> ParseDelayFlag(const std::string& text);
tl::expected<Drop, std::string> ParseDropFlag(const std::string& text);

}  // namespace vantle::standin
