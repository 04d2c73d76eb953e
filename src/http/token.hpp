#pragma once
// Turns the long-lived API token into a short-lived access token through the server's token
// endpoint, and caches it. Internal to the http module.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "concurrency/context.hpp"
#include "http/transport.hpp"

namespace vantle::http {

// An access token as the token endpoint gave it.
struct Token {
  std::string AccessToken;
  std::string TokenType;
  std::string RefreshToken;  // read, never used: a new token always comes from a new exchange
  std::optional<std::chrono::steady_clock::time_point> Expiry;  // none: never expires

  // The type as written in the Authorization header: "Bearer" for none or any case of "bearer",
  // "MAC" and "Basic" likewise, anything else unchanged.
  std::string Type() const;
  // Usable now: an access token that does not expire within the next 10 seconds.
  bool Valid(std::chrono::steady_clock::time_point now) const;
};

// Decodes a token endpoint's 2xx reply body by its media type (form or JSON).
Result<Token> ParseTokenReply(std::string_view content_type, std::string_view body,
                              std::chrono::steady_clock::time_point now);

// The token exchange with its cache. Safe for concurrent use: one exchange at a time runs outside
// the lock; callers that find no valid token meanwhile wait for its outcome and share it.
class TokenSource {
 public:
  TokenSource(Transport& transport, concurrency::Context ctx, std::string token_url,
              std::string api_token);

  // The cached token while valid, else a new one from the token endpoint. A failed exchange keeps
  // the cache as it was. `cancel`, when given, ends this caller's wait or exchange once cancelled
  // ("context canceled"); the client's own context ends every exchange.
  Result<Token> Get(const concurrency::Context* cancel = nullptr);

  // Drops the cached token when it is still `access_token`, the one the server just refused, so
  // the next Get exchanges the API token again. A token already replaced by another caller stays.
  void Forget(const std::string& access_token);

 private:
  Result<Token> Fetch(const concurrency::Context* cancel);
  Result<Token> FetchUntil(const concurrency::Context& stop);
  Result<Token> Exchange(bool with_basic_auth, const concurrency::Context& stop);
  void WakeWaiters();

  Transport& transport_;
  concurrency::Context ctx_;
  std::string token_url_;
  std::string api_token_;
  std::mutex mu_;
  std::condition_variable done_;  // a fetch ended, or a waiter's context was cancelled
  std::optional<Token> cached_;
  bool fetching_ = false;
  std::uint64_t fetches_ = 0;          // fetches ended so far
  std::optional<Error> last_failure_;  // how the last fetch failed, for those that waited on it
};

}  // namespace vantle::http
