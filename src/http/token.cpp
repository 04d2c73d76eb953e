#include "http/token.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string_view>

#include <fmt/format.h>

#include "common/json_reader.hpp"
#include "common/text.hpp"
#include "http/json_body.hpp"

namespace vantle::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxTokenReplyBytes = 1 << 20;
// Margin taken off the expiry, so a token is not sent when it could run out on its way to the
// server.
constexpr auto kExpiryDelta = std::chrono::seconds(10);
constexpr std::int64_t kMaxExpiresIn = std::numeric_limits<std::int32_t>::max();
constexpr int kUnauthorized = 401;
constexpr int kForbidden = 403;

// How the token endpoint of a URL wants to be asked, learned on the first exchange and kept for the
// rest of the process.
enum class AuthStyle { Unknown, BasicHeader, Plain };

// Guards the AuthStyles() map. It is held for one map access at a time, not across an exchange.
std::mutex& AuthStyleMutex() {
  static std::mutex mu;
  return mu;
}
std::map<std::string, AuthStyle>& AuthStyles() {
  static std::map<std::string, AuthStyle> styles;
  return styles;
}

AuthStyle LookupAuthStyle(const std::string& url) {
  std::lock_guard lock(AuthStyleMutex());
  auto it = AuthStyles().find(url);
  return it == AuthStyles().end() ? AuthStyle::Unknown : it->second;
}

void RememberAuthStyle(const std::string& url, AuthStyle style) {
  std::lock_guard lock(AuthStyleMutex());
  AuthStyles()[url] = style;
}

// The value of a hexadecimal digit, 0 to 15, or -1 for any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one form-encoded component ("+" is a blank); a bad escape is kept as it is.
std::string FormUnescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      // For "%2B" the digits 2 and 11 give 2 * 16 + 11 = 43, the code of "+".
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::map<std::string, std::string> ParseForm(std::string_view body) {
  std::map<std::string, std::string> values;
  for (const std::string& pair : Split(body, "&")) {
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    // Without a "=" eq is npos, so substr takes the whole pair as the key and the value stays
    // empty. Unescaping comes after the splitting, so an escaped "&" or "=" remains part of its
    // text.
    std::string key = FormUnescape(std::string_view(pair).substr(0, eq));
    std::string value =
        eq == std::string::npos ? "" : FormUnescape(std::string_view(pair).substr(eq + 1));
    values.try_emplace(key, value);  // the first value of a key counts
  }
  return values;
}

// Seconds of a JSON number: a whole number, taken as kMaxExpiresIn above it (and as -kMaxExpiresIn
// below its negative), the cache keeping nothing longer.
Result<std::int64_t> ExpirySeconds(const JsonValue& value) {
  constexpr auto kMax = static_cast<double>(kMaxExpiresIn);
  if (value.is_number_unsigned()) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(value.get<std::uint64_t>(), kMaxExpiresIn));
  }
  if (value.is_number_integer()) {
    return std::clamp<std::int64_t>(value.get<std::int64_t>(), -kMaxExpiresIn, kMaxExpiresIn);
  }
  if (value.is_number_float()) {
    const double seconds = value.get<double>();
    if (seconds >= kMax) return kMaxExpiresIn;
    if (seconds <= -kMax) return -kMaxExpiresIn;
    // Within the bounds above the number converts exactly when it is whole.
    const auto whole = static_cast<std::int64_t>(seconds);
    if (static_cast<double>(whole) == seconds) return whole;
  }
  return Fail(fmt::format("the token reply's expires_in is not a whole number of seconds: {}",
                          value.dump()));
}

// expires_in written as text: the same number as a JSON one.
Result<std::int64_t> ExpirySecondsOfText(std::string_view text) {
  auto value = ParseJson(TrimSpace(text));
  if (!value || !value->is_number()) {
    return Fail(fmt::format("the token reply's expires_in is not a number: {}", Quote(text)));
  }
  return ExpirySeconds(*value);
}

// expires_in: a number, or a text holding one.
Result<std::int64_t> ReadExpiresIn(const JsonObjectReader& reply) {
  const JsonValue* v = reply.Find("expires_in");
  if (v == nullptr) return std::int64_t{0};
  if (v->is_number()) return ExpirySeconds(*v);
  if (v->is_string()) return ExpirySecondsOfText(v->get<std::string>());
  return Fail(CannotUnmarshal(*v, "field expires_in"));
}

