#pragma once
// The `job-run` command group: a CI script drives its job run step by step (`start`, `env`,
// `stop`, `plan`).

#include <ostream>
#include <string_view>

#include "api/models.hpp"
#include "cli/command.hpp"
#include "command/command.hpp"
#include "common/error.hpp"

namespace vantle::commands::job_runs {

// Builds the `job-run` group with its subcommands.
cli::CommandPtr Init();

// Declares project-id, job-run-id, job-uid and job-run-uid only.
void AddJobRunIDsFlags(cli::Command& cmd);

// `job-run start`: starts the job run of the context and prints its ID.
Status RunJobRunStart(command::CmdConfig& cfg);
// `job-run env`: finds the job run (starting it when the server answers 404) with the session
// controller's lines silenced, then prints its four VANTLE_* assignments.
Status RunJobRunEnv(command::CmdConfig& cfg);
// `job-run stop`: finds the job run and stops it with status "passed".
Status RunJobRunStop(command::CmdConfig& cfg);
// `job-run plan`: prints the job run's test plan, or writes it to `output-file`.
Status RunJobRunPlan(command::CmdConfig& cfg);

// The plan writer of `job-run plan`: prints "Save test plan for [<n>] to file [<absolute path>]"
// to `out`, writes the file (0644 when new, emptied when present; the directory must exist) and
// sets VANTLE_TESTPLAN_PATH of this process to its absolute path. A failed write returns
// "unable to write job run plan: <cause>".
Status SaveTestPlan(std::ostream& out, std::string_view output_path,
                    const api::List<api::TestCaseInfo>& tests);

}  // namespace vantle::commands::job_runs
