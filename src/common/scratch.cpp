#include "common/scratch.hpp"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "common/signals.hpp"

namespace vantle {
namespace {

// What the cleanup removes, deepest first, built before the cleanup is added and never changed
// while it is: it reads only these plain pointers (unlink and rmdir are async-signal-safe;
// walking a folder is not).
const char* const* signal_path_list = nullptr;
volatile sig_atomic_t signal_path_count = 0;
std::optional<SignalHookGuard> remove_on_signal;

void RemoveListedPaths(int) {
  for (sig_atomic_t i = 0; i < signal_path_count; ++i) {
    if (::unlink(signal_path_list[i]) != 0) ::rmdir(signal_path_list[i]);
  }
}

void Disarm() {
  remove_on_signal.reset();
  signal_path_count = 0;
}

}  // namespace

Result<ScratchFolder> ScratchFolder::Create(std::string_view prefix) {
  const char* tmp = ::getenv("TMPDIR");
  const std::filesystem::path base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Fail(fmt::format("cannot create a temporary folder in {}: {}", base.string(),
                            std::strerror(errno)));
  }
  return ScratchFolder(std::filesystem::path(pattern));
}

ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept
    : path_(std::move(other.path_)), armed_(other.armed_) {
  other.path_.clear();
  other.armed_ = false;
}

ScratchFolder::~ScratchFolder() {
  if (armed_) Disarm();
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScratchFolder::RemoveOnSignal() {
  if (armed_) Disarm();
  static std::vector<std::string> paths;
  static std::vector<const char*> list;
  paths.clear();
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(path_, error), end; !error && it != end;
       it.increment(error)) {
    paths.push_back(it->path().string());
  }
  // Deeper paths come later in a walk: reversed, every file goes before its folder.
  paths.insert(paths.begin(), path_.string());
  list.clear();
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) list.push_back(it->c_str());
  signal_path_list = list.data();
  signal_path_count = static_cast<sig_atomic_t>(list.size());

  // Only when the signal ends the process: a run that stops in good order still reads the files.
  remove_on_signal.emplace(std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP, SIGQUIT},
                           RemoveListedPaths);
  armed_ = true;
}

}  // namespace vantle
