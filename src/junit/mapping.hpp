#pragma once
// The rules that turn what a JUnit report says into what the result records say, apart from how
// the XML is walked: outcomes and messages of failure elements, disabled tests, reruns as attempts
// of one test, the conventions of case output, names, times and secrets.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "junit/junit.hpp"

namespace vantle::junit {

// A <failure>, <error> or <skipped> element (or a rerun element) as written.
struct Problem {
  Outcome outcome = Outcome::Failed;
  std::string message;  // the `message` attribute
  std::string type;     // the `type` attribute
  std::string text;     // the element's text (or its <stackTrace>)
};

// The message a reader sees: the `message` attribute when it says more than the type, else the
// first non-empty line of the text (cut at kMessageLimit bytes), else the type.
inline constexpr std::size_t kMessageLimit = 200;
std::string MessageOf(std::string_view message, std::string_view type, std::string_view text);

// Sets the case's outcome, message and trace from its problems in document order: a failure
// weighs over an error, an error over a skip; the message comes from the first problem of the
// deciding kind, the trace holds the text of every failure and error in order.
void ApplyProblems(const std::vector<Problem>& problems, TestCase& test);

// Whether the runner's `status` or `result` attribute says the case was disabled (GoogleTest's
// "notrun" / "suppressed", ctest's "disabled").
bool IsDisabled(std::string_view status, std::string_view result);

// Adds the "[[ATTACHMENT|path]]" and "[[PROPERTY|name=value]]" lines of the output.
void ReadMarkers(std::string_view output, OutputMarkers& into);

// The suite's name, with the `package` attribute in front when the name lacks it (Ant's
// aggregate writes name="CartTest" package="com.acme").
std::string SuiteName(std::string_view name, std::string_view package);

// classname + "." + name; just the name without a class name or when the class name repeats the
// name (jest-junit's default).
std::string FullName(const TestCase& test);

// The class name without its last part when it looks like a dotted package path ("com.acme.Cart"
// gives "com.acme"); nothing for names with blanks or slashes, or file names ("probe.test.js").
std::string PackageOf(std::string_view classname);

// Milliseconds of a duration in seconds: negative or non-finite as 0, at most kMaxCaseMillis.
inline constexpr std::int64_t kMaxCaseMillis = 30LL * 24 * 3600 * 1000;
std::int64_t Millis(double seconds);

// The start of a suite whose timestamp has no zone: the wall-clock time read as local time or as
// UTC, whichever puts the suite's end (start + `duration_ms`) shortly before the report file's
// modification time (at most a minute after it, at most a day before it; the closer wins); local
// time when neither does. `wall_ms` is the timestamp read as if it were UTC.
std::int64_t ZonelessStart(std::int64_t wall_ms, std::int64_t duration_ms,
                           std::int64_t modified_ms);

// Where each case of a suite sits as a result record. Cases with the same class and name in one
// suite are attempts of one test, in document order: each starts after the last one ended (1 ms
// later at least), and only the last one counts. A test whose last attempt passed after a failed
// or broken one is flaky.
struct Placement {
  std::int64_t start = 0;
  std::int64_t stop = 0;
  std::size_t test = 0;  // the index of its test in the suite (attempts share it)
  bool last = true;      // the test's last attempt
  bool flaky = false;    // set on the last attempt only
};
std::vector<Placement> PlaceCases(const std::vector<TestCase>& cases, std::int64_t start);

// The properties with every secret-named value masked.
Properties Masked(Properties properties);

// What makes two cases of a run the same test run: suite, class, name, timestamp, time and
// outcome.
std::string DuplicateKey(const TestSuite& suite, const TestCase& test);

// Takes out of the report the cases another report of the run already had (same suite, class,
// name, timestamp, time and outcome), and suites left with nothing; remembers this report's
// cases in `seen`. Returns the number of cases taken out.
std::size_t DropCasesSeenBefore(Report& report, std::set<std::string>& seen);

}  // namespace vantle::junit
