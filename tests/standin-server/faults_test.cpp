// Parsing and matching of the stand-in server's fault rules and queries.
#include <gtest/gtest.h>

#include "faults.hpp"
#include "path_pattern.hpp"
#include "query_filter.hpp"

namespace vantle::standin {
namespace {

TEST(PathMatchesTest, WildcardsMatchAnyRunOfCharacters) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"/api/rs/upload/file", "/api/rs/upload/file", true},
      {"/api/rs/upload/file", "/api/rs/upload/files", false},
      {"/api/rs/launch/*", "/api/rs/launch/12/progress", true},
      {"/api/rs/launch/*", "/api/rs/launch", false},
      {"*/api/uaa/oauth/token", "//api/uaa/oauth/token", true},
      {"*/api/uaa/oauth/token", "/base/api/uaa/oauth/token", true},
      {"/api/*/12/*", "/api/rs/launch/12/statistic", true},
      {"/api/*/12/*", "/api/rs/launch/13/statistic", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathMatches(c.pattern, c.path), c.matches) << c.pattern << " vs " << c.path;
  }
}

TEST(FaultFlagsTest, ParseMethodPathValueAndCount) {
  auto reply = ParseReplyFlag("POST /api/rs/upload/file=503x3");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->target.method, "POST");
  EXPECT_EQ(reply->target.path, "/api/rs/upload/file");
  EXPECT_EQ(reply->status, 503);
  EXPECT_EQ(reply->target.remaining, 3);
  EXPECT_FALSE(reply->target.forever);

  // A count of 0 does not mean a spent rule: it sets forever.
  auto always = ParseReplyFlag("/api/rs/project=500x0");
  ASSERT_TRUE(always);
  EXPECT_TRUE(always->target.forever);

  // With neither value nor count, a drop happens after 0 bytes and is used once.
  auto drop = ParseDropFlag("/api/rs/upload/file");
  ASSERT_TRUE(drop);
  EXPECT_EQ(drop->after_bytes, 0u);
  EXPECT_EQ(drop->target.remaining, 1);

  auto delay = ParseDelayFlag("/api/rs/launch/*=250x2");
  ASSERT_TRUE(delay);
  EXPECT_EQ(delay->duration.count(), 250);
  EXPECT_EQ(delay->target.remaining, 2);

  // Each entry breaks one rule: no leading slash, a status that is not a number, a status that is
  // too small, a count that is not a number.
  for (const char* bad : {"api/no-slash=500", "/x=abc", "/x=99", "/x=500xz"}) {
    EXPECT_FALSE(ParseReplyFlag(bad)) << bad;
  }
}

TEST(FaultsTest, ScriptedReplyIsUsedUpAfterItsCount) {
  Faults faults;
  ScriptedReply reply;
  reply.target = FaultTarget{"GET", "/api/rs/project/*", 2, false};
  reply.status = 503;
  faults.AddReply(reply);
  // The two misses use nothing up, so both counted uses are still there for the matching GET
  // requests.
  EXPECT_FALSE(faults.TakeReply("POST", "/api/rs/project/1")) << "other method";
  EXPECT_FALSE(faults.TakeReply("GET", "/api/rs/job/1")) << "other path";
  EXPECT_TRUE(faults.TakeReply("GET", "/api/rs/project/1"));
  EXPECT_TRUE(faults.TakeReply("GET", "/api/rs/project/2"));
  EXPECT_FALSE(faults.TakeReply("GET", "/api/rs/project/1"));

  // The empty method matches GET, and with forever set the rule lasts until Reset in spite of its
  // count of 0.
  reply.target = FaultTarget{"", "/x", 0, true};
  faults.AddReply(reply);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(faults.TakeReply("GET", "/x"));
  faults.Reset();
  EXPECT_FALSE(faults.TakeReply("GET", "/x"));
}

TEST(QueryFilterTest, MatchesRecordsByKey) {
  const nlohmann::ordered_json launch{{"id", 5}, {"name", "Build #5"}, {"closed", false}};
  struct Case {
    const char* query;
    bool matches;
  };
  // An empty query and "true" match the record, clauses joined by "and" must both hold, and a key
  // the record lacks gives no match instead of an error.
  const Case cases[] = {
      {"", true},
      {"true", true},
      {"id = 5", true},
      {"id = 6", false},
      {"id != 6", true},
      {"name = \"Build #5\"", true},
      {"name ~= \"#5\"", true},
      {"closed = false and id = 5", true},
      {"closed = true and id = 5", false},
      {"owner = alice", false},
  };
  for (const auto& c : cases) {
    auto filter = QueryFilter::Parse(c.query);
    ASSERT_TRUE(filter) << c.query << ": " << filter.error();
    EXPECT_EQ(filter->Matches(launch), c.matches) << c.query;
  }
  // These lack a value, lack an operator, use "or", or leave a quote open, and parsing has to
  // report each of them.
  for (const char* bad : {"id =", "id 5", "id = 5 or id = 6", "name = \"open"}) {
    EXPECT_FALSE(QueryFilter::Parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace vantle::standin
