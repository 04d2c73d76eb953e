#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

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
  namespace fs = std::filesystem;
  const fs::path target(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string name = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = ::mkstemp(buffer.data());
  if (fd < 0) return Fail(CannotWrite(path, errno));
  const std::string temporary(buffer.data());
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return Fail(CannotWrite(path, err));
  };
  if (::fchmod(fd, NewFileMode()) != 0) return abandon(errno);
  if (!WriteAll(fd, text) || ::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    return Fail(CannotWrite(path, err));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    return Fail(CannotWrite(path, err));
  }
  return Ok();
}

}  // namespace vantle::run_outcome
