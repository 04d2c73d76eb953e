#include "commands/auth/auth.hpp"

#include <ostream>

#include <fmt/format.h>

#include "api/service.hpp"
#include "config/store.hpp"

namespace vantle::commands::auth {

cli::CommandPtr Init() {
  auto group = std::make_unique<cli::Command>(
      "auth", "Display commands for authenticating with an account",
      "The subcommands of `vantlectl auth` allow you to login and logout.");
  command::NewCommand(*group, RunAuthLogin, "login", "Login to use a specific account",
                      "Login to use a specific account.");
  return group;
}

Status RunAuthLogin(command::CmdConfig& cfg) {
  VANTLE_TRY_ASSIGN(auto account, cfg.Vantle()->Account()->Get());
  // Success is reported only once the login is stored: a line before the error would read as if
  // later runs could rely on it.
  VANTLE_TRY(WriteConfig());
  cfg.Out << fmt::format("Successfully authorized as user [{}]...\n", account.Username)
          << std::flush;
  return Ok();
}

Status WriteConfig() {
  const config::Store& store = config::GetStore();
  VANTLE_TRY_ASSIGN(auto path, store.GetString("config"));
  if (path.empty()) return Fail("no configuration file given");
  VANTLE_TRY_ASSIGN(auto endpoint, store.GetString("endpoint"));
  VANTLE_TRY_ASSIGN(auto token, store.GetString("token"));
  VANTLE_TRY_ASSIGN(auto text, EncodeConfig(endpoint, token));
  return ReplaceFile(path, text);
}

}  // namespace vantle::commands::auth
