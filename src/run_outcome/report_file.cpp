/*
 * Writes a report's text to a path and turns a failure into one error that names the path.
 */
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "common/system_error.hpp"
#include "common/write_all.hpp"
#include "run_outcome/outcome.hpp"

namespace vantle::run_outcome {
namespace {

Error CannotWrite(const std::string& path, const ReplaceFailure& failure) {
  // Only a refusal carries its own text; a failure at another step is explained by its errno.
  const std::string reason =
      failure.Step == ReplaceStep::Refuse ? failure.Reason : SystemReason(failure.Errno);
  return Error(fmt::format("cannot write the report {}: {}", path, reason));
}

}  // namespace

Status WriteReportFile(const std::string& path, std::string_view text) {
  // Readable like any new file: mkstemp alone would make it owner-only.
  auto written = WriteOutputFile(path, text, CreationMode(0666));
  if (!written) return Fail(CannotWrite(path, written.error()));
  return Ok();
}

}  // namespace vantle::run_outcome
