#include "watcher/discovery.hpp"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/paths.hpp"
#include "common/process.hpp"
#include "common/system_error.hpp"
#include "logger/logger.hpp"
#include "watcher/folder_listing.hpp"

namespace vantle::watcher {

namespace {

// Links followed while resolving one discovered path before it counts as a cycle.
constexpr int kMaxLinkHops = 40;

// Checks that every character class of the pattern is closed.
vantle::Status CheckPattern(const std::string& pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      ++i;
      continue;
    }
    if (pattern[i] != '[') continue;
    std::size_t j = i + 1;
    if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
    if (j < pattern.size() && pattern[j] == ']') ++j;  // a leading ']' is a member
    while (j < pattern.size() && pattern[j] != ']' && pattern[j] != '/') ++j;
    if (j >= pattern.size() || pattern[j] != ']') return vantle::Fail("syntax error in pattern");
    i = j;
  }
  return vantle::Ok();
}

// Follows symbolic links until the path is no link; a relative target is taken against the link's
// own folder.
vantle::Result<std::string> ResolveLinks(std::string path) {
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (hops >= kMaxLinkHops)
      return vantle::Fail(SystemError("readlink", path, ELOOP, ReasonCase::AsSystem));
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return vantle::Fail(SystemError("readlink", path, errno, ReasonCase::AsSystem));
    target.resize(static_cast<std::size_t>(n));
    path = (!target.empty() && target.front() == '/') ? target
                                                      : CleanPath(JoinPath(DirName(path), target));
  }
}

// One match of a results path: the resolved path (or the path that failed), whether it is a
// directory, and the error met while resolving it.
struct Match {
  std::string Path;
  bool IsDir = false;
  std::optional<vantle::Error> Err;
};

Match ResolveMatch(const std::string& match) {
  auto resolved = ResolveLinks(match);
  if (!resolved) return {match, false, resolved.error()};
  auto info = ReadFileInfo(*resolved, /*follow_links=*/true);
  if (!info) return {*resolved, false, info.error()};
  return {*resolved, info->IsDir(), std::nullopt};
}

// The real path (links resolved), or nothing when it cannot be resolved.
std::optional<std::string> RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string resolved(real);
  std::free(real);
  return resolved;
}

}  // namespace

std::optional<vantle::Error> LinkOutside(const std::string& root, const std::string& path) {
  const auto target = RealPath(path);
  const auto folder = RealPath(root);
  if (!target || !folder) return std::nullopt;
  const std::string prefix = folder->back() == '/' ? *folder : *folder + "/";
  if (target->compare(0, prefix.size(), prefix) == 0) return std::nullopt;
  return vantle::Error(fmt::format(
      "a link to {}, outside the results folder {} (--follow-outside-links sends such links)",
      *target, root));
}

vantle::Result<std::vector<std::string>> ExpandGlob(const std::string& pattern) {
  VANTLE_TRY(CheckPattern(pattern));
  glob_t found{};
  const int rc = ::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &found);
  std::vector<std::string> matches;
  if (rc == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) matches.emplace_back(found.gl_pathv[i]);
  }
  ::globfree(&found);
  if (rc != 0 && rc != GLOB_NOMATCH) {
    return vantle::Fail(rc == GLOB_NOSPACE ? "glob: out of memory" : "glob: read error");
  }
  // Byte order, whatever the locale's collation says.
  std::sort(matches.begin(), matches.end());
  return matches;
}

std::vector<std::string> MatchedFolders(const std::string& absolute) {
  std::vector<std::string> folders;
  auto matches = ExpandGlob(absolute);
  if (!matches) return folders;
  for (const auto& match : *matches) {
    Match found = ResolveMatch(match);
    if (found.IsDir && !found.Err) folders.push_back(std::move(found.Path));
  }
  return folders;
}

std::uint64_t Discoverer::Update(const concurrency::Context& ctx, const std::string& path) const {
  std::uint64_t taken = 0;
  auto send = [&](std::string folder, std::optional<vantle::Error> err) {
    const bool sent = discover_chan_->Send(FolderErr{std::move(folder), std::move(err)}, ctx);
    if (sent) ++taken;
    return sent;
  };
  auto absolute = vantle::ToAbsPaths(path);
  if (!absolute) {
    send(path, absolute.error());
    return taken;
  }
  auto matches = ExpandGlob(*absolute);
  if (!matches) {
    send(*absolute, matches.error());
    return taken;
  }
  for (const auto& match : *matches) {
    Match found = ResolveMatch(match);
    if ((found.Err || found.IsDir) && !send(std::move(found.Path), std::move(found.Err))) break;
  }
  return taken;
}

}  // namespace vantle::watcher