// Whether a failed exchange with Basic credentials may be repeated without them: only when the
// server answered (a refusal or an unusable reply). Without an answer (no connection, the time
// limit, a stop) a second try would only double the wait.
bool AnsweredByTheServer(const Error& error) {
  switch (error.kind) {
    case ErrorKind::Transport:
    case ErrorKind::Timeout:
    case ErrorKind::Canceled:
      return false;
    case ErrorKind::Http:
      return error.status < 300 || error.status > 399;  // a refused redirect asks for nothing
    default:
      return true;
  }
}

}  // namespace

std::string Token::Type() const {
  std::string lower = ToLower(TokenType);
  if (TokenType.empty() || lower == "bearer") return "Bearer";
  if (lower == "mac") return "MAC";
  if (lower == "basic") return "Basic";
  return TokenType;
}

bool Token::Valid(Clock::time_point now) const {
  if (AccessToken.empty()) return false;
  // With an expiry at second 100 the token is valid up to and including second 90.
  return !Expiry || !(*Expiry - kExpiryDelta < now);
}

Result<Token> ParseTokenReply(std::string_view content_type, std::string_view body,
                              Clock::time_point now) {
  std::string media = ToLower(TrimSpace(content_type.substr(0, content_type.find(';'))));
  Token token;
  std::int64_t expires_in = 0;
  if (media == "application/x-www-form-urlencoded" || media == "text/plain") {
    auto values = ParseForm(body);
    token.AccessToken = values["access_token"];
    token.TokenType = values["token_type"];
    token.RefreshToken = values["refresh_token"];
    // A malformed number here means no expiry, as for a missing one.
    expires_in = values["expires_in"].empty()
                     ? 0
                     : ExpirySecondsOfText(values["expires_in"]).value_or(std::int64_t{0});
  } else {
    if (TrimSpace(body).empty()) return Fail("unexpected end of JSON input");
    auto reply = ParseJson(body);
    if (!reply) {
      return Fail("the token reply is not valid JSON: " + ServerText(reply.error().message));
    }
    if (!reply->is_null() && !reply->is_object()) {
      return Fail(CannotUnmarshal(*reply, "value of type token"));
    }
    // Fields are named by key alone: "field access_token of type string".
    VANTLE_TRY_ASSIGN(auto fields, JsonObjectReader::Open(*reply, ""));
    VANTLE_TRY(fields.Read("access_token", token.AccessToken));
    VANTLE_TRY(fields.Read("token_type", token.TokenType));
    VANTLE_TRY(fields.Read("refresh_token", token.RefreshToken));
    VANTLE_TRY_ASSIGN(expires_in, ReadExpiresIn(fields));
  }
  if (expires_in != 0) token.Expiry = now + std::chrono::seconds(expires_in);
  if (token.AccessToken.empty()) return Fail("oauth2: server response missing access_token");
  return token;
}

TokenSource::TokenSource(Transport& transport, concurrency::Context ctx, std::string token_url,
                         std::string api_token)
    : transport_(transport),
      ctx_(std::move(ctx)),
      token_url_(std::move(token_url)),
      api_token_(std::move(api_token)) {}

Result<Token> TokenSource::Get(const concurrency::Context* cancel) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (cached_ && cached_->Valid(Clock::now())) return *cached_;
    if (cancel != nullptr && cancel->Cancelled()) {
      return Fail("context canceled", ErrorKind::Canceled);
    }
    if (!fetching_) break;
    // Another caller is fetching: wait for its outcome (or for this caller's stop), not for a
    // lock held across the network.
    const std::uint64_t fetch = fetches_;
    const std::uint64_t woken =
        cancel == nullptr ? 0 : cancel->AddOnCancel([this] { WakeWaiters(); });
    done_.wait(lock,
               [&] { return fetches_ != fetch || (cancel != nullptr && cancel->Cancelled()); });
    if (cancel != nullptr) {
      lock.unlock();
      cancel->RemoveOnCancel(woken);
      lock.lock();
    }
    // The fetch failed for its own caller's stop: this caller tries for itself.
    if (fetches_ != fetch && last_failure_ && last_failure_->kind != ErrorKind::Canceled) {
      return Fail(*last_failure_);
    }
  }
  fetching_ = true;
  lock.unlock();
  auto fresh = Fetch(cancel);
  lock.lock();
  fetching_ = false;
  ++fetches_;
  if (fresh) {
    cached_ = *fresh;
    last_failure_.reset();
  } else {
    last_failure_ = fresh.error();
  }
  lock.unlock();
  done_.notify_all();
  return fresh;
}

