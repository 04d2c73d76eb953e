#pragma once
// The streaming reader under ParseReport and the conversion: reads a report piece by piece and
// hands each suite over once it closes (nested suites close, and are handed over, before the
// suite around them), so what it holds at any time is the metadata of the suites still open.

#include <filesystem>
#include <string_view>

#include "common/error.hpp"
#include "junit/junit.hpp"
#include "junit/output.hpp"

namespace vantle::junit {

// Where the suites go.
class SuiteSink {
 public:
  virtual ~SuiteSink() = default;
  // A suite begins, inside the last one begun and not yet closed, if any.
  virtual void Opened() = 0;
  // That suite is complete: its cases, its problems as a case of its own, its output.
  virtual Status Closed(TestSuite suite) = 0;
};

struct ReadOptions {
  KeepOutput output = KeepOutput::InMemory;
  std::filesystem::path output_dir;  // where InFiles writes case and suite output
};

// Reads the report (its bytes in memory, or the file) into the sink. The reasons are those of
// ParseReport and ParseReportFile.
Status ReadReport(std::string_view bytes, const ReadOptions& options, SuiteSink& sink);
Status ReadReportFile(const std::filesystem::path& path, const ReadOptions& options,
                      SuiteSink& sink);

}  // namespace vantle::junit
