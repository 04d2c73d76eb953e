// Encoding and safely replacing the configuration file that `auth login` writes.

#include <fcntl.h>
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
#include "common/system_error.hpp"
#include "common/write_all.hpp"

namespace vantle::commands::auth {
namespace fs = std::filesystem;
namespace {

// A link chain longer than this is taken for a loop, as the system does.
constexpr int kMaxLinkHops = 40;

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

// The file a path finally names: each symbolic link followed, relative targets taken from the
// link's folder. A missing file (or a link to one) is the path that would be created.
Result<std::string> FollowLinks(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(current, ec);
    if (!fs::is_symlink(status)) return current;
    fs::path target = fs::read_symlink(current, ec);
    if (ec) return Fail(SystemError("readlink", current, ec.value(), ReasonCase::AsSystem));
    if (target.is_relative()) target = fs::path(current).parent_path() / target;
    current = target.string();
  }
  return Fail(SystemError("open", path, ELOOP, ReasonCase::AsSystem));
}

// Rewrites the file itself: emptied, made owner-only before the text goes in, then written. Not
// atomic: a failure part-way leaves the file short.
Status WriteInPlace(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return Fail(SystemError("open", path, errno, ReasonCase::AsSystem));
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(SystemError("chmod", path, err, ReasonCase::AsSystem));
  }
  const bool written = WriteAll(fd, content) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written) return Fail("unable to write configuration");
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
  auto target = FollowLinks(path);
  if (!target) return Fail(target.error());
  // The temporary file is readable and writable by the owner only from its creation, so the
  // token is never readable by others, not even for a moment.
  auto replaced = ReplaceFileAtomically(*target, content, S_IRUSR | S_IWUSR);
  if (replaced) return Ok();
  const int err = replaced.error().Errno;
  switch (replaced.error().Step) {
    case ReplaceStep::Create:
      // A folder the user may not write to (a file of theirs placed in a shared folder): the file
      // itself may still be writable, so it is rewritten where it is.
      return WriteInPlace(*target, content);
    case ReplaceStep::Chmod:
      return Fail(SystemError("chmod", *target, err, ReasonCase::AsSystem));
    case ReplaceStep::Write:
    case ReplaceStep::Close:
      return Fail("unable to write configuration");
    case ReplaceStep::Rename:
      break;
  }
  return Fail(SystemError("rename", *target, err, ReasonCase::AsSystem));
}

}  // namespace vantle::commands::auth
