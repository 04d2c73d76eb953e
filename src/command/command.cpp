#include "command/command.hpp"

#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "command/option_binding.hpp"
#include "common/text.hpp"
#include "displayers/displayers.hpp"

namespace vantle::command {
namespace {

// Until the program installs its factory, a run has no way to reach a server.
Result<std::shared_ptr<api::ServiceV1>> NoFacade(const concurrency::Context&,
                                                 const config::GlobalOptions&) {
  return Fail("no server facade: the program installed no facade factory");
}

FacadeFactory& Factory() {
  static FacadeFactory factory = NoFacade;
  return factory;
}

// The option that sends a listing to a file instead (Listing::UnlessOutputFile).
constexpr const char* kOutputFile = "output-file";

// Options whose declaration failed: the helpers still hand back an option, which the tree never
// reads because it refuses to run (CheckDeclarations).
cli::Option& RejectedOption(const std::string& name) {
  static std::vector<std::unique_ptr<cli::Option>> rejected;
  rejected.push_back(cli::Option::Text(name, "", "", ""));
  return *rejected.back();
}

// True when this run of the command will print a list on standard output.
bool DrawsListing(const cli::Command& cmd) {
  const std::optional<std::string>& diverted_by = cmd.Marks().listing_unless_option;
  if (!diverted_by) return false;
  if (diverted_by->empty()) return true;
  auto file = config::GetStore().GetString(*diverted_by);
  return !file || file->empty();
}

cli::Option& Declare(cli::Command& cmd, std::unique_ptr<cli::Option> option,
                     const std::vector<FlagOpt>& opts) {
  const std::string name = option->Name();
  auto declared = cmd.AddOption(std::move(option));
  if (!declared) {
    KeepDeclarationError(cmd, declared.error());
    return RejectedOption(name);
  }
  for (const auto& opt : opts) opt(cmd, name);
  return **declared;
}

}  // namespace

void SetFacadeFactory(FacadeFactory factory) {
  Factory() = factory ? std::move(factory) : NoFacade;
}

Status CmdConfig::Display(const displayers::Displayable& item) const {
  DisplayOptions opts;
  VANTLE_TRY(PopulateOpts(opts));
  displayers::Displayer displayer{config::Globals().Output, opts.Format, !opts.NoHeader, item, Out};
  return displayer.Display();
}

FacadeSource::FacadeSource(FacadeFactory factory, concurrency::Context ctx)
    : factory_(std::move(factory)), ctx_(std::move(ctx)) {}

Result<std::shared_ptr<api::ServiceV1>> FacadeSource::Get() {
  std::lock_guard lock(mu_);
  if (!built_) built_ = factory_(ctx_, config::Globals());
  return *built_;
}

std::optional<Error> FacadeSource::Failure() const {
  std::lock_guard lock(mu_);
  if (!built_ || *built_) return std::nullopt;
  return built_->error();
}

Result<std::shared_ptr<api::ServiceV1>> CmdConfig::Facade() const {
  if (Source) return Source->Get();
  return Vantle();
}

Result<CmdConfig> NewCmdConfig(cli::Command& cmd, const std::vector<std::string>& args) {
  auto ctx = concurrency::Context::Background();
  auto source = std::make_shared<FacadeSource>(Factory(), ctx);
  // Every body but a local command's needs endpoint and token: its facade is built before it runs.
  // A local command's is built only if the body asks for it.
  if (!cmd.Marks().local_only) VANTLE_TRY(source->Get());
  return CmdConfig{args, cmd.Out(), ctx, [source] { return source->Get().value_or(nullptr); },
                   source};
}

cli::CommandPtr NewCommand(CmdRunner run, std::string use, std::string short_help,
                           std::string long_help, const std::vector<CmdOption>& options) {
  auto cmd =
      std::make_unique<cli::Command>(std::move(use), std::move(short_help), std::move(long_help));
  cmd->SetPreRun([](cli::Command& c, const cli::Args&) -> Status {
    BindOptions(config::GetStore(), c);
    return Ok();
  });
  cmd->SetBody([run = std::move(run)](cli::Command& c, const cli::Args& args) -> Status {
    // A listing command with an output form it cannot print fails before it asks the server
    // anything, so nothing is created or changed for a result that could not be shown.
    if (DrawsListing(c) && !displayers::KnownOutputType(config::Globals().Output)) {
      return Fail("unknown output type");
    }
    VANTLE_TRY_ASSIGN(CmdConfig cfg, NewCmdConfig(c, args));
    Status result = run(cfg);
    // A local body that asked for the facade in vain fails with the reason it got none, whatever
    // it made of that.
    if (auto failure = cfg.Source->Failure()) return Fail(std::move(*failure));
    return result;
  });
  for (const auto& option : options) option(*cmd);
  return cmd;
}

cli::Command& NewCommand(cli::Command& parent, CmdRunner run, std::string use,
                         std::string short_help, std::string long_help,
                         const std::vector<CmdOption>& options) {
  // Attach first so that the options see the inherited global options.
  auto cmd =
      NewCommand(std::move(run), std::move(use), std::move(short_help), std::move(long_help));
  cli::Command& attached = parent.AddCommand(std::move(cmd));
  for (const auto& option : options) option(attached);
  return attached;
}

cli::Option& AddInt(cli::Command& cmd, std::string name, std::string shorthand, std::int64_t def,
                    std::string help, const std::vector<FlagOpt>& opts) {
  return Declare(cmd, cli::Option::Int(std::move(name), std::move(shorthand), def, std::move(help)),
                 opts);
}

cli::Option& AddBool(cli::Command& cmd, std::string name, std::string shorthand, bool def,
                     std::string help, const std::vector<FlagOpt>& opts) {
  return Declare(
      cmd, cli::Option::Bool(std::move(name), std::move(shorthand), def, std::move(help)), opts);
}

cli::Option& AddString(cli::Command& cmd, std::string name, std::string shorthand, std::string def,
                       std::string help, const std::vector<FlagOpt>& opts) {
  return Declare(
      cmd,
      cli::Option::Text(std::move(name), std::move(shorthand), std::move(def), std::move(help)),
      opts);
}

cli::Option& AddStringSlice(cli::Command& cmd, std::string name, std::string shorthand,
                            std::vector<std::string> def, std::string help,
                            const std::vector<FlagOpt>& opts) {
  return Declare(
      cmd,
      cli::Option::TextList(std::move(name), std::move(shorthand), std::move(def), std::move(help)),
      opts);
}

cli::Option& AddDuration(cli::Command& cmd, std::string name, std::string shorthand, Duration def,
                         std::string help, const std::vector<FlagOpt>& opts) {
  return Declare(cmd, cli::Option::Dur(std::move(name), std::move(shorthand), def, std::move(help)),
                 opts);
}

CmdOption AliasOpt(std::vector<std::string> aliases) {
  return [aliases = std::move(aliases)](cli::Command& cmd) {
    for (const auto& alias : aliases) cmd.AddAlias(alias);
  };
}

CmdOption NamedArgs(std::vector<std::string> names) {
  return [names = std::move(names)](cli::Command& cmd) {
    cmd.SetArgsCheck([names](cli::Command&, const cli::Args& args) -> Status {
      config::Store& store = config::GetStore();
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (args.size() <= i) {
          return Fail(fmt::format("error: required arg {} not set", Quote(names[i])));
        }
        store.SetExplicit(names[i], args[i]);
      }
      return Ok();
    });
  };
}

