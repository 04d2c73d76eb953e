#pragma once
// The `job` command group: list the jobs of a project, show one.

#include "cli/command.hpp"
#include "command/command.hpp"
#include "common/error.hpp"

namespace vantle::commands::jobs {

// Builds the `job` group with `list` and `get`.
cli::CommandPtr Init();

// Body of `job list`: the jobs of the project, as one server answer.
Status RunJobList(command::CmdConfig& cfg);
// Body of `job get`: the job of the named argument `job-id`.
Status RunJobGet(command::CmdConfig& cfg);

}  // namespace vantle::commands::jobs
