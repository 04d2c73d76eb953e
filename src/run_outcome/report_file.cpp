#include <sys/stat.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "common/system_error.hpp"
#include "common/write_all.hpp"
#include "run_outcome/outcome.hpp"

namespace vantle::run_outcome {
namespace {

Error CannotWrite(const std::string& path, int err) {
  return Error(fmt::format("cannot write the report {}: {}", path, SystemReason(err)));
}

// The permissions a new file gets from open(2) with 0666: mkstemp makes it owner-only. The mask
// is read by setting it, which is safe here: the report is written once the pipeline has stopped,
// and no other thread of the program creates files.
mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

Status WriteReportFile(const std::string& path, std::string_view text) {
  auto replaced = ReplaceFileAtomically(path, text, NewFileMode());
  if (!replaced) return Fail(CannotWrite(path, replaced.error().Errno));
  return Ok();
}

}  // namespace vantle::run_outcome
