/*
 * Works on paths as text, with CleanPath as the core: it splits on slashes and keeps a stack of
 * parts. ToAbsPaths joins first and cleans second, so leading ".." elements can climb out of the
 * working directory. BaseName does no such cleaning: "a/.." gives "..".
 */
#include "common/paths.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

namespace vantle {

std::string AbsPath(std::string_view root, std::string_view path) {
  if (!path.empty() && path[0] == '/') return std::string(path);
  std::string joined(root);
  // An empty root gets no slash, so a relative path stays relative instead of becoming rooted.
  if (!joined.empty() && joined.back() != '/') joined.push_back('/');
  joined.append(path);
  return joined;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') i++;
    std::size_t j = i;
    while (j < path.size() && path[j] != '/') j++;
    std::string_view part = path.substr(i, j - i);
    i = j;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." that cannot cancel a part is kept in a relative path but dropped at the root:
      // "a/../../b" gives "../b", "/a/../../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); k++) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

Result<std::string> ToAbsPaths(std::string_view path) {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return Fail("getwd: " + ec.message());
  return CleanPath(AbsPath(cwd.string(), path));
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string DirName(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash stays in, so "/a" yields "/" rather than an empty text.
  return CleanPath(path.substr(0, slash + 1));
}

}  // namespace vantle
