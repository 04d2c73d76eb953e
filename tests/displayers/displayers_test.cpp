/*
 * Pins the exact text that TabWriter and Displayer produce, down to blanks and final newlines.
 * Aligned and Show run them against a string stream and return what was written. Show also returns
 * the status, so a test can check that a failed call left the output empty. The table tests cover
 * column choice, order and alignment; the JSON tests cover escaping and how unset and empty lists
 * differ.
 */
#include "displayers/displayers.hpp"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantle::displayers {
namespace {

using ::testing::IsEmpty;

std::string Aligned(const std::string& text) {
  std::ostringstream out;
  TabWriter writer(out, 4);
  writer.Write(text);
  // Text reaches the stream only on Flush, so this has to come before out.str() is read.
  EXPECT_TRUE(writer.Flush());
  return out.str();
}

TEST(TabWriter, AlignsColumnsByCharactersNotBytes) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // In the first case column one is 3 + 4 = 7 wide, so "a" gets 6 blanks and "ccc" gets 4; column
  // two is 2 + 4 = 6 wide, so "bb" gets 4 and "d" gets 5.
  const Case cases[] = {
      // The last cell of a line is not padded; every column gets 4 blanks after its widest cell.
      {"a\tbb\tc\nccc\td\te\n", "a      bb    c\nccc    d     e\n"},
      // "ü" and "日本" are 1 and 2 characters wide whatever their byte length.
      {"ü\tx\naaa\ty\n", "ü      x\naaa    y\n"},
      {"日本\tx\na\ty\n", "日本    x\na     y\n"},
      // Empty cells still take the padding.
      {"\tx\n\ty\n", "    x\n    y\n"},
      // A line without the column ends the block: the lines after it align on their own.
      {"long-cell\tx\nplain\nb\ty\n", "long-cell    x\nplain\nb    y\n"},
      // Text without a final newline keeps it that way.
      {"a\tb", "a    b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Aligned(c.input), c.expected) << c.input;
}

TEST(TabWriter, NothingIsWrittenBeforeFlush) {
  std::ostringstream out;
  // Without a second argument the padding is 4 as well: "a" is followed by four blanks.
  TabWriter writer(out);
  writer.Write("a\tb\n");
  EXPECT_THAT(out.str(), IsEmpty());
  ASSERT_TRUE(writer.Flush());
  EXPECT_EQ(out.str(), "a    b\n");
}

VantleLaunch TwoLaunches() {
  VantleLaunch item;
  api::Launch first;
  first.ID = 7;
  first.Name = "nightly <main> & co";
  first.Tags = {{1, "smoke"}, {2, "ci"}};
  // PASSED and passed differ only in case. The tables expect 3 under Passed, so names match in any
  // case and the first match counts, without adding the 9.
  first.Statistic = {{"PASSED", 3}, {"failed", 1}, {"passed", 9}};
  first.Ready = true;
  api::Launch second;
  second.ID = 12;
  // Tags, statistic and ready stay unset, which a table must show as an empty cell, zeros and
  // false. The name has characters of several bytes, which would shift the next columns if bytes
  // were counted.
  second.Name = "ünïcode";
  item.Launches = {first, second};
  return item;
}

struct Printed {
  Status status;
  std::string text;
};

Printed Show(const Displayable& item, std::string output, std::string format, bool header) {
  std::ostringstream out;
  Displayer displayer{std::move(output), std::move(format), header, item, out};
  auto st = displayer.Display();
  return {st, out.str()};
}

TEST(DisplayTable, ColumnsFormatAndHeader) {
  struct Case {
    std::string format;
    bool header;
    std::string expected;
  };
  // Blanks around a column name are ignored and the format decides the order. Empty names are
  // skipped, and a format with nothing but empty names, such as ",", falls back to the full set of
  // columns.
  const Case cases[] = {
      {"", true,
       "ID    Name                   Tags        Passed    Failed    Broken    Skipped    Ready\n"
       "7     nightly <main> & co    smoke,ci    3         1         0         0          true\n"
       "12    ünïcode                            0         0         0         0          false\n"},
      {" Ready , ID ", true, "Ready    ID\ntrue     7\nfalse    12\n"},
      {"Name,,ID", false, "nightly <main> & co    7\nünïcode                12\n"},
      {",", true,
       "ID    Name                   Tags        Passed    Failed    Broken    Skipped    Ready\n"
       "7     nightly <main> & co    smoke,ci    3         1         0         0          true\n"
       "12    ünïcode                            0         0         0         0          false\n"},
  };
  const VantleLaunch item = TwoLaunches();
  for (const auto& c : cases) {
    auto printed = Show(item, "table", c.format, c.header);
    ASSERT_TRUE(printed.status) << c.format;
    EXPECT_EQ(printed.text, c.expected) << "format [" << c.format << "]";
  }
}

TEST(DisplayTable, UnknownColumnFailsBeforeAnythingIsWritten) {
  for (bool header : {true, false}) {
    // The first name is valid and the second differs only in case, so all names have to be checked
    // before the header or a row is written.
    auto printed = Show(TwoLaunches(), "table", "ID,id", header);
    ASSERT_FALSE(printed.status);
    EXPECT_EQ(printed.status.error().message, R"(unknown column "id")");
    EXPECT_THAT(printed.text, IsEmpty());
  }
}

TEST(DisplayTable, EveryKindHasItsColumns) {
  VantleJob jobs;
  // "build" and "Build" differ only in case, so swapping the Name and ExternalID columns would
  // show.
  jobs.Jobs.push_back({3, 1, "build", "http://ci/job", "Build", "github", {}});
  VantleTestCase cases;
  cases.TestCases.push_back({4, 1, "login works", "suite.login works"});
  VantleTestCaseInfo plan;
  plan.TestCases.push_back({5, "suite.Login"});
  VantleProject projects;
  projects.Projects.push_back({6, "Web", false});

  EXPECT_EQ(Show(jobs, "table", "", true).text,
            "ID    Name     URL              ExternalID    Type\n"
            "3     Build    http://ci/job    build         github\n");
  EXPECT_EQ(Show(cases, "table", "", true).text, "ID    Name\n4     login works\n");
  EXPECT_EQ(Show(plan, "table", "", true).text, "ID    Selector\n5     suite.Login\n");
  EXPECT_EQ(Show(projects, "table", "", true).text, "ID    Name    Public\n6     Web     false\n");
}

// A server's name that would set the terminal title, colour the output and start a forged CI log
// line is shown with its control characters written out, in tables and in JSON.
TEST(DisplayTable, ControlCharactersOfServerTextsAreWrittenOut) {
  VantleProject projects;
  projects.Projects.push_back({1, "p\x1b]0;pwned\x07\x1b[31mred\r\n::error::forged", false});
  const auto table = Show(projects, "table", "Name", false);
  ASSERT_TRUE(table.status);
  // The server's line break becomes the characters \r\n, so "::error::" stays in the middle of a
  // line, where it cannot start a log command.
  EXPECT_EQ(table.text, "p\\x1b]0;pwned\\x07\\x1b[31mred\\r\\n::error::forged\n");
  const auto json = Show(projects, "json", "", true);
  ASSERT_TRUE(json.status);
  EXPECT_THAT(json.text, ::testing::HasSubstr(R"(p\u001b]0;pwned\u0007\u001b[31mred\r\n::error)"));
  for (char c : table.text + json.text) {
    // The output's own line breaks are allowed. The cast matters where char is signed: bytes from
    // 0x80 up would be negative and count as control characters.
    if (c == '\n') continue;
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << int(c);
  }
}

TEST(DisplayJSON, IndentedEscapedAndWithoutTrailingNewline) {
  VantleLaunch item;
  api::Launch launch;
  launch.ID = 7;
  launch.Name = "a<b>&c";
  // Tags is set to an empty list and prints [], while Statistic is left unset and prints null. The
  // format "Name" and the missing header have no effect on JSON: the whole record is printed.
  launch.Tags = api::List<api::LaunchTag>::Empty();
  item.Launches = {launch};
  auto printed = Show(item, "json", "Name", false);
  ASSERT_TRUE(printed.status);
  EXPECT_EQ(printed.text,
            "[\n"
            "  {\n"
            "    \"id\": 7,\n"
            "    \"projectId\": 0,\n"
            "    \"name\": \"a\\u003cb\\u003e\\u0026c\",\n"
            "    \"tags\": [],\n"
            "    \"statistic\": null,\n"
            "    \"closed\": false,\n"
            "    \"external\": false,\n"
            "    \"ready\": false\n"
            "  }\n"
            "]");
}

TEST(DisplayJSON, EmptyListPrintsBracketsWhetherFilledOrNot) {
  VantleProject never_filled;
  VantleProject filled_empty;
  filled_empty.Projects = api::List<api::Project>::Empty();
  VantleTestCaseInfo no_plan;
  // At the top level the difference between unset and empty disappears: a script reading the
  // output gets an array in both cases, never null.
  for (const Displayable* item :
       std::vector<const Displayable*>{&never_filled, &filled_empty, &no_plan}) {
    auto printed = Show(*item, "json", "", true);
    ASSERT_TRUE(printed.status);
    EXPECT_EQ(printed.text, "[]");
  }
}

TEST(Display, OnlyExactOutputTypesAreKnown) {
  // The comparison is case-sensitive, and an empty type does not fall back to the table.
  for (const char* output : {"JSON", "Table", "yaml", ""}) {
    auto printed = Show(TwoLaunches(), output, "", true);
    ASSERT_FALSE(printed.status) << output;
    EXPECT_EQ(printed.status.error().message, "unknown output type");
    EXPECT_THAT(printed.text, IsEmpty());
  }
}

}  // namespace
}  // namespace vantle::displayers
