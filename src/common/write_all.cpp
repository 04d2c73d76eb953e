#include "common/write_all.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

#include <fmt/format.h>

#include "common/fd_guard.hpp"
#include "common/file_kind.hpp"
#include "common/read_file.hpp"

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

namespace {

constexpr std::string_view kWriteThroughRule =
    "a link or special file is written to only when it is a FIFO, a terminal or /dev/null";

bool SameFile(const struct stat& file, int fd) {
  struct stat other {};
  return ::fstat(fd, &other) == 0 && other.st_dev == file.st_dev && other.st_ino == file.st_ino;
}

// Terminals by device number (virtual consoles and serial lines, /dev/tty and the console, pseudo
// terminals), so no other device is ever opened to find out.
bool IsTerminalDevice(dev_t device) {
  const unsigned kind = major(device);
  return kind == 4 || kind == 5 || (kind >= 136 && kind <= 143);
}

bool IsNullDevice(dev_t device) {
  return device == makedev(1, 3);
}

bool MayWriteThrough(const struct stat& target) {
  return S_ISFIFO(target.st_mode) ||
         (S_ISCHR(target.st_mode) &&
          (IsTerminalDevice(target.st_rdev) || IsNullDevice(target.st_rdev)));
}

tl::expected<void, ReplaceFailure> Refuse(std::string reason) {
  return tl::unexpected(ReplaceFailure{ReplaceStep::Refuse, 0, std::move(reason)});
}

std::string LinkTarget(const std::string& path) {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink(path, ec);
  return ec ? std::string("?") : target.string();
}

// What the path is, for a refusal: "a socket", "a symbolic link to /x (a regular file)".
std::string Describe(const std::string& path, const struct stat& own, const struct stat* target) {
  if (!S_ISLNK(own.st_mode)) return std::string(FileKindName(own.st_mode));
  const std::string to = LinkTarget(path);
  if (target == nullptr) return fmt::format("a symbolic link to {}, which does not exist", to);
  return fmt::format("a symbolic link to {} ({})", to, FileKindName(target->st_mode));
}

tl::expected<void, ReplaceFailure> WriteToDescriptor(int fd, std::string_view content) {
  // What the program printed so far goes first, so the bytes land after it.
  std::cout.flush();
  std::fflush(stdout);
  if (!WriteAll(fd, content)) return tl::unexpected(ReplaceFailure{ReplaceStep::Write, errno});
  return {};
}

tl::expected<void, ReplaceFailure> WriteThrough(const std::string& path, const struct stat& target,
                                                std::string_view content) {
  FdGuard fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENXIO && S_ISFIFO(target.st_mode)) return Refuse("no one reads the FIFO");
    return tl::unexpected(ReplaceFailure{ReplaceStep::Create, errno});
  }
  // The path may have been swapped since it was looked at: write only to what was checked.
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !MayWriteThrough(opened) ||
      (S_ISCHR(opened.st_mode) && IsTerminalDevice(opened.st_rdev) && !::isatty(fd.get()))) {
    return Refuse(fmt::format("it changed while it was opened; {}", kWriteThroughRule));
  }
  // Blocking again: a reader that is slow to drain the FIFO is waited for.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      !WriteAll(fd.get(), content)) {
    return tl::unexpected(ReplaceFailure{ReplaceStep::Write, errno});
  }
  if (const int err = fd.Close(); err != 0) {
    return tl::unexpected(ReplaceFailure{ReplaceStep::Close, err});
  }
  return {};
}

}  // namespace

tl::expected<void, ReplaceFailure> WriteOutputFile(const std::string& path,
                                                   std::string_view content, mode_t mode) {
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0 || S_ISREG(own.st_mode)) {
    return ReplaceFileAtomically(path, content, mode);
  }
  struct stat target {};
  const bool exists = ::stat(path.c_str(), &target) == 0;
  if (exists && SameFile(target, STDOUT_FILENO)) return WriteToDescriptor(STDOUT_FILENO, content);
  if (exists && SameFile(target, STDERR_FILENO)) return WriteToDescriptor(STDERR_FILENO, content);
  if (exists && MayWriteThrough(target)) return WriteThrough(path, target, content);
  return Refuse(fmt::format("it is {}; {}", Describe(path, own, exists ? &target : nullptr),
                            kWriteThroughRule));
}

mode_t CreationMode(mode_t requested) {
  // The kernel tells the mask without changing it; umask(2) can only read it by setting it, which
  // another thread creating a file at that moment would feel.
  if (auto status = ReadSmallRegularFile("/proc/self/status", 1 << 16)) {
    const std::size_t at = status->find("\nUmask:");
    if (at != std::string::npos) {
      return requested & ~static_cast<mode_t>(std::strtoul(status->c_str() + at + 7, nullptr, 8));
    }
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return requested & ~mask;
}

}  // namespace vantle
