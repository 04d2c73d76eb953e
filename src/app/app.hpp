#pragma once
// The program: the root command `vantlectl`, its command groups and global options, and the entry.

#include <string>
#include <vector>

#include "cli/command.hpp"
#include "common/error.hpp"

namespace vantle::app {

// A command-group constructor: builds one top-level command with its subcommands.
using Constructor = cli::CommandPtr (*)();

// The command groups attached under the root, in order (help lists them sorted by name).
const std::vector<Constructor>& Cmds();

// Builds the root command: attaches every group of Cmds(), declares the global options (each bound
// to the configuration store under its long name and mirrored into config::Globals()), with the
// configuration file defaulting to config.yaml in `home_config_dir`, and registers the
// configuration loading as the initialiser that runs before a body.
cli::CommandPtr NewRootCommand(const std::string& home_config_dir);

// Refuses a tree holding a failed declaration, then sets the root's version and runs the tree on
// the arguments (without the program name). Returns the run's error.
Status Execute(cli::Command& root, const std::string& version, const cli::Args& args);

// Program entry and the command frame: creates the home configuration folder, builds the root and
// executes it with the build's version. Success returns 0. A failure ends the process here: with
// the status it carries (ErrorKind::ExitStatus, `watch`), or through the standard fatal log with
// status 1.
int Main(int argc, char** argv);

}  // namespace vantle::app
