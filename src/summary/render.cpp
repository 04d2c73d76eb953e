#include <algorithm>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/secrets.hpp"
#include "common/text.hpp"
#include "summary/summary.hpp"

namespace vantle::summary {
namespace {

// The most bytes of one outside text that a summary shows (after redaction and escapes).
constexpr std::size_t kTextCap = 400;
constexpr std::size_t kErrorCap = 1000;
constexpr std::size_t kLinkCap = 2000;

// The longest a code span of `n` bytes can be: every byte a pipe (escaped in a table), fences one
// longer than the text, and the padding.
constexpr std::size_t CodeSpanBound(std::size_t n) {
  return 2 * n + 2 * (n + 1) + 2;
}
// A listed row: at most three cut texts and what surrounds them.
constexpr std::size_t kRowBound = 3 * CodeSpanBound(kTextCap) + 64;
// The lists, the error, the link and our own lines (headings, counts, sentences) stay below the
// limit, so nothing needs cutting after rendering.
static_assert(2 * kMaxListed * kRowBound + 2 * CodeSpanBound(kErrorCap) + CodeSpanBound(kLinkCap) +
                      8 * 1024 <
                  kMaxSummaryBytes,
              "the caps of the shown texts must keep a summary under its limit");

constexpr std::string_view kCutMark = "…";

// The text with every secret in it replaced by the mask.
std::string MaskSecrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = out.find(secret); at != std::string::npos;
         at = out.find(secret, at + kMaskedValue.size())) {
      out.replace(at, secret.size(), kMaskedValue);
    }
  }
  return out;
}

// At most `cap` bytes of the text, cut at a character boundary and marked as cut.
std::string Cut(std::string text, std::size_t cap) {
  if (text.size() <= cap) return text;
  std::size_t end = cap - kCutMark.size();
  // Never end inside a UTF-8 sequence: step back over continuation bytes.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  text += kCutMark;
  return text;
}

// A text from outside made fit to show: secrets masked, URL passwords redacted, control characters
// written as escapes, surrounding blanks dropped.
std::string Clean(std::string_view text, const SummaryInput& in) {
  return TrimSpace(SafeForDisplay(MaskSecrets(text, in.Secrets)));
}
// The same, at most `cap` bytes. Redaction comes before the cut, so a cut can never keep part of a
// password it hid from the redaction.
std::string Shown(std::string_view text, const SummaryInput& in, std::size_t cap) {
  return Cut(Clean(text, in), cap);
}

// The first line of a message that holds more than blanks.
std::string_view FirstLine(std::string_view message) {
  while (!message.empty()) {
    const std::size_t end = message.find_first_of("\r\n");
    const std::string_view line = message.substr(0, end);
    if (line.find_first_not_of(" \t") != std::string_view::npos) return line;
    if (end == std::string_view::npos) break;
    message.remove_prefix(end + 1);
  }
  return {};
}

// A URL as a link when it is a plain web address, else as code.
std::string Link(std::string_view url, const SummaryInput& in) {
  std::string shown = Clean(url, in);
  const bool web = HasPrefix(shown, "https://") || HasPrefix(shown, "http://");
  const bool plain = std::all_of(shown.begin(), shown.end(), [](char c) {
    return c > ' ' && c < 0x7f && c != '<' && c != '>';
  });
  if (web && plain && shown.size() <= kLinkCap) return "<" + shown + ">";
  return CodeSpan(Cut(std::move(shown), kLinkCap), false);
}

void Heading(std::string& out, const SummaryInput& in) {
  out += fmt::format("### vantlectl {}{}\n\n", in.Command, in.DryRun ? " (dry run)" : "");
}

void Session(std::string& out, const SummaryInput& in) {
  if (in.DryRun) {
    out += "Dry run: nothing was sent; the tests are those an upload would send.\n\n";
    return;
  }
  if (in.SessionID == 0 && in.LaunchID == 0) {
    out += "No upload session: nothing reached the server.\n\n";
    return;
  }
  out += fmt::format("Launch [{}]", in.LaunchID);
  if (in.JobRunID != 0) out += fmt::format(", job run [{}]", in.JobRunID);
  if (!in.ReportLink.empty()) out += ", report: " + Link(in.ReportLink, in);
  out += "\n\n";
}

void Counts(std::string& out, const SummaryInput& in) {
  const TestCounts& c = in.Tests.Counts;
  if (c.Total() == 0) {
    out += in.DryRun ? "No test results would be sent.\n\n" : "No test results were sent.\n\n";
    return;
  }
  const bool unknown = c.Unknown > 0;
  out += "| Passed | Failed | Broken | Skipped | Flaky |";
  out += unknown ? " Unknown | Total |\n" : " Total |\n";
  out += "| ---: | ---: | ---: | ---: | ---: |";
  out += unknown ? " ---: | ---: |\n" : " ---: |\n";
  out +=
      fmt::format("| {} | {} | {} | {} | {} |", c.Passed, c.Failed, c.Broken, c.Skipped, c.Flaky);
  if (unknown) out += fmt::format(" {} |", c.Unknown);
  out += fmt::format(" {} |\n\n", c.Total());
}

// "and 12 more" below a list that shows `shown` of `total`.
void More(std::string& out, std::size_t shown, std::int64_t total) {
  if (total > static_cast<std::int64_t>(shown)) {
    out += fmt::format("\nand {} more\n", total - static_cast<std::int64_t>(shown));
  }
  out += "\n";
}

