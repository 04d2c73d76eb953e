// The server's error body as the client reads it, and its text.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/json_body.hpp"

namespace vantle::http {
namespace {

TEST(JsonBodyTest, ErrorResponseText) {
  ErrorResponse e;
  e.Method = "POST";
  e.Path = "/api/rs/upload/start";
  e.Status = 409;
  e.Message = "job run exists";
  EXPECT_EQ(e.Error(), "POST /api/rs/upload/start: 409 job run exists");
  EXPECT_EQ(ErrorResponse{.Method = "GET"}.Error(), "GET : 0 ");
}

TEST(JsonBodyTest, ErrorBodyKeepsTheFieldsThatRead) {
  struct Case {
    const char* body;
    bool ok;
    const char* text;  // Error() of the record read, method "GET"
  };
  const std::vector<Case> cases = {
      {R"({"path":"/x","status":404,"message":"no launch","error":"Not Found"})", true,
       "GET /x: 404 no launch"},
      // A date where a number belongs drops that field only.
      {R"({"timestamp":"2024-01-01T00:00:00Z","Path":"/x","status":500,"message":"boom"})", true,
       "GET /x: 500 boom"},
      // Without a message, a field that did not read fails the whole body.
      {R"({"path":"/x","status":"500"})", false, "GET /x: 0 "},
      {R"(["not","an","object"])", false, "GET : 0 "},
  };
  for (const auto& c : cases) {
    ErrorResponse body;
    body.Method = "GET";
    auto read = DecodeErrorBody(JsonValue::parse(c.body), body);
    EXPECT_EQ(static_cast<bool>(read), c.ok) << c.body;
    EXPECT_EQ(body.Error(), c.text) << c.body;
  }
}

}  // namespace
}  // namespace vantle::http
