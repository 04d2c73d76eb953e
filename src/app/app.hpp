#pragma once
// The program: the root command `vantlectl`, its command groups and global options, and the entry.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "common/error.hpp"
#include "concurrency/context.hpp"
#include "config/config.hpp"

namespace vantle::api {
class ServiceV1;
}  // namespace vantle::api

namespace vantle::app {

// A command-group constructor: builds one top-level command with its subcommands.
using Constructor = cli::CommandPtr (*)();

// A top-level command group: its name, and the constructor that builds it under that name.
struct Group {
  std::string_view name;
  Constructor construct;
};

// The command groups attached under the root, in order (help lists them sorted by name).
const std::vector<Group>& Groups();

// Which groups one run builds. Building the whole tree was a large part of a short command's
// start, so a run builds only what its words can reach.
class GroupNeed {
 public:
  static GroupNeed All() { return GroupNeed(true, {}); }
  static GroupNeed None() { return GroupNeed(false, {}); }
  static GroupNeed Only(std::string_view name) { return GroupNeed(false, name); }

  bool Includes(std::string_view name) const { return all_ || (!only_.empty() && name == only_); }

 private:
  GroupNeed(bool all, std::string_view only) : all_(all), only_(only) {}
  bool all_;
  std::string_view only_;
};

// The groups the arguments (without the program name) can reach: the one their first command
// word names; none when they are nothing but -v/--version; every group otherwise (help,
// completion, aliases and mistyped words all look across the groups). `root` holds the global
// options, whose values the scan skips.
GroupNeed GroupsNeededBy(const cli::Command& root, const cli::Args& args);

// The root command with every group: the global options (each bound to the configuration store
// under its long name and mirrored into config::Globals()), with the configuration file
// defaulting to config.yaml in `home_config_dir`, and the configuration loading as the
// initialiser that runs before a body.
cli::CommandPtr NewRootCommand(const std::string& home_config_dir);

// The same root with only the groups GroupsNeededBy picks for `args`.
cli::CommandPtr NewRootCommandFor(const std::string& home_config_dir, const cli::Args& args);

// Refuses a tree holding a failed declaration, then sets the root's version and runs the tree on
// the arguments (without the program name). Returns the run's error.
Status Execute(cli::Command& root, const std::string& version, const cli::Args& args);

// The server facade of a run: a fresh HTTP client over the global options. Fails when endpoint or
// token is missing or the endpoint does not parse. Main installs it as the frame's facade factory.
Result<std::shared_ptr<api::ServiceV1>> ServerFacade(const concurrency::Context& ctx,
                                                     const config::GlobalOptions& globals);

// Program entry and the command frame: creates the home configuration folder, builds the root and
// executes it with the build's version. Success returns 0. A failure ends the process here: with
// the status it carries (ErrorKind::ExitStatus, `watch`), or through the standard fatal log with
// status 1.
int Main(int argc, char** argv);

}  // namespace vantle::app
