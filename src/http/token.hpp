#pragma once
// Turns the long-lived API token into a short-lived access token through the server's token
// endpoint, and caches it. Internal to the http module.

#include <chrono>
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

// The token exchange with its cache. Safe for concurrent use: one lock is held across an exchange,
// so callers that find no valid token wait for one exchange and share its token.
class TokenSource {
 public:
  TokenSource(Transport& transport, concurrency::Context ctx, std::string token_url,
              std::string api_token);

  // The cached token while valid, else a new one from the token endpoint. A failed exchange keeps
  // the cache as it was.
  Result<Token> Get();

  // Drops the cached token when it is still `access_token`, the one the server just refused, so
  // the next Get exchanges the API token again. A token already replaced by another caller stays.
  void Forget(const std::string& access_token);

 private:
  Result<Token> Fetch();
  Result<Token> Exchange(bool with_basic_auth);

  Transport& transport_;
  concurrency::Context ctx_;
  std::string token_url_;
  std::string api_token_;
  std::mutex mu_;
  std::optional<Token> cached_;
};

}  // namespace vantle::http
