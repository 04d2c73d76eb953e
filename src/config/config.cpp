#include "config/config.hpp"

#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/stdlog.hpp"
#include "common/text.hpp"
#include "logger/logger.hpp"

namespace vantle::config {
namespace {

Result<std::string> HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return Fail("$HOME is not defined");
  return std::string(home);
}

// Points the store at the configuration file and the environment, then reads the file if it exists.
void initCfg(Store& store) {
  // The path comes from the command line or the option's default, never from VANTLE_CONFIG: the
  // environment lookup is switched on only after it is read.
  auto path = store.GetString("config");
  if (path && !path->empty()) store.SetConfigFile(*path);
  store.SetAutomaticEnv(true);
  if (store.ConfigFile().empty()) return;

  // Only the default file may be missing: a file the user named must be there.
  std::error_code ec;
  const bool named = store.GivenByUser("config");
  if (!named && (!std::filesystem::exists(store.ConfigFile(), ec) || ec)) return;
  if (auto read = store.ReadConfigFile(); !read) {
    StdFatal(fmt::format("failed reading config: {}", read.error().message));
  }
}

void unmarshallConfig(Store& store) {
  GlobalOptions& globals = Globals();
  if (auto st = Unmarshal(store, globals); !st) {
    StdFatal(fmt::format("failed unmarshalling config: {}", st.error().message));
  }
  if (HasSuffix(globals.Endpoint, "/")) globals.Endpoint.pop_back();
}

}  // namespace

GlobalOptions& Globals() {
  static GlobalOptions globals;
  return globals;
}

std::string SetUpHomeConfig() {
  auto home = HomeDirectory();
  if (!home) StdFatal(fmt::format("failed getting user directory: {}", home.error().message));
  std::filesystem::path dir = std::filesystem::path(*home) / ".vantle";
  // Create each missing component with 0755 (before the umask), like mkdir -p -m 0755.
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
      StdFatal(fmt::format("vantlectl failed creating config dir: mkdir {}: {}", partial.string(),
                           std::strerror(errno)));
    }
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    StdFatal(fmt::format("vantlectl failed creating config dir: mkdir {}: not a directory",
                         dir.string()));
  }
  return dir.string();
}

void InitConfig(const std::function<void()>& ci_step) {
  Store& store = GetStore();
  // 1. log level from the command line (or its default) only
  logger::InitLogger(Globals().LogLevel);
  // 2. configuration file and environment
  initCfg(store);
  // 3. the CI step
  if (ci_step) ci_step();
  // 4. the global options
  unmarshallConfig(store);
}

}  // namespace vantle::config
