#include "app/app.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include <fmt/format.h>

#include "api/service.hpp"
#include "ci/defaults.hpp"
#include "command/command.hpp"
#include "command/option_binding.hpp"
#include "commands/auth/auth.hpp"
#include "commands/convert/convert.hpp"
#include "commands/env/env.hpp"
#include "commands/job_runs/job_runs.hpp"
#include "commands/jobs/jobs.hpp"
#include "commands/launches/launches.hpp"
#include "commands/projects/projects.hpp"
#include "commands/test_cases/test_cases.hpp"
#include "commands/upload/upload.hpp"
#include "commands/watch/watch.hpp"
#include "common/process.hpp"
#include "common/stdlog.hpp"
#include "config/config.hpp"
#include "config/store.hpp"
#include "http/client.hpp"
#include "version/version.hpp"

namespace vantle::app {
namespace {

constexpr const char* kShortHelp =
    "vantlectl is a command line interface (CLI) for the Vantle EE API";

// Declares a global option on the root, mirrors its value into a field of Globals() and binds it
// to the store at once. A failing declaration is kept on the root, which then refuses to run.
template <class Field, class Read>
void DeclareGlobal(cli::Command& root, std::unique_ptr<cli::Option> option, Field& field,
                   Read read) {
  auto declared = root.AddPersistentOption(std::move(option));
  if (!declared) {
    command::KeepDeclarationError(root, declared.error());
    return;
  }
  cli::Option* opt = *declared;
  opt->OnChange([&field, read](const cli::Option& o) { field = (o.*read)(); });
  command::BindOption(config::GetStore(), *opt);
}

void DeclareGlobalOptions(cli::Command& root, const std::string& home_config_dir) {
  config::GlobalOptions& g = config::Globals();
  const std::string config_path = (std::filesystem::path(home_config_dir) / "config.yaml").string();
  using cli::Option;
  DeclareGlobal(root, Option::Text("config", "c", config_path, "Specify a custom config file"),
                g.Config, &Option::TextValue);
  DeclareGlobal(root, Option::Text("endpoint", "e", "", "Override default API endpoint"),
                g.Endpoint, &Option::TextValue);
  DeclareGlobal(root, Option::Text("token", "t", "", "API token"), g.Token, &Option::TextValue);
  DeclareGlobal(root, Option::Bool("insecure", "i", false, "Skip certificate validation"),
                g.Insecure, &Option::BoolValue);
  DeclareGlobal(root,
                Option::Text("ca-cert", "", "",
                             "PEM file of the CA certificates to trust for the server, in place "
                             "of the system store"),
                g.CACert, &Option::TextValue);
  DeclareGlobal(
      root,
      Option::Text("client-cert", "", "", "PEM client certificate for servers that ask for one"),
      g.ClientCert, &Option::TextValue);
  DeclareGlobal(root,
                Option::Text("client-key", "", "",
                             "PEM private key of the client certificate, when the certificate's "
                             "file does not hold it"),
                g.ClientKey, &Option::TextValue);
  DeclareGlobal(root, Option::Text("output", "o", "table", "Desired output format [table|json]"),
                g.Output, &Option::TextValue);
  DeclareGlobal(root, Option::Int("http-limit", "", 100, "Limits HTTP/S connections pool size"),
                g.HTTPLimit, &Option::IntValue);
  DeclareGlobal(
      root, Option::Dur("http-timeout", "", std::chrono::seconds(600), "HTTP/S request timeout"),
      g.HTTPTimeout, &Option::DurationValue);
  auto log = Option::Text(
      "log", "", "INFO",
      "Set log level. Available: [FATAL, ERROR, WARN, INFO, DEBUG, TRACE]. Default: INFO");
  log->SetDefaultText("");  // the help text names the default already
  DeclareGlobal(root, std::move(log), g.LogLevel, &Option::TextValue);
}

}  // namespace

const std::vector<Group>& Groups() {
  // The command groups under the root; each name is the one its constructor gives the group.
  static const std::vector<Group> groups = {
      {"auth", commands::auth::Init},        {"job-run", commands::job_runs::Init},
      {"job", commands::jobs::Init},         {"launch", commands::launches::Init},
      {"project", commands::projects::Init}, {"test-case", commands::test_cases::Init},
      {"ci", commands::env::Init},           {"upload", commands::upload::Init},
      {"watch", commands::watch::Init},      {"convert", commands::convert::Init}};
  return groups;
}

GroupNeed GroupsNeededBy(const cli::Command& root, const cli::Args& args) {
  bool asks_version = false;
  bool other_options = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--" || word == "-h" || word == "--help") return GroupNeed::All();
    if (word == "-v" || word == "--version") {
      asks_version = true;
      continue;
    }
    if (word.size() > 1 && word[0] == '-') {
      // Only the root's options can stand before the first command word.
      other_options = true;
      if (root.ValueFollows(word)) ++i;
      continue;
    }
    for (const Group& group : Groups()) {
      if (word == group.name) return GroupNeed::Only(group.name);
    }
    // Help, completion, an alias or a typo: each may list or search every group.
    return GroupNeed::All();
  }
  // The root alone prints its help, which lists every group, unless it only prints the version.
  // Beside any other option it may instead refuse that option, and the usage it then prints
  // lists every group too.
  return asks_version && !other_options ? GroupNeed::None() : GroupNeed::All();
}

