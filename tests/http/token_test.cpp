// Token replies, token validity, URLs and query escaping: the parts of the client that need no
// server.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/client.hpp"
#include "http/token.hpp"

namespace vantle::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(TokenReplyTest, DecodesJsonAndFormReplies) {
  struct Case {
    const char* name;
    const char* content_type;
    const char* body;
    const char* access;
    const char* refresh;
    std::optional<std::chrono::seconds> expires_in;  // none: never expires
  };
  const std::vector<Case> cases = {
      {"json number", "application/json",
       R"({"access_token":"A","token_type":"bearer","expires_in":60})", "A", "", 60s},
      {"json text", "application/json; charset=utf-8",
       R"({"access_token":"A","refresh_token":"R","expires_in":"5"})", "A", "R", 5s},
      {"json without expiry", "application/json", R"({"access_token":"A"})", "A", "", std::nullopt},
      {"json zero expiry", "application/json", R"({"access_token":"A","expires_in":0})", "A", "",
       std::nullopt},
      {"json clamped", "application/json", R"({"access_token":"A","expires_in":99999999999})", "A",
       "", std::chrono::seconds(2147483647)},
      // Whatever the size, the cache keeps a token no longer than the largest it knows.
      {"json oversized as a real number", "application/json",
       R"({"access_token":"A","expires_in":1e20})", "A", "", std::chrono::seconds(2147483647)},
      {"json oversized as text", "application/json",
       R"({"access_token":"A","expires_in":"100000000000000000000"})", "A", "",
       std::chrono::seconds(2147483647)},
      {"json oversized beyond 64 bits", "application/json",
       R"({"access_token":"A","expires_in":18446744073709551615})", "A", "",
       std::chrono::seconds(2147483647)},
      {"json whole real number", "application/json", R"({"access_token":"A","expires_in":60.0})",
       "A", "", 60s},
      {"form oversized", "application/x-www-form-urlencoded",
       "access_token=A&expires_in=100000000000000000000", "A", "",
       std::chrono::seconds(2147483647)},
      {"json keys in other case", "", R"({"Access_Token":"A","EXPIRES_IN":7})", "A", "", 7s},
      {"form", "application/x-www-form-urlencoded",
       "access_token=A%2Bb&token_type=bearer&expires_in=30&refresh_token=R+1", "A+b", "R 1", 30s},
      {"plain text is a form", "text/plain", "access_token=A&expires_in=oops", "A", "",
       std::nullopt},
  };
  const auto now = Clock::now();
  for (const auto& c : cases) {
    auto token = ParseTokenReply(c.content_type, c.body, now);
    ASSERT_TRUE(token) << c.name << ": " << token.error().message;
    EXPECT_EQ(token->AccessToken, c.access) << c.name;
    EXPECT_EQ(token->RefreshToken, c.refresh) << c.name;
    if (c.expires_in) {
      ASSERT_TRUE(token->Expiry) << c.name;
      EXPECT_EQ(*token->Expiry - now, *c.expires_in) << c.name;
    } else {
      EXPECT_FALSE(token->Expiry) << c.name;
    }
  }
}

TEST(TokenReplyTest, RejectsUnusableReplies) {
  struct Case {
    const char* content_type;
    const char* body;
    const char* error;  // the start of the error text
  };
  const std::vector<Case> cases = {
      {"application/json", R"({"token_type":"bearer"})",
       "oauth2: server response missing access_token"},
      {"application/x-www-form-urlencoded", "token_type=bearer",
       "oauth2: server response missing access_token"},
      {"application/json", R"({"access_token":"A","expires_in":3.5})",
       "the token reply's expires_in is not a whole number of seconds: 3.5"},
      {"application/json", R"({"access_token":"A","expires_in":"soon"})",
       "the token reply's expires_in is not a number: \"soon\""},
      {"application/json", R"({"access_token":7})", "json: cannot unmarshal number"},
      {"application/json", "", "unexpected end of JSON input"},
      {"application/json", "access_token=A", "the token reply is not valid JSON: parse error"},
  };
  for (const auto& c : cases) {
    auto token = ParseTokenReply(c.content_type, c.body, Clock::now());
    ASSERT_FALSE(token) << c.body;
    EXPECT_EQ(token.error().message.rfind(c.error, 0), 0u) << token.error().message;
  }
}

// An empty type becomes Bearer. The known names bearer, mac and basic are matched without regard
// to case and written in one fixed form, while an unknown name such as custom passes through as
// given.
TEST(TokenTest, TypeIsNormalised) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Bearer"},     {"bearer", "Bearer"}, {"BEARER", "Bearer"}, {"mac", "MAC"},
      {"Basic", "Basic"}, {"basic", "Basic"},   {"custom", "custom"}};
  for (const auto& [given, written] : cases) {
    Token t;
    t.TokenType = given;
    EXPECT_EQ(t.Type(), written) << given;
  }
}

// The token stops being valid once now is later than Expiry minus ten seconds. With 11s left that
// point is 1s ahead, with 10s left it is now and still counts as valid, and with 5s left it is 5s
// in the past.
TEST(TokenTest, ValidUntilTenSecondsBeforeExpiry) {
  const auto now = Clock::now();
  Token t;
  t.AccessToken = "A";
  EXPECT_TRUE(t.Valid(now));  // no expiry
  t.Expiry = now + 11s;
  EXPECT_TRUE(t.Valid(now));
  t.Expiry = now + 10s;
  EXPECT_TRUE(t.Valid(now));  // the renewal point itself is not yet past
  t.Expiry = now + 5s;
  EXPECT_FALSE(t.Valid(now));
  // The expiry is removed first, so the empty access token is the only thing left that can make
  // the token invalid.
  t.Expiry = std::nullopt;
  t.AccessToken.clear();
  EXPECT_FALSE(t.Valid(now));
}

