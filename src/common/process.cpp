#include "common/process.hpp"

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <random>
#include <system_error>
#include <vector>

namespace vantle {

void WithCode(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

std::string absPath(std::string_view root, std::string_view path) {
  if (!path.empty() && path[0] == '/') return std::string(path);
  std::string joined(root);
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
  return CleanPath(absPath(cwd.string(), path));
}

std::string RandString(int n) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static std::mutex mu;
  static std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{
        device(), device(), static_cast<unsigned>(getpid()),
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
    return std::mt19937_64(seed);
  }();
  std::uniform_int_distribution<int> pick(0, 51);
  std::string out;
  out.reserve(n > 0 ? n : 0);
  std::lock_guard lock(mu);
  for (int i = 0; i < n; i++) out.push_back(kLetters[pick(generator)]);
  return out;
}

}  // namespace vantle
