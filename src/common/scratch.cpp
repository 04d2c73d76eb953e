#include "common/scratch.hpp"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

namespace vantle {
namespace {

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What the handler removes, deepest first, built before the handler is installed and never
// changed while it is: the handler reads only these plain pointers (unlink and rmdir are
// async-signal-safe; walking a folder is not).
const char* const* signal_path_list = nullptr;
volatile sig_atomic_t signal_path_count = 0;
struct sigaction previous_actions[std::size(kCleanedSignals)];

std::size_t SignalIndex(int sig) {
  for (std::size_t i = 0; i < std::size(kCleanedSignals); ++i) {
    if (kCleanedSignals[i] == sig) return i;
  }
  return 0;
}

void RemoveAndRaise(int sig) {
  const int saved_errno = errno;
  for (sig_atomic_t i = 0; i < signal_path_count; ++i) {
    if (::unlink(signal_path_list[i]) != 0) ::rmdir(signal_path_list[i]);
  }
  ::sigaction(sig, &previous_actions[SignalIndex(sig)], nullptr);
  ::raise(sig);
  errno = saved_errno;
}

void Disarm() {
  for (std::size_t i = 0; i < std::size(kCleanedSignals); ++i) {
    ::sigaction(kCleanedSignals[i], &previous_actions[i], nullptr);
  }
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

  struct sigaction action {};
  action.sa_handler = RemoveAndRaise;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kCleanedSignals); ++i) {
    ::sigaction(kCleanedSignals[i], nullptr, &previous_actions[i]);
    // A signal the process was started to ignore (a background job, nohup) must not end it, nor
    // take the files of a run that goes on.
    if (previous_actions[i].sa_handler == SIG_IGN) continue;
    ::sigaction(kCleanedSignals[i], &action, nullptr);
  }
  armed_ = true;
}

}  // namespace vantle