CmdOption DisplayerType(const displayers::Displayable& item, Listing listing) {
  const std::string columns = Join(item.Cols(), "`, `");
  return [columns, listing](cli::Command& cmd) {
    if (listing != Listing::Never) {
      cmd.Marks().listing_unless_option = listing == Listing::UnlessOutputFile ? kOutputFile : "";
    }
    AddString(cmd, "format", "", "",
              fmt::format("Columns for output in a comma-separated list. Possible values: `{}`",
                          columns));
    AddBool(cmd, "no-header", "", false, "Return raw data with no headers");
  };
}

void LocalCommand(cli::Command& cmd) {
  cmd.Marks().local_only = true;
}

void PrintVersionBanner(cli::Command& cmd) {
  cmd.SetPersistentPreRun([](cli::Command& c, const cli::Args&) -> Status {
    c.Out() << fmt::format("Vantle Quarnel Client v{}\n", c.Root().Version()) << std::flush;
    return Ok();
  });
}

void Required(cli::Command& cmd, std::string_view name) {
  if (auto st = cmd.MarkRequired(name); !st) {
    KeepDeclarationError(cmd, st.error());
    return;
  }
  cli::Option* option = cmd.FindOption(name);
  option->SetHelp(fmt::format("{} (required)", option->Help()));
}

void KeepDeclarationError(cli::Command& cmd, const Error& error) {
  std::optional<Error>& kept = cmd.Marks().declaration_error;
  if (!kept) kept = error;
}

Status CheckDeclarations(const cli::Command& root) {
  if (const auto& kept = root.Marks().declaration_error) return Fail(*kept);
  for (const auto& child : root.Commands()) VANTLE_TRY(CheckDeclarations(*child));
  return Ok();
}

}  // namespace vantle::command
