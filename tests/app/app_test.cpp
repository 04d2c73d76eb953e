/*
 * Runs the command tree in-process through Execute and checks where global options come from, when
 * the configuration file is read, what help and version print, which groups get built for given
 * arguments, and what the facade factory refuses. The Root fixture adds a probe command that
 * records the global options its body sees, so tests compare resolved values and not parser state.
 * The configuration store, global options, facade factory and log level are shared by the whole
 * process, so tests that use them reset them. The later tests need no fixture and build their
 * roots directly.
 */
#include "app/app.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command/command.hpp"
#include "config/config.hpp"
#include "config/store.hpp"
#include "logger/logger.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vantle::app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A root as the program builds it, plus a test group "probe" with a command "run" whose body copies
// Globals(); the configuration folder, store, globals and logger level are fresh for each test.
class Root : public ::testing::Test {
 protected:
  // Clears the variables first, so that the shell the tests are started from cannot decide a
  // result.
  void SetUp() override {
    for (const char* var :
         {"VANTLE_ENDPOINT", "VANTLE_LOG", "VANTLE_CONFIG", "VANTLE_HTTP_TIMEOUT"}) {
      unsetenv(var);
    }
    home_dir_ = std::make_unique<vantle::testing::TempDir>("vantle-app-test-");
    home = home_dir_->path();
    config::GetStore().Reset();
    config::Globals() = config::GlobalOptions{};
    logger::SetGlobalLogLevel(logger::InfoLevel);
    // Hands back a null service, so the probe runs without the endpoint and token that
    // ServerFacade insists on.
    command::SetFacadeFactory([](const concurrency::Context&, const config::GlobalOptions&)
                                  -> Result<std::shared_ptr<api::ServiceV1>> { return nullptr; });
    root = NewRootCommand(home.string());
    root->SetOutput(&out, &err);
    auto group = std::make_unique<cli::Command>("probe", "Probe group");
    command::NewCommand(
        *group,
        [this](command::CmdConfig&) {
          // Copied while the body runs, because that is when the options have been resolved from
          // command line, environment and file.
          seen = config::Globals();
          ran = true;
          return Ok();
        },
        "run", "Run the probe", "");
    root->AddCommand(std::move(group));
  }
  // Also called by hand inside tests that loop over cases, so it has to leave a state from which
  // SetUp can start again.
  void TearDown() override {
    config::GetStore().Reset();
    command::SetFacadeFactory(nullptr);
    logger::SetGlobalLogLevel(logger::InfoLevel);
    home_dir_.reset();
    // These are the two variables that the tests of this fixture set themselves.
    for (const char* var : {"VANTLE_ENDPOINT", "VANTLE_LOG"}) unsetenv(var);
  }

  // Call it after SetUp, which chooses the folder, and before Execute. The temporary stream closes
  // at the end of the statement, so the text is on disk by the time a command reads it.
  void WriteConfig(const std::string& text) { std::ofstream(home / "config.yaml") << text; }

  // Puts back every variable a test changes, whatever ends it.
  vantle::testing::ScopedEnv env_{"VANTLE_ENDPOINT", nullptr};
  std::unique_ptr<vantle::testing::TempDir> home_dir_;
  std::filesystem::path home;
  cli::CommandPtr root;
  std::ostringstream out, err;
  config::GlobalOptions seen;
  bool ran = false;
};

// No file, variable or option is given here, yet Config still names the default path: the path is
// filled in whether or not the file exists.
TEST_F(Root, DefaultsOfTheGlobalOptions) {
  ASSERT_TRUE(Execute(*root, "2.16.0", {"probe", "run"})) << err.str();
  ASSERT_TRUE(ran) << err.str();
  EXPECT_EQ(seen.Config, (home / "config.yaml").string());
  EXPECT_EQ(seen.Endpoint, "");
  EXPECT_EQ(seen.Token, "");
  EXPECT_FALSE(seen.Insecure);
  EXPECT_EQ(seen.Output, "table");
  EXPECT_EQ(seen.HTTPLimit, 100);
  EXPECT_EQ(seen.HTTPTimeout, std::chrono::seconds(600));
  EXPECT_EQ(seen.LogLevel, "INFO");
}

