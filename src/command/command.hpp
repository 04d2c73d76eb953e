#pragma once
// Declaring commands: NewCommand builds a command whose body receives a CmdConfig, and small
// helpers declare options and attach recurring features (aliases, named positional arguments,
// display options, the version banner, required options).
//
// Bodies never parse options: they fill options records from the configuration store, where the
// command line, the environment, the configuration file and the defaults meet.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "common/duration.hpp"
#include "common/error.hpp"
#include "concurrency/context.hpp"
#include "config/config.hpp"
#include "config/store.hpp"

namespace vantle::api {
class ServiceV1;
}  // namespace vantle::api

namespace vantle::displayers {
class Displayable;
}  // namespace vantle::displayers

namespace vantle::command {

// Builds the server facade of one run from the global options. The program installs the one that
// builds the HTTP client (SetFacadeFactory), so the frame itself never links the client.
using FacadeFactory = std::function<Result<std::shared_ptr<api::ServiceV1>>(
    const concurrency::Context&, const config::GlobalOptions&)>;

// The server facade of one run, built by the facade factory from Globals() when first asked for;
// every later call gives the same facade, or the same reason it could not be built. Safe to share
// between threads.
class FacadeSource {
 public:
  FacadeSource(FacadeFactory factory, concurrency::Context ctx);
  Result<std::shared_ptr<api::ServiceV1>> Get();
  // Why the facade could not be built, when it was asked for and that failed.
  std::optional<Error> Failure() const;

 private:
  FacadeFactory factory_;
  concurrency::Context ctx_;
  mutable std::mutex mu_;
  std::optional<Result<std::shared_ptr<api::ServiceV1>>> built_;
};

// What a command body receives: one per run.
struct CmdConfig {
  std::vector<std::string> Args;  // positional arguments left after option parsing
  std::ostream& Out;              // where results go: the command tree's output stream
  concurrency::Context Ctx;       // never cancelled by the frame
  // The server facade built for this run; every call returns the same one (for a local command,
  // nullptr when it could not be built: Facade() says why).
  std::function<std::shared_ptr<api::ServiceV1>()> Vantle;
  // Where Vantle's facade comes from; none in a config made by hand (tests).
  std::shared_ptr<FacadeSource> Source = nullptr;

  // The facade, or why it could not be built (only a local command's can fail here, since every
  // other body runs with its facade already built).
  Result<std::shared_ptr<api::ServiceV1>> Facade() const;

  // Fills an options record (one with a Visit function) from the configuration store; returns the
  // store's conversion error.
  template <class Record>
  Status PopulateOpts(Record& record) const {
    return config::Unmarshal(config::GetStore(), record);
  }

  // Prints a result list in the form of the global `output` option, using the `format` and
  // `no-header` options; returns the store's or the displayer's error.
  Status Display(const displayers::Displayable& item) const;
};

// A command body.
using CmdRunner = std::function<Status(CmdConfig&)>;
// Changes a command (AliasOpt, NamedArgs, DisplayerType, PrintVersionBanner).
using CmdOption = std::function<void(cli::Command&)>;
// Changes one option of a command, named by its long name (Required).
using FlagOpt = std::function<void(cli::Command&, std::string_view)>;

// Installs the facade factory every later run builds its facade with (the program installs the
// server's, tests install fakes); an empty one leaves runs without a facade ("no server facade").
void SetFacadeFactory(FacadeFactory factory);

// Builds the CmdConfig of one run: the facade from Globals() through the facade factory, the
// arguments, the tree's output stream (cmd.Out()) and a background context. Fails with the
// factory's error. For a local command the facade is built when the body first asks; if that fails
// the body learns why from Facade() (Vantle() gives nullptr), and the run fails with that error
// whatever the body returns.
Result<CmdConfig> NewCmdConfig(cli::Command& cmd, const std::vector<std::string>& args);

// Builds a command with a body. Before the body, its options (own and inherited) are bound to the
// configuration store. The body's error is returned to the tree, which ends the run through the
// standard fatal log without printing usage. The options are applied in order.
cli::CommandPtr NewCommand(CmdRunner run, std::string use, std::string short_help,
                           std::string long_help, const std::vector<CmdOption>& options = {});
// The same, attached to `parent`; returns the new command.
cli::Command& NewCommand(cli::Command& parent, CmdRunner run, std::string use,
                         std::string short_help, std::string long_help,
                         const std::vector<CmdOption>& options = {});

// Option declarations, one per value type: a local option with a long name, an optional one-letter
// short name, a default and a help text, then each flag option applied in order.
cli::Option& AddInt(cli::Command& cmd, std::string name, std::string shorthand, std::int64_t def,
                    std::string help, const std::vector<FlagOpt>& opts = {});
cli::Option& AddBool(cli::Command& cmd, std::string name, std::string shorthand, bool def,
                     std::string help, const std::vector<FlagOpt>& opts = {});
cli::Option& AddString(cli::Command& cmd, std::string name, std::string shorthand, std::string def,
                       std::string help, const std::vector<FlagOpt>& opts = {});
// A list of texts: comma-separated, may be repeated; default empty.
cli::Option& AddStringSlice(cli::Command& cmd, std::string name, std::string shorthand,
                            std::vector<std::string> def, std::string help,
                            const std::vector<FlagOpt>& opts = {});
cli::Option& AddDuration(cli::Command& cmd, std::string name, std::string shorthand, Duration def,
                         std::string help, const std::vector<FlagOpt>& opts = {});

// Adds aliases the command answers to.
CmdOption AliasOpt(std::vector<std::string> aliases);

// Requires positional arguments and stores argument i under names[i] as an explicit value of the
// store. A missing one fails with "error: required arg \"<name>\" not set" (earlier ones stay
// stored). Arguments beyond the named ones are accepted.
CmdOption NamedArgs(std::vector<std::string> names);

// Whether a command draws a listing in the form of the global `output` option.
enum class Listing {
  Always,            // every successful run prints the list
  UnlessOutputFile,  // the list goes to the file of `output-file` when that is set
  Never,             // the command has the display options but prints no list
};

// Declares the display options `format` (its help lists the columns of `item`) and `no-header`.
// A command that draws a listing refuses an unknown `output` form before its body runs, so nothing
// is asked of the server for a result that could not be shown; the others ignore the option.
CmdOption DisplayerType(const displayers::Displayable& item, Listing listing = Listing::Always);

// Marks a command that works on local files only: its body runs without an endpoint or token,
// and the server facade is built only if the body asks for it.
void LocalCommand(cli::Command& cmd);

// The command option that prints the version banner "Vantle Quarnel Client v<version>" (as the
// persistent pre-run hook, so also for descendants) before the body runs.
void PrintVersionBanner(cli::Command& cmd);

// Makes option `name` mandatory on the command line and appends " (required)" to its help. A
// command without that option is a declaration error (see CheckDeclarations).
void Required(cli::Command& cmd, std::string_view name);

// Declarations are fixed at start-up, so a failing one (an option declared twice, Required on an
// unknown option) is a programming error. The helpers keep the first one on its command, and the
// frame refuses to run a tree that holds one: this returns the first error kept on `root` or a
// command below it.
void KeepDeclarationError(cli::Command& cmd, const Error& error);
Status CheckDeclarations(const cli::Command& root);

// The display options read by Display.
struct DisplayOptions {
  std::string Format;     // format: comma-separated column names; empty means all
  bool NoHeader = false;  // no-header

  template <class V>
  void Visit(V& v) {
    v("format", Format);
    v("no-header", NoHeader);
  }
};

}  // namespace vantle::command
