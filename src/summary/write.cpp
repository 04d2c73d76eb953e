#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "common/fd_guard.hpp"
#include "common/secrets.hpp"
#include "common/system_error.hpp"
#include "common/write_all.hpp"
#include "summary/summary.hpp"

namespace vantle::summary {
namespace {

Error CannotWrite(const std::string& path, std::string_view reason) {
  return Error(fmt::format("cannot write the job summary {}: {}", SafeForDisplay(path), reason));
}

bool IsStream(mode_t mode) {
  return S_ISFIFO(mode) || S_ISCHR(mode);
}

// Opens the summary for writing without waiting (a named pipe without a reader fails at once) and
// without following a link, unless the link leads to a pipe or a device.
int OpenSummary(const std::string& path, WriteMode mode) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
  flags |= mode == WriteMode::Append ? O_APPEND : O_TRUNC;
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd >= 0 || errno != ELOOP) return fd;
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0 || !IsStream(target.st_mode)) {
    errno = ELOOP;
    return -1;
  }
  return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

// Why the opened summary cannot be written to, or empty: only a regular file, a pipe or a device
// takes it. Once opened, a full pipe is waited for like any write.
std::string Unfit(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return SystemReason(errno);
  if (!S_ISREG(st.st_mode) && !IsStream(st.st_mode)) return "not a regular file";
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return SystemReason(errno);
  return {};
}

}  // namespace

Status WriteSummaryFile(const std::string& path, std::string_view text, WriteMode mode) {
  const int fd = OpenSummary(path, mode);
  if (fd < 0) {
    const int err = errno;
    return Fail(
        CannotWrite(path, err == ELOOP ? "a symbolic link, not followed" : SystemReason(err)));
  }
  FdGuard guard(fd);
  if (const std::string unfit = Unfit(fd); !unfit.empty()) return Fail(CannotWrite(path, unfit));
  // What an earlier step wrote may end without a line feed: a blank line first keeps our heading
  // from joining its last line.
  struct stat st {};
  const bool follows = mode == WriteMode::Append && ::fstat(fd, &st) == 0 && st.st_size > 0;
  if (follows && !WriteAll(fd, "\n")) return Fail(CannotWrite(path, SystemReason(errno)));
  if (!WriteAll(fd, text)) return Fail(CannotWrite(path, SystemReason(errno)));
  if (const int err = guard.Close(); err != 0) return Fail(CannotWrite(path, SystemReason(err)));
  return Ok();
}

}  // namespace vantle::summary