// Letters, digits and the marks - _ . ~ stay as they are, and a space becomes a plus sign. Other
// bytes become a percent sign and two upper-case hex digits. Escaping works on bytes, not
// characters, so a two-byte UTF-8 letter gives two escapes.
TEST(QueryEscapeTest, EscapesAsAQueryComponent) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"id = 5", "id+%3D+5"},
      {"web shop & build", "web+shop+%26+build"},
      {"a-b_c.d~e/f?g#h%", "a-b_c.d~e%2Ff%3Fg%23h%25"},
      {"\xC3\xA9\x01", "%C3%A9%01"},
      {"", ""}};
  for (const auto& [text, escaped] : cases) EXPECT_EQ(QueryEscape(text), escaped) << text;
}

// A reference that starts with a slash replaces the whole path of the endpoint, including a prefix
// such as /quarnel/v2. One without a slash replaces what follows the last slash: /a/b/ with
// ../d/./e joins to /a/b/../d/./e and reduces to /a/d/e. A query alone keeps the path, and a full
// URL replaces everything. A base without a scheme is itself a path, so its text disappears from
// the result.
TEST(UrlTest, ResolvesReferencesAgainstTheEndpoint) {
  struct Case {
    const char* base;
    const char* reference;
    const char* resolved;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080/quarnel/v2", "/api/rs/job?projectId=1",
       "http://127.0.0.1:8080/api/rs/job?projectId=1"},
      {"https://q.example.com/", "/api/rs/launch/5", "https://q.example.com/api/rs/launch/5"},
      {"http://h/a/b", "c", "http://h/a/c"},
      {"http://h/a/b/", "../d/./e", "http://h/a/d/e"},
      {"http://h/a?x=1", "?y=2", "http://h/a?y=2"},
      {"http://h/a", "https://other/z", "https://other/z"},
      {"quarnel.example.com", "/api/rs/job", "/api/rs/job"},
      {"http://[::1]:9/x", "/api/y", "http://[::1]:9/api/y"},
  };
  for (const auto& c : cases) {
    auto base = Url::Parse(c.base);
    ASSERT_TRUE(base) << c.base << ": " << base.error().message;
    auto out = base->Resolve(c.reference);
    ASSERT_TRUE(out) << c.reference;
    EXPECT_EQ(out->String(), c.resolved) << c.base << " + " << c.reference;
  }
}

TEST(UrlTest, ParseErrorsNameTheText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://[::1", "parse \"http://[::1\": missing ']' in host"},
      {"http://h:8x/", "parse \"http://h:8x/\": invalid port \":8x\" after host"},
      {"http://h/%zz", "parse \"http://h/%zz\": invalid URL escape \"%zz\""},
      {"http://h/\n", "parse \"http://h/\\n\": invalid control character in URL"},
      {"://h", "parse \"://h\": missing protocol scheme"},
      {"127.0.0.1:80", "parse \"127.0.0.1:80\": first path segment in URL cannot contain colon"},
      {"http://a b", "parse \"http://a b\": invalid character \" \" in host name"},
      {"https://q.example{x}/",
       "parse \"https://q.example{x}/\": invalid character \"{\" in host name"},
  };
  for (const auto& [text, error] : cases) {
    auto url = Url::Parse(text);
    ASSERT_FALSE(url) << text;
    EXPECT_EQ(url.error().message, error);
  }
  // Texts without a scheme are paths, and the endpoint text is kept as given.
  for (const char* text :
       {"quarnel.example.com", "http://h:8080/base/", "localhost:8080",
        "http://user@h.example:8080/a b", "http://[::1]:80/", "http://bücher.de/"}) {
    auto url = Url::Parse(text);
    ASSERT_TRUE(url) << text;
    // Parsing and printing must not re-encode: the space in the path and the non-ASCII host come
    // back unchanged.
    EXPECT_EQ(url->String(), text);
  }
}

// A plus sign stays a plus sign, dot segments are not resolved and the query is left out. Since
// %2F turns into a plain slash, the result cannot be split back into the original segments.
TEST(UrlTest, DecodedPathUndoesPercentEscapesOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://ci.example.com/gh/org/my%20repo/12", "/gh/org/my repo/12"},
      {"https://ci.example.com/a+b/%2Fx/../y?q=%20", "/a+b//x/../y"},
      {"ci.example.com/gh/org", "ci.example.com/gh/org"},
  };
  for (const auto& [text, path] : cases) {
    auto url = Url::Parse(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(url->DecodedPath(), path) << text;
  }
}

// The header name is in lower case here, so hiding the value must not depend on the usual capital.
// The search is for a part of the token, so a text that shows only some of it fails too. Method
// and URL must stay readable.
TEST(RequestTest, DescribeRedactsCredentials) {
  Request r;
  r.Method = "POST";
  r.URL = "http://h/api/rs/upload/start";
  r.Headers = {{"Accept", "application/json"}, {"authorization", "Bearer s3cret-token"}};
  r.Body = "{}\n";
  std::string text = r.Describe();
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_NE(text.find("authorization: <redacted>"), std::string::npos) << text;
  EXPECT_NE(text.find("POST http://h/api/rs/upload/start"), std::string::npos) << text;
}

}  // namespace
}  // namespace vantle::http
