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
  auto account = cfg.Vantle()->Account()->Get();
  if (!account) return Fail(account.error());
  // Success is reported only once the login is stored: a line before the error would read as if
  // later runs could rely on it.
  VANTLE_TRY(WriteConfig());
  cfg.Out << fmt::format("Successfully authorized as user [{}]...\n", account->Username)
          << std::flush;
  return Ok();
}

Status WriteConfig() {
  const config::Store& store = config::GetStore();
  auto path = store.GetString("config");
  if (!path) return Fail(path.error());
  if (path->empty()) return Fail("no configuration file given");
  auto endpoint = store.GetString("endpoint");
  if (!endpoint) return Fail(endpoint.error());
  auto token = store.GetString("token");
  if (!token) return Fail(token.error());
  auto text = EncodeConfig(*endpoint, *token);
  if (!text) return Fail(text.error());
  return ReplaceFile(*path, *text);
}

}  // namespace vantle::commands::auth
