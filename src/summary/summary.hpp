#pragma once
// The job summary of an upload or watch run: plain Markdown for a CI's job page (GitHub Actions'
// step summary) or any file, rendered from plain values. Every text that came from outside (test
// names, messages, file names, the server's reasons) is shown as literal code, so it can never
// become a link, an image or markup, and no token or URL password is shown.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vantle::summary {

// GitHub's limit for the summary of one step; a summary stays below it whatever its input.
inline constexpr std::size_t kMaxSummaryBytes = 1024 * 1024;
// The most tests, and files, a list shows; the rest are counted ("and 12 more").
inline constexpr std::size_t kMaxListed = 50;

// The outcome of a test as its result record says.
enum class TestStatus { Passed, Failed, Broken, Skipped, Unknown };

// "passed", "failed", "broken", "skipped", "unknown".
std::string_view TestStatusName(TestStatus status);

// The status of a record's "status" text (any case); Unknown for anything else.
TestStatus TestStatusOf(std::string_view text);

// Tests per final status. Flaky: passed in the end after failed attempts (the record is marked
// flaky); such a test is counted here and not under Passed.
struct TestCounts {
  std::int64_t Passed = 0;
  std::int64_t Failed = 0;
  std::int64_t Broken = 0;
  std::int64_t Skipped = 0;
  std::int64_t Flaky = 0;
  std::int64_t Unknown = 0;

  std::int64_t Total() const { return Passed + Failed + Broken + Skipped + Flaky + Unknown; }
};

// A test that ended failed or broken.
struct FailedTest {
  TestStatus Status = TestStatus::Failed;
  std::string Name;
  std::string Message;  // the record's whole message; the summary shows its first line
};

// The tests of the result records a run sent.
struct TestTally {
  TestCounts Counts;
  std::vector<FailedTest> Failures;  // the first kMaxListed failed or broken tests, in file order
  std::int64_t FailuresTotal = 0;
};

// A file the run did not send.
struct UnsentFile {
  std::string Path;
  std::string Status;  // "failed", "unfinished", "skipped", "orphan"
  std::string Reason;
};

// Why the run ends with its exit status.
enum class EndReason {
  Success,      // 0
  Error,        // 1: an error ended the run
  Strict,       // 3: --strict and a file was not uploaded or the wait timed out
  TestsStatus,  // watch: the test command's own status
};

// Everything a summary shows.
struct SummaryInput {
  std::string Command;  // "upload" or "watch"
  bool DryRun = false;
  // Of the session; 0 or empty when there was none.
  std::int64_t SessionID = 0;
  std::int64_t LaunchID = 0;
  std::int64_t JobRunID = 0;
  std::string ReportLink;
  TestTally Tests;
  std::vector<UnsentFile> Unsent;  // the first kMaxListed files not sent, most serious first
  std::int64_t UnsentTotal = 0;
  std::int64_t LostFiles = 0;  // files that ended failed or unfinished
  bool TimedOut = false;
  int ExitStatus = 0;
  EndReason Why = EndReason::Success;
  std::string Error;  // EndReason::Error: the error's text
  // An error the run met that did not decide its exit status (watch: closing the session).
  std::string OtherError;
  // Texts never to show (the API token): replaced by "***" wherever they occur.
  std::vector<std::string> Secrets;
};

// The summary as Markdown: a heading, the launch and its report link, the tests by status, the
// failed and broken tests, the files not sent with their reasons, and the exit status with what it
// means. Always shorter than kMaxSummaryBytes; ends with a blank line so that summaries appended
// one after another stay apart.
std::string Render(const SummaryInput& input);

// A text from outside as a Markdown code span, shown exactly as it is (`a*b*`, `` a`b ``); in a
// table cell (`in_table`) its pipes are escaped so that they do not end the cell. Empty for an
// empty text.
std::string CodeSpan(std::string_view text, bool in_table);

// The tests of the result records at `paths` (the records the run sent). Attempts of one test
// (records with the same historyId) count once, by the attempt that started last. A file that
// cannot be read, or is no JSON object, is left out quietly.
TestTally ReadTests(const std::vector<std::string>& paths);

// How a summary file is written: GitHub's step summary is appended to, other files are replaced.
enum class WriteMode { Append, Replace };

// Writes the summary to `path`. A symbolic link is followed only to a named pipe or a device (a
// terminal, /dev/stdout); a link to anything else is refused, so a link planted in a working folder
// cannot make the summary overwrite another file. Fails with "cannot write the job summary <path>:
// <reason>".
Status WriteSummaryFile(const std::string& path, std::string_view text, WriteMode mode);

}  // namespace vantle::summary
