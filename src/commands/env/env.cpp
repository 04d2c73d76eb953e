/*
 * Builds the `ci` group and runs `ci env`, which takes a snapshot of the variables through
 * ci::NewEnvironmentMap and then either lists it or packs it into one text.
 */
#include "commands/env/env.hpp"

#include <cstdlib>

#include "ci/environment.hpp"
#include "commands/env/options.hpp"

namespace vantle::commands::env {

cli::CommandPtr Init() {
  auto group = std::make_unique<cli::Command>(
      "ci", "Set or get vantle environment variables.",
      "Use `vantlectl ci env` to list the VANTLE variables of this environment and `vantlectl ci "
      "env --encode` to pack them into one text; another environment that receives that text in "
      "VANTLE_CI_ENV unpacks it when vantlectl starts there.");
  cli::Command& env =
      command::NewCommand(*group, RunEnv, "env", "Get vantle environment variables.",
                          "Get vantle environment variables.");
  command::AddBool(env, "encode", "", false,
                   "encodes environment variables and returns them as a string");
  return group;
}

Status RunEnv(command::CmdConfig& cfg) {
  EnvOpts opts;
  VANTLE_TRY(cfg.PopulateOpts(opts));

  ci::EnvironmentVariables vars = ci::NewEnvironmentMap();
  // Plain listing returns here, so it neither packs anything nor changes this process's
  // environment.
  if (!opts.Encode) {
    vars.Print(cfg.Out);
    return Ok();
  }

  VANTLE_TRY_ASSIGN(auto packed, vars.ToBase64());
  // The last argument 1 overwrites a value already set. Only this process and children it starts
  // later see the change; the calling shell has to capture the printed text.
  setenv(std::string(ci::kVantleCIEnv).c_str(), packed.c_str(), 1);
  cfg.Out << packed;
  cfg.Out.flush();
  return Ok();
}

}  // namespace vantle::commands::env
