#pragma once
// JUnit XML reports turned into result and container records, so suites without a results-file
// adapter can upload through the same pipeline. Parsing and writing are separate steps: a report
// is read whole into a `Report` (pugixml, one DOM per file), then written as records by the
// workers of a task pool.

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

struct TestCase {
  std::string name;
  std::string classname;
  double seconds = 0;  // the `time` attribute; 0 when absent or unreadable
  Outcome outcome = Outcome::Passed;
  std::string message;  // message (or type) of the failure, error or skipped element
  std::string trace;    // text of the failure or error element
  std::string system_out;
  std::string system_err;
  Properties properties;  // the case's own <properties>
};

struct TestSuite {
  std::string name;
  std::string hostname;
  std::optional<std::int64_t> timestamp_ms;  // the `timestamp` attribute, when it parses
  std::string system_out;
  std::string system_err;
  Properties properties;  // the suite's <properties>, with those of enclosing suites first
  std::vector<TestCase> cases;
  std::vector<std::size_t> nested;  // indexes (in Report::suites) of the suites directly inside
};

// Every <testsuite> of one file, flattened in document order (a parent before its nested suites).
struct Report {
  std::vector<TestSuite> suites;
  std::size_t CaseCount() const;
};

// Reads a JUnit report from text. Fails with a plain reason for malformed XML, a root element
// other than <testsuites> or <testsuite>, or a report without any <testcase>.
Result<Report> ParseReport(std::string_view xml);

// Reads the file and parses it; the reason names no path (callers add it).
Result<Report> ParseReportFile(const std::filesystem::path& path);

// Number of tests by outcome.
struct Counts {
  std::int64_t passed = 0, failed = 0, broken = 0, skipped = 0;
  std::int64_t Total() const { return passed + failed + broken + skipped; }
  Counts& operator+=(const Counts& other);
};

// What writing needs beyond the report: the time to count from when a suite has no timestamp
// (the report file's modification time) and the host for suites that name none.
struct WriteContext {
  std::int64_t fallback_start_ms = 0;
  std::string host;
};

// Writes one result record per test case, one container record per suite and the case-level
// output as text attachments into `out_dir` (which must exist), on the pool's workers. Returns the
// counts by outcome, or the first write error (files already written stay; the workers stop).
Result<Counts> WriteRecords(const Report& report, const std::filesystem::path& out_dir,
                            const WriteContext& context, concurrency::TaskPool& pool);
// The same on a pool of its own.
Result<Counts> WriteRecords(const Report& report, const std::filesystem::path& out_dir,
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
};

// Converts every report the inputs name into `out_dir` (created if missing). A report that
// fails is logged at error level as "<path>: <reason>" and the others still convert. Fails only
// when `out_dir` cannot be created.
Result<Summary> ConvertAll(const std::vector<std::string>& inputs,
                           const std::filesystem::path& out_dir);

// One line for the user: "Converted 12 tests (10 passed, 1 failed, 0 broken, 1 skipped) from 3
// reports".
std::string SummaryLine(const Summary& summary);

}  // namespace vantle::junit