TEST_F(Root, GlobalOptionHasTheSameEffectWhereverItStands) {
  // The options stand before the group, between group and command, and after the command. The
  // spellings vary as well: a separate value, one joined by "=", and one attached to the short
  // option.
  const std::vector<cli::Args> placements = {
      {"--http-timeout", "30s", "-o", "json", "probe", "run"},
      {"probe", "--http-timeout", "30s", "run", "--output=json"},
      {"probe", "run", "--http-timeout=30s", "-ojson"},
  };
  for (const auto& args : placements) {
    // The test framework runs SetUp once per test, not once per loop pass, so each pass repeats
    // both steps to get a new root and reset globals.
    TearDown();
    SetUp();
    ASSERT_TRUE(Execute(*root, "2.16.0", args)) << err.str();
    ASSERT_TRUE(ran) << ::testing::PrintToString(args) << err.str();
    EXPECT_EQ(seen.HTTPTimeout, std::chrono::seconds(30)) << ::testing::PrintToString(args);
    EXPECT_EQ(seen.Output, "json") << ::testing::PrintToString(args);
  }
}

TEST_F(Root, CommandLineBeatsEnvironmentBeatsFile) {
  struct Case {
    const char* flag;  // --endpoint, or nullptr
    const char* env;   // VANTLE_ENDPOINT, or nullptr
    const char* file;  // endpoint in config.yaml, or nullptr
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, ""},
      {nullptr, nullptr, "http://file/", "http://file"},
      {nullptr, "http://env", "http://file/", "http://env"},
      {nullptr, "", "http://file", "http://file"},  // set but empty counts as unset
      {"http://flag", "http://env", "http://file", "http://flag"},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    // Must follow SetUp, which clears this variable. The file has to wait as well, since SetUp
    // moves to a new folder.
    if (c.env) setenv("VANTLE_ENDPOINT", c.env, 1);
    if (c.file) WriteConfig(std::string("endpoint: ") + c.file + "\n");
    cli::Args args = {"probe", "run"};
    if (c.flag) args.insert(args.end(), {"--endpoint", c.flag});
    ASSERT_TRUE(Execute(*root, "2.16.0", args)) << err.str();
    ASSERT_TRUE(ran) << err.str();
    EXPECT_EQ(seen.Endpoint, c.expected)
        << "flag " << (c.flag ? c.flag : "-") << " env " << (c.env ? c.env : "-") << " file "
        << (c.file ? c.file : "-");
  }
}

// With VANTLE_LOG set to DEBUG the level stays at INFO. The second half runs after SetUp has
// cleared the variable, so TRACE can only come from the option, which accepts lower case.
TEST_F(Root, LogLevelComesFromTheCommandLineOnly) {
  setenv("VANTLE_LOG", "DEBUG", 1);
  ASSERT_TRUE(Execute(*root, "2.16.0", {"probe", "run"})) << err.str();
  EXPECT_EQ(logger::GlobalLogLevel(), logger::InfoLevel);

  TearDown();
  SetUp();
  ASSERT_TRUE(Execute(*root, "2.16.0", {"probe", "run", "--log", "trace"})) << err.str();
  EXPECT_EQ(logger::GlobalLogLevel(), logger::TraceLevel);
}

