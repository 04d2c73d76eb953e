#pragma once
// The option sets that fill the upload context (sessions::Context), declared by every command that
// opens a session or finds the job run: `upload`, `watch`, `job-run start` and `launch add-issue`.

#include "cli/command.hpp"

namespace vantle::upload_shared {

// Declares every option of the upload context (project-id, launch-id, launch-name, launch-tags,
// ci-type, job-*, job-run-*, job-run-child). The launch-name default is "Launch-" and 8 random
// letters, drawn anew for each command that declares the set.
void AddJobRunFullFlags(cli::Command& cmd);

// Declares `session-vars-exclude` on a command that opens a session: regular expressions of
// environment variable names that the session is not told about.
void AddSessionVarsFlags(cli::Command& cmd);

}  // namespace vantle::upload_shared
