/*
 * Writes buffers to a descriptor in a loop and builds whole-file replacement on top of that. Once
 * the temporary file exists, a failing step goes through one cleanup lambda, which removes the
 * file and hands the step and its errno back to the caller.
 */
#include "common/write_all.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace vantle {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that takes nothing would make this loop spin; treat it as an I/O error.
      if (written == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

tl::expected<void, ReplaceFailure> ReplaceFileAtomically(const std::string& path,
                                                         std::string_view content, mode_t mode) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  // A bare "a.txt" has no parent path, so the template becomes "./.a.txt.XXXXXX". Sharing the
  // target's folder matters because rename cannot cross file systems.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string name = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  // mkstemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer.
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = ::mkstemp(buffer.data());
  if (fd < 0) return tl::unexpected(ReplaceFailure{ReplaceStep::Create, errno});
  const std::string temporary(buffer.data());
  // Takes errno by value, before close and unlink can overwrite it.
  auto abandon = [&](ReplaceStep step, int err, bool close_fd) {
    if (close_fd) ::close(fd);
    ::unlink(temporary.c_str());
    return tl::unexpected(ReplaceFailure{step, err});
  };
  if (::fchmod(fd, mode) != 0) return abandon(ReplaceStep::Chmod, errno, true);
  if (!WriteAll(fd, content) || ::fsync(fd) != 0) return abandon(ReplaceStep::Write, errno, true);
  // No second close after a failed one: the descriptor number may already belong to another
  // thread's file.
  if (::close(fd) != 0) return abandon(ReplaceStep::Close, errno, false);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    return abandon(ReplaceStep::Rename, errno, false);
  }
  return {};
}

}  // namespace vantle
