/*
 * Checks the text helpers used for messages and output: quoting, list formatting, splitting,
 * trimming, character counting, HTML escaping and the removal of library tags. Each expectation is
 * an exact string or count, so a change of wording or escaping shows here.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(Quote, EscapesLikeMessageFormats) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"id", "\"id\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext\ttab\r", "\"line\\nnext\\ttab\\r\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},
      {"bad\xff", "\"bad\\xff\""},
      {"\xc2\x85", "\"\\u0085\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Text, ListsSplitsAndCounts) {
  EXPECT_EQ(FormatList({"a", "b", "c"}), "[a b c]");
  EXPECT_EQ(FormatList({}), "[]");
  EXPECT_EQ(Split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
  // Empty text still gives one piece, an empty one, not an empty list.
  EXPECT_EQ(Split("", ","), (std::vector<std::string>{""}));
  EXPECT_EQ(TrimSpace(" \t x y \n"), "x y");
  // Characters are counted, not bytes: these 10 bytes hold 7 characters. Bytes that are not valid
  // UTF-8 count one each.
  EXPECT_EQ(CharCount("h\xc3\xa9llo \xe2\x9c\x93"), 7u);
  EXPECT_EQ(CharCount("\xff\xfe"), 2u);
}

TEST(EscapeHTMLInJSON, EscapesOnlyTheThreeCharacters) {
  EXPECT_EQ(EscapeHTMLInJSON(R"({"a":"<b>&c"})"), R"({"a":"\u003cb\u003e\u0026c"})");
  EXPECT_EQ(EscapeHTMLInJSON("[1,2]"), "[1,2]");
}

// The yaml-cpp case loses "error at " along with its tag. A tag without its closing bracket is
// left whole.
TEST(PlainLibraryMessage, DropsTheLibrariesTagsOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"[json.exception.parse_error.101] parse error at line 1, column 12: syntax error while "
       "parsing value - unexpected 'x'; expected end of input",
       "parse error at line 1, column 12: syntax error while parsing value - unexpected 'x'; "
       "expected end of input"},
      {"[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF",
       "invalid UTF-8 byte at index 0: 0xFF"},
      {"yaml-cpp: error at line 2, column 1: end of map flow not found",
       "line 2, column 1: end of map flow not found"},
      {"bad conversion", "bad conversion"},
      {"[json.exception.no closing", "[json.exception.no closing"},
  };
  for (const auto& [what, plain] : cases) EXPECT_EQ(PlainLibraryMessage(what), plain);
}

}  // namespace
}  // namespace vantle
