#include "common/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/fd_guard.hpp"
#include "common/file_kind.hpp"
#include "common/system_error.hpp"

namespace vantle {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::string SizeText(std::size_t bytes) {
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

Result<std::string> ReadSmallRegularFile(const std::string& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer that may never come.
  FdGuard fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(SystemError("open", path, errno, ReasonCase::AsSystem));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return Fail(SystemError("read", path, errno, ReasonCase::AsSystem));
  }
  if (S_ISDIR(info.st_mode)) return Fail(SystemError("read", path, EISDIR, ReasonCase::AsSystem));
  if (!S_ISREG(info.st_mode)) {
    return Fail(fmt::format("read {}: {}, not a regular file", path, FileKindName(info.st_mode)));
  }
  auto too_large = [&] {
    return Fail(fmt::format("read {}: larger than {}", path, SizeText(max_bytes)));
  };
  if (static_cast<std::size_t>(info.st_size) > max_bytes) return too_large();
  // The size is only a hint (files under /proc say 0, a file may grow): read up to one byte past
  // the limit to see whether it is kept.
  std::string content;
  char chunk[16384];
  while (true) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(SystemError("read", path, errno, ReasonCase::AsSystem));
    if (got == 0) break;
    content.append(chunk, static_cast<std::size_t>(got));
    if (content.size() > max_bytes) return too_large();
  }
  return content;
}

}  // namespace vantle
