#pragma once
// JUnit XML reports turned into result and container records, so suites without a results-file
// adapter can upload through the same pipeline. A report is read by a streaming XML reader
// (expat): `ParseReport` gathers it into a `Report`, while a conversion hands each suite to the
// writer as soon as it closes, with case output already written into its attachment files, so a
// report of any size converts in bounded memory. Records are written by the workers of a task
// pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "concurrency/task_pool.hpp"

namespace vantle::junit {

// Outcome of one test case, in the words of the result records.
enum class Outcome { Passed, Failed, Broken, Skipped };

// The record's status text: "passed", "failed", "broken" or "skipped".
std::string_view OutcomeText(Outcome outcome);

using Properties = std::vector<std::pair<std::string, std::string>>;

// What the conventions of case output put in it: "[[ATTACHMENT|path]]" and
// "[[PROPERTY|name=value]]" lines.
struct OutputMarkers {
  std::vector<std::string> attachments;
  Properties properties;
};

// Output a conversion wrote into an attachment file as it read it ("system-out" or "system-err").
struct OutputFile {
  std::string name;
  std::string source;  // the file's name in the output folder
};

// Text the reader keeps of a failure, error or skipped element (and of a trace's pieces): enough
// for any real trace, bounded so a suite of huge traces cannot fill the memory. Longer text is cut
// with "…".
inline constexpr std::size_t kKeptTextLimit = 64 * 1024;

struct TestCase {
  std::string name;
  std::string classname;
  std::string file;    // the `file` attribute (else the suite's), as written
  std::string line;    // the `line` attribute
  double seconds = 0;  // the `time` attribute; 0 when absent or unreadable
  Outcome outcome = Outcome::Passed;
  std::string message;     // see MessageOf: what the failure, error or skipped element says
  std::string trace;       // text of every failure and error element, in order
  std::string system_out;  // when the report is read into memory (ParseReport)
  std::string system_err;
  Properties properties;  // the case's own <properties>, then GoogleTest's value and type params
  // When a conversion streams: the output already written, and the markers it held.
  std::vector<OutputFile> output_files;
  OutputMarkers output_markers;
};

struct TestSuite {
  std::string name;
  std::string hostname;
  std::optional<std::int64_t> timestamp_ms;  // the `timestamp` attribute, when it parses
  bool timestamp_zoned = false;              // it names its zone (else it is wall-clock time)
  std::string file;                          // the `file` attribute (Mocha)
  Outcome outcome = Outcome::Passed;         // of the suite's own <failure> or <error>, if any
  std::string system_out;
  std::string system_err;
  Properties properties;  // the suite's own <properties>
  // Its cases in document order, reruns as further cases of the same class and name; a
  // suite-level <failure> or <error> as a case named after the suite.
  std::vector<TestCase> cases;
  std::vector<std::size_t> nested;  // indexes (in Report::suites) of the suites directly inside
  // When a conversion streams: the suite's output already written, the UUID of its container
  // (else the writer draws one), and the containers of the suites directly inside, written before.
  std::vector<OutputFile> output_files;
  std::string container_id;
  std::vector<std::string> nested_containers;
};

// Every <testsuite> of one file, flattened in document order (a parent before its nested suites).
struct Report {
  std::vector<TestSuite> suites;
  std::size_t CaseCount() const;
};

// Reads a JUnit report from text: one document or several in a row (runs appended to one file),
// in UTF-8, UTF-16 or any encoding its declaration names that the C library can decode. Fails with
// a plain reason for empty, truncated or malformed XML, an undecodable encoding, or a top-level
// element other than <testsuites> or <testsuite>. A report without test cases is valid.
Result<Report> ParseReport(std::string_view xml);

// Reads the file and parses it; the reason names no path (callers add it).
Result<Report> ParseReportFile(const std::filesystem::path& path);

// Number of tests by outcome; a test that passed on a rerun counts as flaky only.
struct Counts {
  std::int64_t passed = 0, failed = 0, broken = 0, skipped = 0, flaky = 0;
  std::int64_t Total() const { return passed + failed + broken + skipped + flaky; }
  Counts& operator+=(const Counts& other);
};

// What writing needs beyond the report: the report file's modification time (the start of suites
// without a timestamp, and what decides how a timestamp without a zone is read), the host for
// suites that name none, and the folders that attachments named by the report may come from (the
// report's folder, relative paths are read from it, and the working folder).
struct WriteContext {
  std::int64_t fallback_start_ms = 0;
  std::string host;
  std::filesystem::path report_dir;
  std::filesystem::path work_dir;
  // When set, record names come from this text (a per-run seed and the report's path), the
  // suite's name and index, and the case's class, name and attempt, instead of chance: converting
  // a rewritten report again writes each test's records under the names they had, so the new
  // files replace the old ones instead of adding to them.
  std::string stable_names;
};

// What writing a report gave: the tests by outcome, and a line for each attachment it named that
// was not taken (missing, unreadable, or outside the folders attachments may come from).
struct Written {
  Counts tests;
  std::vector<std::string> notes;
  std::vector<std::string> containers;  // the container UUIDs, in the order of the suites
  // With stable names, each result record written: its UUID and the test's full name (in no
  // set order).
  std::vector<std::pair<std::string, std::string>> results;
};

// Writes one result record per test case, one container record per suite and the case-level
// output as text attachments into `out_dir` (which must exist), on the pool's workers. Returns the
// counts by outcome, or the first write error (files already written stay; the workers stop).
Result<Written> WriteRecords(const Report& report, const std::filesystem::path& out_dir,
                             const WriteContext& context, concurrency::TaskPool& pool);
// The same on a pool of its own.
Result<Written> WriteRecords(const Report& report, const std::filesystem::path& out_dir,
                             const WriteContext& context);

// Writer tasks a conversion runs at once: one per core, at least two, so that building the next
// records overlaps creating the files of the last ones.
std::size_t WriterThreads();

// The report files named by command-line inputs: a file as it is, a folder's *.xml files at any
// depth in path order, a glob pattern's matches (files and folders as above). An input that names
// nothing readable gives an error entry instead.
struct Input {
  std::filesystem::path path;  // the report file (empty when `error` is set)
  std::string origin;          // the input text it came from
  std::optional<Error> error;  // why the input gave no file
};
std::vector<Input> ExpandInputs(const std::vector<std::string>& inputs);

// Outcome of converting many reports.
struct Summary {
  Counts tests;
  std::int64_t reports = 0;  // reports converted
  std::int64_t failed_reports = 0;
  std::int64_t duplicates = 0;  // test cases left out: another report of the run had them
};

// Converts every report the inputs name into `out_dir` (created if missing), each file once. A
// report that fails is logged at error level as "<path>: <reason>" and the others still convert;
// a report without test cases is a warning. Fails when `out_dir` cannot be created, or already
// holds files and `append` is not set.
Result<Summary> ConvertAll(const std::vector<std::string>& inputs,
                           const std::filesystem::path& out_dir, bool append = false);

// One line for the user: "Converted 12 tests (10 passed, 1 failed, 0 broken, 1 skipped) from 3
// reports", with ", 1 flaky" inside the brackets and "; 4 duplicates left out" at the end when
// there are such.
std::string SummaryLine(const Summary& summary);

}  // namespace vantle::junit
