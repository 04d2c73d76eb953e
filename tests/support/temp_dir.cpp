/*
 * Makes scratch folders on disk, reads and writes files, and deletes a folder with its whole tree.
 * Creation reports failure through a Result, which the constructor turns into an exception because
 * it has no return value. The destructor then cleans up whatever the test left behind.
 */
#include "support/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantle::testing {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Result<fs::path> MakeTempFolder(std::string_view prefix) {
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) {
    const char* tmpdir = std::getenv("TMPDIR");
    return Fail(std::string("temporary folder ") + (tmpdir ? tmpdir : "") + ": " + error.message());
  }
  // mkdtemp replaces the six X characters in place, so the buffer must be writable and holds the
  // real folder name afterwards.
  std::string pattern = (base / prefix).string() + "XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    return Fail("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  return fs::path(pattern);
}

TempDir::TempDir(std::string_view prefix) {
  auto made = MakeTempFolder(prefix);
  if (!made) throw std::runtime_error(made.error().message);
  path_ = made->string();
}

TempDir::~TempDir() {
  // The error-code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& relative, const std::string& content) const {
  auto full = fs::path(path_) / relative;
  fs::create_directories(full.parent_path());
  std::ofstream(full, std::ios::binary | std::ios::trunc) << content;
  return full.string();
}

// Creates no parent folders, so a nested target needs an earlier Write.
std::string TempDir::Append(const std::string& relative, const std::string& content) const {
  auto full = fs::path(path_) / relative;
  std::ofstream(full, std::ios::binary | std::ios::app) << content;
  return full.string();
}

}  // namespace vantle::testing
