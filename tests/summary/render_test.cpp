#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "summary/summary.hpp"

namespace vantle::summary {
namespace {

// The lines of a text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The number of lines of the text that start with `prefix`.
int CountLines(const std::string& text, const std::string& prefix) {
  int n = 0;
  for (const std::string& line : Lines(text)) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// A summary of an upload into launch 12 with one failed test of this name and message.
SummaryInput OneFailure(std::string name, std::string message) {
  SummaryInput in;
  in.Command = "upload";
  in.SessionID = 5;
  in.LaunchID = 12;
  in.Tests.Counts.Failed = 1;
  in.Tests.Failures = {FailedTest{TestStatus::Failed, std::move(name), std::move(message)}};
  in.Tests.FailuresTotal = 1;
  return in;
}

// The row of the failures table in the summary.
std::string FailureRow(const std::string& summary) {
  for (const std::string& line : Lines(summary)) {
    if (line.rfind("| failed |", 0) == 0 || line.rfind("| broken |", 0) == 0) return line;
  }
  return "(no row)";
}

TEST(SummaryCodeSpan, ShowsAnyTextLiterallyAndKeepsTableCellsWhole) {
  struct Case {
    std::string text;
    bool in_table;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"plain name", true, "`plain name`"},
      {"[click](https://evil.example)", true, "`[click](https://evil.example)`"},
      {"![img](http://evil.example/x.png)", true, "`![img](http://evil.example/x.png)`"},
      {"<script>alert(1)</script>", true, "`<script>alert(1)</script>`"},
      {"**bold** _it_ &amp; # h", true, "`**bold** _it_ &amp; # h`"},
      {"a|b", true, "`a\\|b`"},
      {"a|b", false, "`a|b`"},
      // A backslash before a pipe stays a backslash: the escape is the cell's, not the text's.
      {"a\\|b", true, "`a\\\\|b`"},
      {"a`b", true, "``a`b``"},
      {"x ``` y", false, "````x ``` y````"},
      {"`starts", false, "`` `starts ``"},
      {"ends`", false, "`` ends` ``"},
      {" padded ", false, "`  padded  `"},
      {"   ", false, "`   `"},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodeSpan(c.text, c.in_table), c.want) << c.text;
  }
}

TEST(SummaryRender, HostileTestNamesAndMessagesStayLiteralTextOnOneRow) {
  struct Case {
    std::string what;
    std::string name;
    std::string message;
    std::string row;
  };
  const std::vector<Case> cases = {
      {"a link", "[login](https://evil.example/phish)", "see ![x](http://e/x.png)",
       "| failed | `[login](https://evil.example/phish)` | `see ![x](http://e/x.png)` |"},
      {"html", "<img src=x onerror=alert(1)>", "<b>bold</b> &lt;",
       "| failed | `<img src=x onerror=alert(1)>` | `<b>bold</b> &lt;` |"},
      {"pipes", "a | b || c", "expected | got",
       "| failed | `a \\| b \\|\\| c` | `expected \\| got` |"},
      {"backticks", "run `cmd`", "``", "| failed | `` run `cmd` `` | ``` `` ``` |"},
      {"a newline in the name", "first\nsecond", "", "| failed | `first\\nsecond` |  |"},
      {"only the first line of the message", "t", "\n  \nexpected 1\nbut was 2\r\nat Foo.java:3",
       "| failed | `t` | `expected 1` |"},
      {"a terminal escape", "t\x1b[31mred", "bell\x07",
       "| failed | `t\\x1b[31mred` | `bell\\x07` |"},
      {"a URL password", "t", "GET https://ci:s3cret@proxy.example/x failed",
       "| failed | `t` | `GET https://ci:***@proxy.example/x failed` |"},
      {"the token", "t TOKEN-123", "Authorization: Bearer TOKEN-123",
       "| failed | `t ***` | `Authorization: Bearer ***` |"},
      {"no name", "", "boom", "| failed | *no name* | `boom` |"},
  };
  for (const auto& c : cases) {
    SummaryInput in = OneFailure(c.name, c.message);
    in.Secrets = {"TOKEN-123"};
    const std::string summary = Render(in);
    EXPECT_EQ(FailureRow(summary), c.row) << c.what << "\n" << summary;
    EXPECT_EQ(summary.find("s3cret"), std::string::npos) << c.what;
    EXPECT_EQ(summary.find("TOKEN-123"), std::string::npos) << c.what;
  }
}

TEST(SummaryRender, TheLaunchCountsFilesAndExitInReadableMarkdown) {
  SummaryInput in;
  in.Command = "watch";
  in.SessionID = 5;
  in.LaunchID = 12;
  in.JobRunID = 7;
  in.ReportLink = "https://gw:GatewayPass@quarnel.example/jobrun/7";
  in.Tests.Counts = TestCounts{10, 1, 2, 3, 1, 0};
  in.Tests.Failures = {FailedTest{TestStatus::Broken, "db test", "connection refused"}};
  in.Tests.FailuresTotal = 3;
  in.Unsent = {UnsentFile{"results/a-result.json", "failed", "422 Unprocessable\nmore"}};
  in.UnsentTotal = 1;
  in.LostFiles = 1;
  const std::string want =
      "### vantlectl watch\n"
      "\n"
      "Launch [12], job run [7], report: <https://gw:***@quarnel.example/jobrun/7>\n"
      "\n"
      "| Passed | Failed | Broken | Skipped | Flaky | Total |\n"
      "| ---: | ---: | ---: | ---: | ---: | ---: |\n"
      "| 10 | 1 | 2 | 3 | 1 | 17 |\n"
      "\n"
      "#### Failed and broken tests (3)\n"
      "\n"
      "| Status | Test | Message |\n"
      "| --- | --- | --- |\n"
      "| broken | `db test` | `connection refused` |\n"
      "\n"
      "and 2 more\n"
      "\n"
      "#### Files not sent (1)\n"
      "\n"
      "| File | Status | Reason |\n"
      "| --- | --- | --- |\n"
      "| `results/a-result.json` | `failed` | `422 Unprocessable` |\n"
      "\n"
      "**Exit status 0**: the tests passed; 1 file was not uploaded, which fails a run only with "
      "`--strict`\n"
      "\n";
  EXPECT_EQ(Render(in), want);
}

TEST(SummaryRender, AnUnknownColumnOnlyWhenSomeTestHadNoKnownStatus) {
  SummaryInput in;
  in.Command = "upload";
  in.Tests.Counts = TestCounts{1, 0, 0, 0, 0, 2};
  const std::vector<std::string> lines = Lines(Render(in));
  EXPECT_EQ(lines.at(4), "| Passed | Failed | Broken | Skipped | Flaky | Unknown | Total |");
  EXPECT_EQ(lines.at(6), "| 1 | 0 | 0 | 0 | 0 | 2 | 3 |");
}

TEST(SummaryRender, SessionLinesAndLinksThatAreNoPlainWebAddress) {
  struct Case {
    std::string what;
    SummaryInput in;
    std::string line;
  };
  auto with_link = [](std::string link) {
    SummaryInput in;
    in.Command = "upload";
    in.SessionID = 5;
    in.LaunchID = 12;
    in.ReportLink = std::move(link);
    return in;
  };
  SummaryInput dry;
  dry.Command = "upload";
  dry.DryRun = true;
  SummaryInput silent;
  silent.Command = "watch";
  const std::vector<Case> cases = {
      {"a dry run", dry, "Dry run: nothing was sent; the tests are those an upload would send."},
      {"no session", silent, "No upload session: nothing reached the server."},
      {"no link", with_link(""), "Launch [12]"},
      {"a script link", with_link("javascript:alert(1)"),
       "Launch [12], report: `javascript:alert(1)`"},
      {"a link that would close the bracket", with_link("https://q.example/a>b<c"),
       "Launch [12], report: `https://q.example/a>b<c`"},
      {"a link with a blank", with_link("https://q.example/a b"),
       "Launch [12], report: `https://q.example/a b`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Lines(Render(c.in)).at(2), c.line) << c.what;
  }
  EXPECT_EQ(Lines(Render(dry)).at(0), "### vantlectl upload (dry run)");
  EXPECT_EQ(Lines(Render(dry)).at(4), "No test results would be sent.");
}

TEST(SummaryRender, WhatTheExitStatusMeans) {
  struct Case {
    std::string what;
    std::string command;
    EndReason why;
    int status;
    std::int64_t lost;
    bool timed_out;
    std::string error;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"upload, nothing lost", "upload", EndReason::Success, 0, 0, false, "",
       "**Exit status 0**: every file found was dealt with"},
      {"upload, lost without strict", "upload", EndReason::Success, 0, 2, false, "",
       "**Exit status 0**: 2 files were not uploaded, which fails a run only with `--strict`"},
      {"watch, tests passed", "watch", EndReason::Success, 0, 0, false, "",
       "**Exit status 0**: the tests passed"},
      {"strict, a file lost", "upload", EndReason::Strict, 3, 1, false, "",
       "**Exit status 3**: `--strict`: 1 file was not uploaded"},
      {"strict, timed out", "watch", EndReason::Strict, 3, 4, true, "",
       "**Exit status 3**: `--strict`: the wait for the uploads timed out"},
      {"the tests' status", "watch", EndReason::TestsStatus, 4, 0, false, "",
       "**Exit status 4**: the test command's own exit status"},
      {"a signal", "watch", EndReason::TestsStatus, 143, 0, false, "",
       "**Exit status 143**: the test command was ended by signal 15"},
      {"an error from outside", "upload", EndReason::Error, 1, 0, false,
       "POST https://u:pw@q/x: 500 <html>`x`</html>\nsecond line",
       "**Exit status 1**: the run failed: ``POST https://u:***@q/x: 500 <html>`x`</html>\\nsecond "
       "line``"},
  };
  for (const auto& c : cases) {
    SummaryInput in;
    in.Command = c.command;
    in.SessionID = 1;
    in.LaunchID = 1;
    in.Why = c.why;
    in.ExitStatus = c.status;
    in.LostFiles = c.lost;
    in.TimedOut = c.timed_out;
    in.Error = c.error;
    const std::vector<std::string> lines = Lines(Render(in));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], c.line) << c.what;
  }
}

