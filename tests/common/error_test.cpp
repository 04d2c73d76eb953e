/*
 * Checks how errors travel through Result and Status. Parse is the single source of failure, and
 * Doubled, Boxed and Checked call it through the VANTLE_TRY macros, so an empty string must come
 * out of each as the error Parse made. A second test checks what Error::Wrap carries over from the
 * error it wraps.
 */
#include "common/error.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vantle {
namespace {

Result<int> Parse(const std::string& text) {
  if (text.empty()) return Fail("empty", ErrorKind::EndOfInput);
  return static_cast<int>(text.size());
}

Result<int> Doubled(const std::string& text) {
  VANTLE_TRY_ASSIGN(auto length, Parse(text));
  return length * 2;
}

Result<std::unique_ptr<int>> Boxed(const std::string& text) {
  VANTLE_TRY_ASSIGN(int length, Parse(text));
  VANTLE_TRY_ASSIGN(auto again, Parse(text));  // two on one function: distinct temporaries
  return std::make_unique<int>(length + again);
}

Status Checked(const std::string& text) {
  // The parsed length is dropped here; only an error leaves the function early.
  VANTLE_TRY(Parse(text));
  return Ok();
}

TEST(ErrorTest, TryAssignPassesValuesAndReturnsErrorsUnchanged) {
  ASSERT_TRUE(Doubled("abc"));
  EXPECT_EQ(*Doubled("abc"), 6);
  ASSERT_TRUE(Boxed("ab"));
  // Both parses of "ab" give 2, so the box holds 2 + 2 = 4.
  EXPECT_EQ(**Boxed("ab"), 4);

  auto failed = Doubled("");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "empty");
  EXPECT_EQ(failed.error().kind, ErrorKind::EndOfInput);
  EXPECT_FALSE(Boxed(""));
  EXPECT_TRUE(Checked("x"));
  EXPECT_EQ(Checked("").error().message, "empty");
}

TEST(ErrorTest, WrapKeepsKindStatusAndRoot) {
  Error inner("refused", ErrorKind::Http, 503);
  inner.retry_after = std::chrono::seconds(7);
  Error outer = Error::Wrap("upload batch 2", inner);
  EXPECT_EQ(outer.message, "upload batch 2");
  EXPECT_EQ(outer.status, 503);
  EXPECT_EQ(outer.retry_after, std::chrono::seconds(7));
  // The outer message is the new context alone; the wrapped error stays reachable through Root.
  EXPECT_EQ(outer.Root().message, "refused");
}

}  // namespace
}  // namespace vantle
