#pragma once
// The `watch` command: runs the test command given after "--" as a child process and uploads the
// results while the tests run, then exits with the child's exit status.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "command/command.hpp"
#include "commands/watch/child.hpp"
#include "common/error.hpp"

namespace vantle::commands::watch {

// Builds the `watch` command with its options and the job-run option set.
cli::CommandPtr Init();

// Body of `watch`: test plan, session (or silent mode), watcher, the child, the drain, the session
// close. Once the child has run it returns ExitWith(the child's exit status), which the frame ends
// the process with; any other error means the child was not run (missing argument, options, test
// plan, session). With `report` the run report is written whatever happened; with `strict`, tests
// that passed but a failed file or a timeout give ExitWith(3).
Status RunWatch(command::CmdConfig& cfg);

// Stops the watcher (waiting until every file is done) and then closes the session.
using CloseFunc = std::function<Status()>;

// Fetches the job run's test plan into .vantle/testplan.json under the working directory. Without a
// job-run id or with an empty plan it prints why and writes nothing. Returns the fetch or write
// error.
Status PrepareTestPlan(command::CmdConfig& cfg);

// The child for the positional arguments: the first is the program, the others its arguments; the
// environment is this process's, plus VANTLE_TESTPLAN_PATH (the default plan path) when that is
// not set or empty. Fails only when the working directory is unknown. `args` must not be empty.
Result<ChildCommand> PrepareCommand(const std::vector<std::string>& args);

// Runs the child with its output lines relayed to the log at info level; returns its exit status.
// `exited` runs as soon as the child has exited; why it could not be started goes to
// `start_error` when given (RunChild).
int StartCommand(std::int64_t max_buff_size, const ChildCommand& cmd,
                 const std::function<void()>& exited = {}, std::string* start_error = nullptr);

}  // namespace vantle::commands::watch
