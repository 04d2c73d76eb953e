#pragma once
// The test plan file: the test cases chosen for a run, written where the test framework finds them
// (VANTLE_TESTPLAN_PATH). One compact JSON line without a final newline:
//   {"version":"1.0","tests":[{"id":5,"selector":"A"},...]}
// with "<", ">" and "&" inside texts written as \u003c, \u003e and \u0026.

#include <ostream>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "api/models.hpp"
#include "common/error.hpp"

namespace vantle::testplan {

inline constexpr std::string_view kVersion = "1.0";
// Where `watch` puts the plan, relative to the working directory.
inline constexpr std::string_view kDefaultDir = ".vantle";
inline constexpr std::string_view kDefaultFileName = "testplan.json";
// The variable through which test frameworks find the plan.
inline constexpr std::string_view kPathVariable = "VANTLE_TESTPLAN_PATH";

// The file's content: version "1.0" and the tests in the given order.
api::TestPlan MakePlan(api::List<api::TestCaseInfo> tests);

// The file format of a plan (never fails: invalid UTF-8 in a text is replaced).
std::string Encode(const api::TestPlan& plan);

// A plan file to be written into a directory that is created when missing (the one `watch` uses).
class TestPlanFile {
 public:
  TestPlanFile(std::string path, std::string file_name, api::TestPlan content)
      : path_(std::move(path)), file_name_(std::move(file_name)), content_(std::move(content)) {}

  // The directory and file name joined.
  std::string GetFilePath() const;
  // GetFilePath made absolute against the working directory and cleaned.
  Result<std::string> AbsPath() const;
  // Creates the directory (0777 before the umask, parents too), prints "Save test plan for [<n>] to
  // file [<absolute path>]" to `out` and writes the file (0777 before the umask) as a new file in
  // that directory renamed over the plan's name, so an earlier plan or a planted link is replaced,
  // never followed; anything else there (a FIFO, a device, a folder) is refused with "cannot write
  // the test plan <path>: it is <kind>; ...", never opened. A failed write returns "unable to
  // write job run plan: <cause>".
  Status Save(std::ostream& out) const;

  const api::TestPlan& Content() const { return content_; }

 private:
  std::string path_;
  std::string file_name_;
  api::TestPlan content_;
};

// A plan of `tests` in directory `path` under `file_name`.
TestPlanFile NewTestPlan(std::string path, std::string file_name,
                         api::List<api::TestCaseInfo> tests);

// <working directory>/.vantle/testplan.json; fails only when the working directory is unknown.
Result<std::string> GetDefaultAbsFilePath();

// Creates the directory (absolute against the working directory) and its missing parents with
// permissions 0777 before the umask; an existing directory is fine. Fails with
// "mkdir <path>: <reason>".
Status MakeTestPlanDir(std::string_view path);

// Which step of writing a plan file failed.
enum class WriteStep { Open, Write };
struct WriteFailure {
  WriteStep Step;
  Error Cause;  // "open <path>: <reason>" or "write <path>: <reason>"
};

// Writes `content` to the output file at `path` (WriteOutputFile): a new file with `mode` (before
// the umask) renamed over a missing or regular file; written through to standard output, a FIFO
// someone reads, a terminal or /dev/null; any other link or special file refused with "cannot
// write the test plan <path>: <what it is>". The directory is not created.
tl::expected<void, WriteFailure> WritePlanFile(const std::string& path, std::string_view content,
                                               mode_t mode);

// The writer of `test-case plan`: prints "Save test plan for [<n>] to file [<absolute path>]"
// (no line feed) to `out` and writes the plan (0644 when new). The directory must exist. A failed
// write returns "unable to write job run plan". Does not set VANTLE_TESTPLAN_PATH.
Status WriteTestCasePlan(std::ostream& out, std::string_view output_path,
                         const api::List<api::TestCaseInfo>& entries);

}  // namespace vantle::testplan