TEST_F(Root, ConfigurationLoadsOnlyWhenABodyRuns) {
  for (const cli::Args& args :
       {cli::Args{}, cli::Args{"probe"}, cli::Args{"--version"}, cli::Args{"completion", "bash"},
        cli::Args{"help", "probe"}, cli::Args{"probe", "run", "--help"}}) {
    TearDown();
    SetUp();
    // The unclosed bracket is invalid YAML, so reading the file at all would fail the run. Success
    // therefore shows that help, version and completion leave it unread.
    WriteConfig("endpoint: [unclosed\n");
    ASSERT_TRUE(Execute(*root, "2.16.0", args)) << err.str();
    EXPECT_FALSE(out.str().empty()) << ::testing::PrintToString(args);
  }
  TearDown();
  SetUp();
  WriteConfig("endpoint: [unclosed\n");
  // The same broken file now matters, and the error comes before the body is entered.
  auto st = Execute(*root, "2.16.0", {"probe", "run"});
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message, ::testing::StartsWith("failed reading config: "));
  EXPECT_FALSE(ran);
}

TEST_F(Root, VersionLineAndMalformedDuration) {
  ASSERT_TRUE(Execute(*root, "2.16.0", {"-v"})) << err.str();
  EXPECT_EQ(out.str(), "vantlectl version 2.16.0\n");
  const std::string malformed =
      "invalid argument \"30\" for \"--http-timeout\" flag: time: missing unit in duration "
      "\"30\"";
  // A bare number has no unit and is refused, where "30s" would pass. The error is both returned
  // to the caller and printed, followed by the usage of the command that was addressed and not
  // that of the root.
  auto st = Execute(*root, "2.16.0", {"probe", "run", "--http-timeout", "30"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, malformed);
  EXPECT_THAT(err.str(), HasSubstr("Error: " + malformed + "\nUsage:\n  vantlectl probe run"));
  EXPECT_FALSE(ran);
}

// A declaration that failed while the tree was built is a programming error: whatever the
// arguments, nothing runs and the run fails with it.
TEST_F(Root, TreeWithAFailedDeclarationRefusesToRun) {
  // The returned reference points into the tree, so the options declared below belong to the
  // command already attached to the root.
  cli::Command& twice = command::NewCommand(
      *root,
      [this](command::CmdConfig&) {
        ran = true;
        return Ok();
      },
      "twice", "Declares an option twice", "");
  command::AddString(twice, "name", "", "", "Name");
  // The second declaration of the same name does not stop the test here; the failure is kept and
  // comes back from Execute.
  command::AddString(twice, "name", "", "", "Name again");
  // A sound command, the version option and the faulty command itself all get the same error. One
  // root serves all three passes because none of them runs anything.
  for (const cli::Args& args : {cli::Args{"probe", "run"}, cli::Args{"-v"}, cli::Args{"twice"}}) {
    auto st = Execute(*root, "2.16.0", args);
    ASSERT_FALSE(st) << ::testing::PrintToString(args);
    EXPECT_EQ(st.error().message, "\"vantlectl twice\" redeclares the option \"name\"");
  }
  EXPECT_FALSE(ran);
  EXPECT_THAT(out.str(), ::testing::IsEmpty());
}

TEST_F(Root, HelpListsTheGlobalOptions) {
  ASSERT_TRUE(Execute(*root, "2.16.0", {"probe", "run", "-h"})) << err.str();
  const std::string help = out.str();
  EXPECT_THAT(help, HasSubstr("Global Flags:\n"));
  // Option and description are matched as separate pieces, which leaves the width of the padding
  // between them open.
  for (const char* line :
       {"  -c, --config string ", "  -e, --endpoint string ", "Override default API endpoint\n",
        "  -t, --token string ", "API token\n", "  -i, --insecure ",
        "Skip certificate validation\n", "  -o, --output string ",
        "Desired output format [table|json] (default \"table\")\n", "      --http-limit int ",
        "Limits HTTP/S connections pool size (default 100)\n", "      --http-timeout duration ",
        "HTTP/S request timeout (default 10m0s)\n", "      --log string ",
        "Set log level. Available: [FATAL, ERROR, WARN, INFO, DEBUG, TRACE]. Default: INFO\n"}) {
    EXPECT_THAT(help, HasSubstr(line));
  }
  // The description of --log already ends in "Default: INFO", so the generated suffix that the
  // other options carry must not be added to it.
  EXPECT_THAT(help, Not(HasSubstr("(default \"INFO\")"))) << "the default is shown once";
}

// The launch-name default shown in the help of `command` (e.g. "Launch-aBcDeFgH"), after checking
// that it is the value a run of that command would use.
std::string LaunchNameInHelp(cli::Command& root, const std::string& command) {
  // The root keeps pointing at these local streams after the function returns, so call SetOutput
  // again before running that root any further. A repeated call of this function does so itself.
  std::ostringstream out, err;
  root.SetOutput(&out, &err);
  EXPECT_TRUE(Execute(root, "2.16.0", {command, "--help"})) << err.str();
  const cli::Option* option = root.FindChild(command)->FindOption("launch-name");
  // A fatal assertion can't be used in a function that returns a value, so the null case is
  // reported above and then left by hand before the pointer is used.
  EXPECT_NE(option, nullptr);
  if (option == nullptr) return "";
  const std::string drawn = option->TextValue();
  // The expression has to match the whole text, so a ninth letter or a digit fails.
  EXPECT_THAT(drawn, ::testing::MatchesRegex("Launch-[a-zA-Z]{8}"));
  EXPECT_THAT(out.str(), HasSubstr("Launch name for create (default \"" + drawn + "\")\n"));
  return drawn;
}

TEST(RootHelp, ShowsTheLaunchNameDrawnForEachCommandThatDeclaresIt) {
  vantle::testing::TempDir home("vantle-app-test-");
  // Two roots stand for two runs of the program; each command draws its own default.
  cli::CommandPtr first = NewRootCommand(home.path());
  cli::CommandPtr second = NewRootCommand(home.path());
  const std::string first_upload = LaunchNameInHelp(*first, "upload");
  // Eight letters of either case allow 52^8, about 53 trillion, names, so two separate draws are
  // not expected to meet by chance.
  EXPECT_NE(first_upload, LaunchNameInHelp(*second, "upload")) << "drawn anew in every run";
  EXPECT_NE(first_upload, LaunchNameInHelp(*first, "watch")) << "drawn for each command";
  // A second look in the same run shows the same value.
  EXPECT_EQ(first_upload, LaunchNameInHelp(*first, "upload"));
}

// The names of the groups a root holds, in the order they were attached.
std::vector<std::string> GroupNames(const cli::Command& root) {
  std::vector<std::string> names;
  for (const auto& child : root.Commands()) names.push_back(child->Name());
  return names;
}

// The next test compares listed names with the names of the commands that were built, so the two
// have to agree for each group.
TEST(RootGroups, EachGroupIsBuiltUnderItsListedName) {
  for (const Group& group : Groups()) {
    EXPECT_EQ(group.construct()->Name(), group.name);
  }
}

TEST(RootGroups, ARunBuildsOnlyTheGroupsItsWordsReach) {
  std::vector<std::string> all;
  for (const Group& group : Groups()) all.emplace_back(group.name);
  struct Case {
    cli::Args args;
    std::vector<std::string> built;
  };
  // One word naming a group is enough to narrow the build, even when the word after it is
  // mistyped, as in "launch lsit". A version option builds nothing only when it stands alone; with
  // another option beside it the full set is built. In the -t case "upload" is taken as the token,
  // which leaves "watch" as the first real word.
  const std::vector<Case> cases = {
      {{"--version"}, {}},
      {{"-v"}, {}},
      {{"upload", "results"}, {"upload"}},
      // Values of the root's options are skipped, even when they spell a group's name.
      {{"-e", "http://127.0.0.1:1", "-t", "upload", "watch", "--", "make"}, {"watch"}},
      {{"--log=DEBUG", "ci", "env"}, {"ci"}},
      {{"launch", "lsit"}, {"launch"}},
      {{"job-run", "start", "--help"}, {"job-run"}},
      {{}, all},
      {{"--version", "--help"}, all},
      // Another option may be refused, and the usage printed then lists every group.
      {{"--version", "--http-limit", "x"}, all},
      {{"-e", "http://127.0.0.1:1", "-v"}, all},
      {{"help", "upload"}, all},
      {{"up", "results"}, all},  // an alias
      {{"lanuch"}, all},         // a typo, for the suggestion
      {{"--", "upload"}, all},
      {{"--unknown", "upload"}, {"upload"}},  // the root refuses the option either way
  };
  for (const auto& c : cases) {
    config::GetStore().Reset();
    // The root is only built and never executed, so the unknown words and options in the table
    // raise no error, and the folder does not have to exist.
    cli::CommandPtr root = NewRootCommandFor("/nonexistent", c.args);
    EXPECT_EQ(GroupNames(*root), c.built) << ::testing::PrintToString(c.args);
  }
  config::GetStore().Reset();
}

TEST(RootGroups, VersionRunsWithNoGroupBuilt) {
  config::GetStore().Reset();
  std::ostringstream out, err;
  // The same arguments go to the builder and to Execute, since the tree holds only the groups
  // chosen for them.
  cli::CommandPtr root = NewRootCommandFor("/nonexistent", {"--version"});
  root->SetOutput(&out, &err);
  ASSERT_TRUE(Execute(*root, "2.16.0", {"--version"})) << err.str();
  EXPECT_EQ(out.str(), "vantlectl version 2.16.0\n");
  config::GetStore().Reset();
}

TEST(RootGroups, AnOptionRefusedBesideVersionShowsTheWholeUsage) {
  // What the root prints for a refused option is the same with --version beside it.
  auto refusal = [](const cli::Args& args) {
    // Returns what was printed to the error stream, so whole refusals can be compared as text;
    // standard output has to stay empty.
    config::GetStore().Reset();
    std::ostringstream out, err;
    cli::CommandPtr root = NewRootCommandFor("/nonexistent", args);
    root->SetOutput(&out, &err);
    EXPECT_FALSE(Execute(*root, "2.16.0", args));
    EXPECT_EQ(out.str(), "");
    return err.str();
  };
  const std::string alone = refusal({"--http-limit", "x"});
  // Makes sure the reference text really lists a group. Without this, two usages that both lacked
  // the groups would still compare equal.
  EXPECT_NE(alone.find("\n  upload "), std::string::npos) << alone;
  EXPECT_EQ(refusal({"--version", "--http-limit", "x"}), alone);
  // Shows the same for an unknown option, this time with the version option in second place.
  EXPECT_EQ(refusal({"--bogus", "-v"}), refusal({"--bogus"}));
  config::GetStore().Reset();
}

// The program's facade factory needs endpoint and token before it builds a client.
TEST(ServerFacade, NeedsEndpointAndToken) {
  // Each case leaves out one of the two values and supplies the other, so the message can only be
  // about the missing one.
  struct Case {
    const char* endpoint;
    const char* token;
    const char* message;
  };
  const Case cases[] = {
      {"", "secret", "provide endpoint using --endpoint flag"},
      {"http://localhost:1", "", "provide token using --token flag"},
  };
  for (const auto& c : cases) {
    config::GlobalOptions globals;
    globals.Endpoint = c.endpoint;
    globals.Token = c.token;
    auto facade = ServerFacade(concurrency::Context::Background(), globals);
    ASSERT_FALSE(facade) << c.message;
    // Only the first line is fixed: the newline shows that the message goes on, and the text after
    // it is left open.
    EXPECT_THAT(facade.error().message, ::testing::StartsWith(std::string(c.message) + "\n"));
  }
}

}  // namespace
}  // namespace vantle::app
