#include "config/config.hpp"

#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/system_error.hpp"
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
Status InitCfg(Store& store) {
  // The path comes from the command line or the option's default, never from VANTLE_CONFIG: the
  // environment lookup is switched on only after it is read.
  auto path = store.GetString("config");
  if (path && !path->empty()) store.SetConfigFile(*path);
  store.SetAutomaticEnv(true);
  if (store.ConfigFile().empty()) return Ok();

  // Only the default file may be missing: a file the user named must be there.
  std::error_code ec;
  const bool named = store.GivenByUser("config");
  if (!named && (!std::filesystem::exists(store.ConfigFile(), ec) || ec)) return Ok();
  if (auto read = store.ReadConfigFile(); !read) {
    return Fail(fmt::format("failed reading config: {}", read.error().message));
  }
  return Ok();
}

Status UnmarshallConfig(Store& store) {
  GlobalOptions& globals = Globals();
  if (auto st = Unmarshal(store, globals); !st) {
    return Fail(fmt::format("failed unmarshalling config: {}", st.error().message));
  }
  if (HasSuffix(globals.Endpoint, "/")) globals.Endpoint.pop_back();
  return Ok();
}

}  // namespace

GlobalOptions& Globals() {
  static GlobalOptions globals;
  return globals;
}

Result<std::string> SetUpHomeConfig() {
  auto home = HomeDirectory();
  if (!home) return Fail(fmt::format("failed getting user directory: {}", home.error().message));
  std::filesystem::path dir = std::filesystem::path(*home) / ".vantle";
  // Create each missing component with 0755 (before the umask), like mkdir -p -m 0755.
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
      return Fail(
          fmt::format("vantlectl failed creating config dir: {}",
                      SystemError("mkdir", partial.string(), errno, ReasonCase::AsSystem).message));
    }
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    return Fail(fmt::format("vantlectl failed creating config dir: mkdir {}: not a directory",
                            dir.string()));
  }
  return dir.string();
}

Status InitConfig(const std::function<Status()>& ci_step) {
  Store& store = GetStore();
  // The log level comes from the command line (or its default) only, so it is set before the
  // file and the environment are read.
  logger::InitLogger(Globals().LogLevel);
  VANTLE_TRY(InitCfg(store));
  if (ci_step) VANTLE_TRY(ci_step());
  return UnmarshallConfig(store);
}

}  // namespace vantle::config
