#pragma once
// The `upload` command (alias `up`): indexes the results directories given as arguments and
// uploads everything in them into one upload session, then closes the session.

#include <memory>

#include "api/models.hpp"
#include "cli/command.hpp"
#include "command/command.hpp"
#include "common/error.hpp"
#include "uploader/uploader.hpp"
#include "watcher/watcher_config.hpp"

namespace vantle::commands::upload {

// Builds the `upload` command with its options and the job-run option set.
cli::CommandPtr Init();

// Body of `upload`: opens the session, runs the watcher over the arguments until every file is
// done (or the timeout), closes the session. Returns the options', the session's or the close's
// error; a watcher timeout is only logged.
Status RunUploaderUpload(command::CmdConfig& cfg);

// Declares `session-vars-exclude` on a command that opens a session: regular expressions of
// environment variable names that the session is not told about.
void AddSessionVarsFlags(cli::Command& cmd);

// Refuses an invalid `session-vars-exclude` expression; for commands that talk to the server
// before they open the session.
Status CheckSessionVarsExclude(const command::CmdConfig& cfg);

// Fills the upload context from the store and opens a session: a job-run session when `ci-type`
// is set, else a manual one. Returns the store's or the session controller's error.
Result<std::shared_ptr<uploader::ISession>> prepareUploaderSession(command::CmdConfig& cfg);

// The `size` option is accepted but does not shape the batches: a value other than its default
// gets one warning line naming the fixed limits.
void WarnIgnoredSize(std::int64_t size);

// Checks the options that the pipeline cannot work with and builds its configuration without an
// upload function yet. Fails with a message naming the option (limit, interval, timeout, an
// exclude pattern).
Result<watcher::WatcherConfig> ValidatedConfig(const watcher::WatcherOpts& opts);

}  // namespace vantle::commands::upload
