#pragma once
// A fresh folder for a test that needs real files; removed with everything in it at the end.
//
//   TempDir dir("vantle-config-");
//   std::string file = dir.Write("sub/a-result.json", "{}");
//   fs::path other = dir / "b.yaml";

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vantle::testing {

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Makes a new folder "<prefix>XXXXXX" in the system's temporary folder, readable only by us.
Result<std::filesystem::path> MakeTempFolder(std::string_view prefix);

class TempDir {
 public:
  // Throws when the folder cannot be made, which fails the running test with the reason.
  explicit TempDir(std::string_view prefix = "vantle-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Usable wherever a path is.
  operator std::filesystem::path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return std::filesystem::path(path_) / relative;
  }

  // Writes (replacing) a file below the folder, creating parent folders; returns its full path.
  std::string Write(const std::string& relative, const std::string& content) const;
  // Appends to a file below the folder; returns its full path.
  std::string Append(const std::string& relative, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace vantle::testing
