#pragma once
// The `upload` command (alias `up`): indexes the results directories given as arguments and
// uploads everything in them into one upload session, then closes the session.

#include "cli/command.hpp"
#include "command/command.hpp"
#include "common/error.hpp"

namespace vantle::commands::upload {

// Builds the `upload` command with its options and the job-run option set.
cli::CommandPtr Init();

// Body of `upload`: opens the session, runs the watcher over the arguments until every file is
// done (or the timeout), closes the session. Returns the options', the session's or the close's
// error; a watcher timeout is only logged. With `dry-run` no session is opened and the batches are
// printed instead of sent. With `report` the run report is written whatever happened; with
// `strict` a failed file or a timeout ends the run with ExitWith(3).
Status RunUploaderUpload(command::CmdConfig& cfg);

}  // namespace vantle::commands::upload
