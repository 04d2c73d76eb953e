#pragma once
// A scratch directory for tests that need real files; removed with everything in it at the end.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vantle::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantle-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  // Writes (replacing) a file below the directory, creating parent folders; returns its full path.
  std::string Write(const std::string& relative, const std::string& content) const {
    auto full = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary | std::ios::trunc) << content;
    return full.string();
  }

  // Appends to a file below the directory; returns its full path.
  std::string Append(const std::string& relative, const std::string& content) const {
    auto full = std::filesystem::path(path_) / relative;
    std::ofstream(full, std::ios::binary | std::ios::app) << content;
    return full.string();
  }

 private:
  std::string path_;
};

}  // namespace vantle::testing
