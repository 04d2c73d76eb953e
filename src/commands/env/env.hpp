#pragma once
// The `ci` command group: `ci env` lists the VANTLE variables of this environment or packs them
// for VANTLE_CI_ENV of another one.

#include "cli/command.hpp"
#include "command/command.hpp"
#include "common/error.hpp"

namespace vantle::commands::env {

// Builds the `ci` group with its subcommand `env`.
cli::CommandPtr Init();

// Body of `ci env`: prints "NAME = value" lines, or with `encode` the packed text without a line
// feed, which it also sets as VANTLE_CI_ENV of this process. Returns the store's or packing error.
Status RunEnv(command::CmdConfig& cfg);

}  // namespace vantle::commands::env