namespace {

// The root with its global options and initialiser, and the groups `need` picks.
template <class PickGroups>
cli::CommandPtr NewRoot(const std::string& home_config_dir, PickGroups need) {
  auto root = std::make_unique<cli::Command>("vantlectl", kShortHelp);
  DeclareGlobalOptions(*root, home_config_dir);
  const GroupNeed picked = need(*root);
  for (const Group& group : Groups()) {
    if (picked.Includes(group.name)) root->AddCommand(group.construct());
  }
  root->OnInitialize(
      [] { return config::InitConfig([] { return ci::InitEnv(config::GetStore()); }); });
  return root;
}

}  // namespace

cli::CommandPtr NewRootCommand(const std::string& home_config_dir) {
  return NewRoot(home_config_dir, [](const cli::Command&) { return GroupNeed::All(); });
}

cli::CommandPtr NewRootCommandFor(const std::string& home_config_dir, const cli::Args& args) {
  return NewRoot(home_config_dir,
                 [&args](const cli::Command& root) { return GroupsNeededBy(root, args); });
}

Result<std::shared_ptr<api::ServiceV1>> ServerFacade(const concurrency::Context& ctx,
                                                     const config::GlobalOptions& globals) {
  http::ClientSettings settings;
  settings.Endpoint = globals.Endpoint;
  settings.Token = globals.Token;
  settings.Insecure = globals.Insecure;
  settings.Tls = {globals.CACert, globals.ClientCert, globals.ClientKey};
  settings.HTTPLimit = globals.HTTPLimit;
  settings.HTTPTimeout = globals.HTTPTimeout;
  VANTLE_TRY_ASSIGN(auto client, http::NewClient(ctx, settings));
  return api::NewServiceV1(std::move(client));
}

Status Execute(cli::Command& root, const std::string& version, const cli::Args& args) {
  VANTLE_TRY(command::CheckDeclarations(root));
  root.SetVersion(version);
  return root.Execute(args);
}

namespace {

// What a command printed is its product (help, a listing, an environment to evaluate): output
// that did not reach standard output fails the run, as would any other lost product. A command
// that marks its output optional (an upload) was already told as it went on.
Status CheckStandardOutputWritten() {
  errno = 0;
  std::cout.flush();
  const bool failed = std::cout.fail() || std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (!failed || StandardOutputOptional()) return Ok();
  // The logger has said it already: one line is enough.
  if (StandardOutputLost()) return ExitWith(1);
  const int err = errno;
  return Fail(fmt::format("cannot write to standard output: {}",
                          err != 0 ? std::strerror(err) : "write failed"));
}

}  // namespace

int Main(int argc, char** argv) {
  // A reader of our output that goes away (`| head`, a log collector that stops) must not end
  // the process: writes to it then fail, and each command decides what that means. Children
  // start with SIGPIPE at its default action.
  std::signal(SIGPIPE, SIG_IGN);
  command::SetFacadeFactory(ServerFacade);
  Status run = [&]() -> Status {
    // The home configuration folder is created on every start, also for help and version.
    VANTLE_TRY_ASSIGN(const std::string home_config_dir, config::SetUpHomeConfig());
    const cli::Args args(argv + 1, argv + argc);
    cli::CommandPtr root = NewRootCommandFor(home_config_dir, args);
    VANTLE_TRY(Execute(*root, std::string(version::Text()), args));
    return CheckStandardOutputWritten();
  }();
  if (run) return 0;
  // The frame is the one place that ends a failed run: at once, so tasks still winding down
  // never meet the process's static destructors.
  if (run.error().kind == ErrorKind::ExitStatus) WithCode(run.error().status);
  StdFatal(run.error().message);
}

}  // namespace vantle::app