void Failures(std::string& out, const SummaryInput& in) {
  const TestTally& tests = in.Tests;
  if (tests.FailuresTotal == 0 && tests.Failures.empty()) return;
  out += fmt::format("#### Failed and broken tests ({})\n\n", tests.FailuresTotal);
  out += "| Status | Test | Message |\n| --- | --- | --- |\n";
  const std::size_t shown = std::min(tests.Failures.size(), kMaxListed);
  for (std::size_t i = 0; i < shown; ++i) {
    const FailedTest& test = tests.Failures[i];
    const std::string name = Shown(test.Name, in, kTextCap);
    out += fmt::format("| {} | {} | {} |\n", TestStatusName(test.Status),
                       name.empty() ? std::string("*no name*") : CodeSpan(name, true),
                       CodeSpan(Shown(FirstLine(test.Message), in, kTextCap), true));
  }
  More(out, shown, std::max<std::int64_t>(tests.FailuresTotal, shown));
}

void Unsent(std::string& out, const SummaryInput& in) {
  if (in.UnsentTotal == 0 && in.Unsent.empty()) return;
  out += fmt::format("#### Files not sent ({})\n\n", in.UnsentTotal);
  out += "| File | Status | Reason |\n| --- | --- | --- |\n";
  const std::size_t shown = std::min(in.Unsent.size(), kMaxListed);
  for (std::size_t i = 0; i < shown; ++i) {
    const UnsentFile& file = in.Unsent[i];
    out += fmt::format("| {} | {} | {} |\n", CodeSpan(Shown(file.Path, in, kTextCap), true),
                       CodeSpan(Shown(file.Status, in, kTextCap), true),
                       CodeSpan(Shown(FirstLine(file.Reason), in, kTextCap), true));
  }
  More(out, shown, std::max<std::int64_t>(in.UnsentTotal, shown));
}

// What was lost, as the end of a sentence: "2 files were not uploaded".
std::string Lost(const SummaryInput& in) {
  if (in.TimedOut) return "the wait for the uploads timed out";
  return in.LostFiles == 1 ? std::string("1 file was not uploaded")
                           : fmt::format("{} files were not uploaded", in.LostFiles);
}

std::string Meaning(const SummaryInput& in) {
  const bool lost = in.TimedOut || in.LostFiles > 0;
  switch (in.Why) {
    case EndReason::Success: {
      if (in.DryRun) return "the dry run went through; it sends nothing, so it loses nothing";
      std::string what =
          in.Command == "watch" ? "the tests passed" : "every file found was dealt with";
      if (lost)
        what = (in.Command == "watch" ? "the tests passed; " : "") + Lost(in) +
               ", which fails a run only with `--strict`";
      return what;
    }
    case EndReason::Error: {
      const std::string error = Shown(in.Error, in, kErrorCap);
      return error.empty() ? std::string("the run failed")
                           : "the run failed: " + CodeSpan(error, false);
    }
    case EndReason::Strict:
      return "`--strict`: " + Lost(in);
    case EndReason::TestsStatus:
      if (in.ExitStatus > 128 && in.ExitStatus <= 128 + 64) {
        return fmt::format("the test command was ended by signal {}", in.ExitStatus - 128);
      }
      return "the test command's own exit status";
  }
  return {};
}

void Exit(std::string& out, const SummaryInput& in) {
  out += fmt::format("**Exit status {}**: {}\n\n", in.ExitStatus, Meaning(in));
  if (const std::string other = Shown(in.OtherError, in, kErrorCap); !other.empty()) {
    out += "The run also met an error: " + CodeSpan(other, false) + "\n\n";
  }
}

}  // namespace

std::string_view TestStatusName(TestStatus status) {
  switch (status) {
    case TestStatus::Passed:
      return "passed";
    case TestStatus::Failed:
      return "failed";
    case TestStatus::Broken:
      return "broken";
    case TestStatus::Skipped:
      return "skipped";
    case TestStatus::Unknown:
      break;
  }
  return "unknown";
}

TestStatus TestStatusOf(std::string_view text) {
  const std::string lower = ToLower(text);
  for (TestStatus status :
       {TestStatus::Passed, TestStatus::Failed, TestStatus::Broken, TestStatus::Skipped}) {
    if (lower == TestStatusName(status)) return status;
  }
  return TestStatus::Unknown;
}

std::string CodeSpan(std::string_view text, bool in_table) {
  if (text.empty()) return {};
  // A fence longer than any run of backticks inside cannot be closed by the text.
  std::size_t longest = 0;
  std::size_t run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const std::string fence(longest + 1, '`');
  // A backtick next to the fence would join it, and Markdown takes one blank off each end of a
  // span that has them: padding both ends keeps the text as it is.
  const bool blanks_only = text.find_first_not_of(' ') == std::string_view::npos;
  const bool pad = !blanks_only && (text.front() == '`' || text.back() == '`' ||
                                    text.front() == ' ' || text.back() == ' ');
  std::string out = fence;
  if (pad) out += ' ';
  for (char c : text) {
    if (in_table && c == '|') out += '\\';
    out += c;
  }
  if (pad) out += ' ';
  out += fence;
  return out;
}

std::string Render(const SummaryInput& input) {
  std::string out;
  Heading(out, input);
  Session(out, input);
  Counts(out, input);
  Failures(out, input);
  Unsent(out, input);
  Exit(out, input);
  return out;
}

}  // namespace vantle::summary
