// Encoding and safely replacing the configuration file that `auth login` writes.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "commands/auth/auth.hpp"
#include "common/fd_guard.hpp"
#include "common/file_kind.hpp"
#include "common/system_error.hpp"
#include "common/write_all.hpp"

namespace vantle::commands::auth {
namespace fs = std::filesystem;
namespace {

// True when the plain scalar would read back as something other than a text.
bool ReadsAsOtherType(const std::string& text) {
  if (text.empty()) return true;
  const YAML::Node node(text);
  bool flag = false;
  double real = 0;
  std::int64_t integer = 0;
  return YAML::convert<bool>::decode(node, flag) || YAML::convert<double>::decode(node, real) ||
         YAML::convert<std::int64_t>::decode(node, integer) || text == "~" || text == "null" ||
         text == "Null" || text == "NULL";
}

void EmitText(YAML::Emitter& out, const std::string& text) {
  if (ReadsAsOtherType(text)) out << YAML::DoubleQuoted;
  out << text;
}

std::string OwnerName(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return fmt::format("uid {}", uid);
}

// Refuses what must not be replaced, before anything is written: a link (replacing it would lose
// the link, following it would write wherever it points), anything but a regular file, and a file
// of another user, which could not be made owner-only (only its owner may change its mode, and
// replacing it would take it from them).
Status CheckReplaceable(const std::string& path, const struct stat& own) {
  if (S_ISLNK(own.st_mode)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    return Fail(fmt::format(
        "the configuration file {} is a symbolic link to {}: not written (name the file itself "
        "with --config or VANTLE_CONFIG)",
        path, ec ? std::string("?") : target.string()));
  }
  if (!S_ISREG(own.st_mode)) {
    return Fail(fmt::format("the configuration file {} is {}, not a regular file: not written",
                            path, FileKindName(own.st_mode)));
  }
  if (::geteuid() != 0 && own.st_uid != ::geteuid()) {
    return Fail(fmt::format(
        "the configuration file {} belongs to {}, so it cannot be made readable by its owner "
        "only: not written",
        path, OwnerName(own.st_uid)));
  }
  return Ok();
}

// Rewrites the file itself, for a folder where no new file may be made: opened without following
// a link or blocking, made owner-only before it is emptied, so a file that cannot be restricted
// keeps its content. Not atomic: a failed write leaves the file short.
Status WriteInPlace(const std::string& path, const struct stat& own, std::string_view content) {
  FdGuard fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(SystemError("open", path, errno, ReasonCase::AsSystem));
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != own.st_dev ||
      opened.st_ino != own.st_ino) {
    return Fail(
        fmt::format("the configuration file {} changed while it was opened: not written", path));
  }
  if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) {
    return Fail(SystemError("chmod", path, errno, ReasonCase::AsSystem));
  }
  const bool written =
      ::ftruncate(fd.get(), 0) == 0 && WriteAll(fd.get(), content) && ::fsync(fd.get()) == 0;
  if (fd.Close() != 0 || !written) return Fail("unable to write configuration");
  return Ok();
}

}  // namespace

Result<std::string> EncodeConfig(std::string_view endpoint, std::string_view token) {
  std::string trimmed(endpoint);
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  YAML::Emitter out;
  out << YAML::BeginMap << YAML::Key << "endpoint" << YAML::Value;
  EmitText(out, trimmed);
  out << YAML::Key << "token" << YAML::Value;
  EmitText(out, std::string(token));
  out << YAML::EndMap;
  if (!out.good()) return Fail("unable to encode configuration to YAML format");
  return std::string(out.c_str()) + "\n";
}

Status ReplaceFile(const std::string& path, std::string_view content) {
  struct stat own {};
  const bool exists = ::lstat(path.c_str(), &own) == 0;
  if (exists) VANTLE_TRY(CheckReplaceable(path, own));
  // The temporary file is readable and writable by the owner only from its creation, so the
  // token is never readable by others, not even for a moment.
  auto replaced = ReplaceFileAtomically(path, content, S_IRUSR | S_IWUSR);
  if (replaced) return Ok();
  const int err = replaced.error().Errno;
  switch (replaced.error().Step) {
    case ReplaceStep::Create:
      // A folder the user may not write to (a file of theirs placed in a shared folder): the file
      // itself may still be writable, so it is rewritten where it is.
      if (exists) return WriteInPlace(path, own, content);
      return Fail(SystemError("open", path, err, ReasonCase::AsSystem));
    case ReplaceStep::Chmod:
      return Fail(SystemError("chmod", path, err, ReasonCase::AsSystem));
    case ReplaceStep::Write:
    case ReplaceStep::Close:
      return Fail("unable to write configuration");
    case ReplaceStep::Refuse:
    case ReplaceStep::Rename:
      break;
  }
  return Fail(SystemError("rename", path, err, ReasonCase::AsSystem));
}

}  // namespace vantle::commands::auth