void TokenSource::WakeWaiters() {
  // Taking the lock orders the wake-up after a waiter's check, so none is lost.
  { std::lock_guard lock(mu_); }
  done_.notify_all();
}

void TokenSource::Forget(const std::string& access_token) {
  // Get holds the same lock during an exchange, so this waits for a running one and compares with
  // the token it stored.
  std::lock_guard lock(mu_);
  if (cached_ && cached_->AccessToken == access_token) cached_.reset();
}

Result<Token> TokenSource::Fetch(const concurrency::Context* cancel) {
  // The exchange ends when the run stops (the client's context) or this caller does.
  const concurrency::Context stop = concurrency::Context::Background();
  const std::uint64_t by_run = ctx_.AddOnCancel([stop] { stop.Cancel(); });
  const std::uint64_t by_caller =
      cancel == nullptr ? 0 : cancel->AddOnCancel([stop] { stop.Cancel(); });
  auto token = FetchUntil(stop);
  ctx_.RemoveOnCancel(by_run);
  if (cancel != nullptr) cancel->RemoveOnCancel(by_caller);
  return token;
}

Result<Token> TokenSource::FetchUntil(const concurrency::Context& stop) {
  switch (LookupAuthStyle(token_url_)) {
    case AuthStyle::BasicHeader:
      return Exchange(true, stop);
    case AuthStyle::Plain:
      return Exchange(false, stop);
    case AuthStyle::Unknown:
      break;
  }
  // Try empty Basic credentials first and, when the server answers that with a failure, at once
  // without them.
  auto with_basic = Exchange(true, stop);
  if (with_basic) {
    RememberAuthStyle(token_url_, AuthStyle::BasicHeader);
    return with_basic;
  }
  if (!AnsweredByTheServer(with_basic.error())) return with_basic;
  auto plain = Exchange(false, stop);
  if (plain) RememberAuthStyle(token_url_, AuthStyle::Plain);
  return plain;
}

Result<Token> TokenSource::Exchange(bool with_basic_auth, const concurrency::Context& stop) {
  http::Exchange ex;
  ex.Method = "POST";
  ex.URL = token_url_;
  ex.Headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  if (with_basic_auth) ex.Headers.emplace_back("Authorization", "Basic Og==");  // ":" in Base64
  // Keys in ascending order, so grant_type comes first.
  ex.Body = "grant_type=apitoken&token=" + QueryEscape(api_token_);
  ex.BodyLimit = kMaxTokenReplyBytes;
  ex.Cancel = &stop;
  if (stop.Cancelled()) return Fail("context canceled", ErrorKind::Canceled);
  auto reply = transport_.RoundTrip(ex);
  if (!reply) {
    Error e = reply.error();
    e.message = fmt::format("Post {}: {}", Quote(token_url_), e.message);
    return Fail(std::move(e));
  }
  if (reply->StatusCode < 200 || reply->StatusCode > 299) {
    std::string message =
        fmt::format("oauth2: cannot fetch token: {}\nResponse: {}", ServerText(reply->Status),
                    ServerText(reply->Body, reply->BodyCut));
    if (reply->StatusCode == kUnauthorized || reply->StatusCode == kForbidden) {
      message +=
          "\nThe server refused the API token: check the token given with --token, "
          "VANTLE_TOKEN or the configuration file.";
    }
    return Fail(std::move(message), ErrorKind::Http, reply->StatusCode);
  }
  return ParseTokenReply(HeaderValue(reply->Headers, "Content-Type"), reply->Body, Clock::now());
}

}  // namespace vantle::http
