#pragma once
// A private temporary folder for files the program makes for one run (converted reports), removed
// when the run ends, also when SIGINT, SIGTERM, SIGHUP or SIGQUIT end it.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace vantle {

class ScratchFolder {
 public:
  // Creates "<prefix>XXXXXX" in $TMPDIR (or /tmp), readable by the owner only. Fails with the
  // folder and the reason.
  static Result<ScratchFolder> Create(std::string_view prefix);

  ScratchFolder(ScratchFolder&& other) noexcept;
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ScratchFolder(const ScratchFolder&) = delete;
  ~ScratchFolder();

  const std::filesystem::path& Path() const { return path_; }

  // Remembers the files now in the folder (at any depth) so that a signal ending the process
  // (not one the run keeps to stop in good order) removes them and the folder before the signal
  // takes its usual effect. Call once the folder is filled; files added later are removed only by
  // the destructor. One folder at a time.
  void RemoveOnSignal();

 private:
  explicit ScratchFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
  bool armed_ = false;
};

}  // namespace vantle