TEST(SummaryRender, AnErrorThatDidNotDecideTheStatusFollowsTheExitLine) {
  SummaryInput in;
  in.Command = "watch";
  in.Why = EndReason::TestsStatus;
  in.ExitStatus = 2;
  in.OtherError = "POST /api/rs/upload/stop: 500 `boom`";
  const std::vector<std::string> lines = Lines(Render(in));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 4], "**Exit status 2**: the test command's own exit status");
  EXPECT_EQ(lines[lines.size() - 2],
            "The run also met an error: `` POST /api/rs/upload/stop: 500 `boom` ``");
}

TEST(SummaryRender, ListsStopAtFiftyAndCountTheRest) {
  struct Case {
    std::size_t given;   // entries handed to the summary
    std::int64_t total;  // entries the run had
    int rows;            // rows shown
    std::string more;    // the line below the table, or "" for none
  };
  const std::vector<Case> cases = {
      {3, 3, 3, ""},
      {50, 50, 50, ""},
      {60, 60, 50, "and 10 more"},
      {50, 1234, 50, "and 1184 more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    SummaryInput in;
    in.Command = "upload";
    for (std::size_t i = 0; i < c.given; ++i) {
      in.Tests.Failures.push_back(FailedTest{TestStatus::Failed, "t" + std::to_string(i), "m"});
      in.Unsent.push_back(UnsentFile{"f" + std::to_string(i), "skipped", "r"});
    }
    in.Tests.FailuresTotal = c.total;
    in.Tests.Counts.Failed = c.total;
    in.UnsentTotal = c.total;
    const std::string summary = Render(in);
    EXPECT_EQ(CountLines(summary, "| failed | `t"), c.rows);
    EXPECT_EQ(CountLines(summary, "| `f"), c.rows);
    EXPECT_EQ(CountLines(summary, "and "), c.more.empty() ? 0 : 2);
    if (!c.more.empty()) {
      EXPECT_EQ(CountLines(summary, c.more), 2) << summary;
    }
  }
}

TEST(SummaryRender, StaysUnderOneMebibyteWhateverTheTextsAre) {
  // The worst a text can do: long runs of pipes and backticks (each escaped or fenced), control
  // characters (each written as four), and multi-byte characters a cut must not split. Shown
  // whole, a hundred rows of them would be some 25 MiB.
  const std::string pipes(64 << 10, '|');
  const std::string ticks(64 << 10, '`');
  std::string controls(16 << 10, '\x01');
  std::string wide;
  for (int i = 0; i < (16 << 10); ++i) wide += "é";
  SummaryInput in;
  in.Command = "watch";
  in.SessionID = 1;
  in.LaunchID = 1;
  in.ReportLink = "https://q.example/" + std::string(64 << 10, 'a');
  in.Why = EndReason::Error;
  in.ExitStatus = 1;
  in.Error = pipes + ticks;
  for (std::size_t i = 0; i < kMaxListed + 10; ++i) {
    in.Tests.Failures.push_back(FailedTest{TestStatus::Failed, i % 2 ? pipes : ticks, controls});
    in.Unsent.push_back(UnsentFile{wide, "failed", i % 2 ? ticks : pipes});
  }
  in.Tests.FailuresTotal = 100000;
  in.UnsentTotal = 100000;
  const std::string summary = Render(in);
  EXPECT_LT(summary.size(), kMaxSummaryBytes);
  // Every row and the exit line are still there, each cut texts marked as cut.
  EXPECT_EQ(CountLines(summary, "| failed | "), static_cast<int>(kMaxListed));
  EXPECT_EQ(CountLines(summary, "| `é"), static_cast<int>(kMaxListed));
  EXPECT_EQ(CountLines(summary, "**Exit status 1**: the run failed: "), 1);
  EXPECT_NE(summary.find("é…"), std::string::npos) << "a cut ends on a whole character";
  EXPECT_EQ(summary.find("é\xc3…"), std::string::npos);
}

TEST(SummaryStatus, RecordStatusTexts) {
  EXPECT_EQ(TestStatusOf("passed"), TestStatus::Passed);
  EXPECT_EQ(TestStatusOf("FAILED"), TestStatus::Failed);
  EXPECT_EQ(TestStatusOf("broken"), TestStatus::Broken);
  EXPECT_EQ(TestStatusOf("skipped"), TestStatus::Skipped);
  EXPECT_EQ(TestStatusOf("pending"), TestStatus::Unknown);
  EXPECT_EQ(TestStatusOf(""), TestStatus::Unknown);
}

}  // namespace
}  // namespace vantle::summary
