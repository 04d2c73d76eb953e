/*
 * Builds small command trees with NewCommand, runs them through the root's Execute and checks what
 * the frame does around a command body. A run resolves arguments and options into the process-wide
 * configuration store, refuses bad input, and then hands the body a CmdConfig with its arguments,
 * writer and facade. The fixture swaps in string streams and a counting facade factory, so a test
 * can tell whether a body ran, what was printed and how often a facade was built. Store, globals
 * and factory are shared by the whole process, so they are reset around each test.
 */
#include "command/command.hpp"

#include <cstdlib>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/service.hpp"
#include "displayers/displayers.hpp"
#include "support/scoped_env.hpp"

namespace vantle::command {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A facade that only has an identity: the frame hands it over, it never calls it.
class FakeFacade : public api::ServiceV1 {
 public:
  // Null is enough because the tests compare only the facade pointer. A body that used a service
  // would need a fake that returns one.
  std::shared_ptr<api::account::Service> Account() override { return nullptr; }
  std::shared_ptr<api::job_runs::Service> JobRuns() override { return nullptr; }
  std::shared_ptr<api::jobs::Service> Jobs() override { return nullptr; }
  std::shared_ptr<api::launches::Service> Launches() override { return nullptr; }
  std::shared_ptr<api::links::Service> Links() override { return nullptr; }
  std::shared_ptr<api::projects::Service> Projects() override { return nullptr; }
  std::shared_ptr<api::test_cases::Service> TestCases() override { return nullptr; }
  std::shared_ptr<api::upload::Service> Upload() override { return nullptr; }
};

// PopulateOpts fills this through Visit: each key is the name an option or argument has in the
// store, and each field is passed as an lvalue so the visitor can write the value found.
struct LaunchOptions {
  std::int64_t LaunchID = 0;
  std::string Name;
  template <class V>
  void Visit(V& v) {
    v("launch-id", LaunchID);
    v("name", Name);
  }
};

// A root with one global option and the process-wide store, writer and facade factory set up for
// one test and put back afterwards.
class CommandFrame : public ::testing::Test {
 protected:
  // Table tests also call this and TearDown by hand for each row, on top of the calls the test
  // framework makes, so both must bear being run twice in a row. The counters factory_calls and
  // seen_endpoint are not reset here.
  void SetUp() override {
    // The store reads bound options in place, so it is reset while the tree that owns them still
    // exists; replacing root below destroys that tree and every command reference taken from it.
    config::GetStore().Reset();
    config::Globals() = config::GlobalOptions{};
    for (auto* stream : {&out, &tree_err}) stream->str("");
    root = std::make_unique<cli::Command>("vantlectl", "root");
    root->SetOutput(&out, &tree_err);
    root->SetVersion("2.16.0");
    ASSERT_TRUE(root->AddPersistentOption(cli::Option::Text("log", "", "INFO", "Log level")));
    // The lambda keeps a pointer to this fixture, which is why TearDown has to take the factory
    // out again before the fixture dies.
    SetFacadeFactory([this](const concurrency::Context&, const config::GlobalOptions& g) {
      factory_calls++;
      seen_endpoint = g.Endpoint;
      return facade;
    });
  }
  void TearDown() override {
    config::GetStore().Reset();
    SetFacadeFactory(nullptr);
    // The env_ member restores the variable only when the fixture ends. Between table rows this
    // call clears it, or a row with a null env would still see the value of the row before.
    unsetenv("VANTLE_LAUNCH_ID");
  }

  Status Run(const cli::Args& args) { return root->Execute(args); }

  cli::CommandPtr root;
  std::ostringstream out, tree_err;
  std::shared_ptr<api::ServiceV1> facade = std::make_shared<FakeFacade>();
  int factory_calls = 0;
  std::string seen_endpoint;
  // Puts back every variable a test sets, also when an assertion ends it early.
  vantle::testing::ScopedEnv env_{"VANTLE_LAUNCH_ID", nullptr};
};

// Three sources compete for launch-id: the positional 42, the option 9 and the variable 7.
// NamedArgs puts the positional value in the store under the option's own name, and there it
// outranks the other two.
TEST_F(CommandFrame, NamedArgumentBeatsEnvironmentAndCommandLine) {
  LaunchOptions got;
  cli::Command& get = NewCommand(*root, [&got](CmdConfig& cfg) { return cfg.PopulateOpts(got); },
                                 "get <launch-id>", "Get a launch", "", {NamedArgs({"launch-id"})});
  AddInt(get, "launch-id", "", 0, "Launch id");
  setenv("VANTLE_LAUNCH_ID", "7", 1);
  config::GetStore().SetAutomaticEnv(true);

  ASSERT_TRUE(Run({"get", "42", "--launch-id", "9"})) << tree_err.str();
  EXPECT_EQ(got.LaunchID, 42);
}

// Each row adds a stronger source: the default 5, then the variable 7 over it, then the option 9
// over both. The last two rows show that a global option is accepted before as well as after the
// command name.
TEST_F(CommandFrame, OptionsReachTheBodyByPrecedence) {
  struct Case {
    cli::Args args;
    const char* env;  // VANTLE_LAUNCH_ID, or nullptr
    std::int64_t launch_id;
    std::string log;
  };
  const Case cases[] = {
      {{"show"}, nullptr, 5, "INFO"},
      {{"show"}, "7", 7, "INFO"},
      {{"show", "--launch-id", "9"}, "7", 9, "INFO"},
      {{"--log", "debug", "show", "-l", "3"}, nullptr, 3, "debug"},
      {{"show", "--log=trace"}, "", 5, "trace"},  // an empty variable counts as unset
  };
  for (const auto& c : cases) {
    // A given option stays given on its object, so each row needs a new tree to start from
    // defaults.
    SetUp();
    LaunchOptions got;
    std::string log;
    cli::Command& show = NewCommand(
        *root,
        [&](CmdConfig& cfg) -> Status {
          VANTLE_TRY(cfg.PopulateOpts(got));
          auto level = config::GetStore().GetString("log");
          // On a failed read log stays empty, which matches no row, so the comparison below
          // reports it.
          if (level) log = *level;
          return Ok();
        },
        "show", "Show a launch", "");
    AddInt(show, "launch-id", "l", 5, "Launch id");
    if (c.env) setenv("VANTLE_LAUNCH_ID", c.env, 1);
    config::GetStore().SetAutomaticEnv(true);

    ASSERT_TRUE(Run(c.args)) << ::testing::PrintToString(c.args) << tree_err.str();
    EXPECT_EQ(got.LaunchID, c.launch_id) << ::testing::PrintToString(c.args);
    EXPECT_EQ(log, c.log) << ::testing::PrintToString(c.args);
    TearDown();
  }
}

// Arguments are stored one at a time from the left, so 11 is already in the store under "from"
// when the missing "to" stops the run.
TEST_F(CommandFrame, MissingNamedArgumentStoresTheEarlierOnesAndPrintsUsage) {
  bool ran = false;
  NewCommand(*root,
             [&ran](CmdConfig&) {
               ran = true;
               return Ok();
             },
             "merge <from> <to>", "Merge", "", {NamedArgs({"from", "to"})});
  auto st = Run({"merge", "11"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, R"(error: required arg "to" not set)");
  // The frame prints "Error: " before a message that itself starts with "error: ", hence the
  // doubled word.
  EXPECT_THAT(tree_err.str(),
              StartsWith("Error: error: required arg \"to\" not set\nUsage:\n  vantlectl merge"));
  EXPECT_FALSE(ran);
  EXPECT_EQ(factory_calls, 0) << "no client before the arguments are checked";
  auto stored = config::GetStore().GetInt("from");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, 11);
}

// Usage is printed for a wrongly typed command, not for one that failed at its work. The body's
// error goes back to the caller, and neither stream gets any text.
TEST_F(CommandFrame, BodyErrorIsReturnedWithoutUsage) {
  NewCommand(
      *root, [](CmdConfig&) -> Status { return Fail("launch [3] not found"); }, "close", "Close",
      "");
  auto st = Run({"close"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "launch [3] not found");
  EXPECT_THAT(tree_err.str(), IsEmpty());
  EXPECT_THAT(out.str(), IsEmpty());
}

TEST_F(CommandFrame, ConfigCarriesArgumentsWriterAndOneFacade) {
  // Set after SetUp, which resets the globals; the factory sees this value when the run builds the
  // facade.
  config::Globals().Endpoint = "http://server";
  std::vector<std::string> args;
  bool same_facade = false;
  NewCommand(*root,
             [&](CmdConfig& cfg) {
               args = cfg.Args;
               // Vantle is called three times here, yet the factory count below must be one, so
               // the config keeps the facade it was given.
               same_facade = cfg.Vantle() == facade && cfg.Vantle() == cfg.Vantle();
               cfg.Out << "result\n";
               return Ok();
             },
             "upload <dir>", "Upload", "", {AliasOpt({"up", "u"})});
  // The alias "u" selects upload. The "--" ends option parsing and is dropped, so "-b" arrives as
  // a plain argument. Without NamedArgs the "<dir>" in the usage text sets no limit, and two
  // arguments pass.
  ASSERT_TRUE(Run({"u", "a", "--", "-b"})) << tree_err.str();
  EXPECT_THAT(args, ElementsAre("a", "-b"));
  EXPECT_TRUE(same_facade);
  EXPECT_EQ(factory_calls, 1);
  EXPECT_EQ(seen_endpoint, "http://server");
  EXPECT_EQ(out.str(), "result\n");
}

// A local command never builds the facade unless its body asks for one, so it runs without an
// endpoint or token; asking twice still gives one facade.
TEST_F(CommandFrame, LocalCommandBuildsTheFacadeOnlyWhenAsked) {
  bool ask = false;
  bool same_facade = false;
  NewCommand(*root,
             [&](CmdConfig& cfg) {
               if (ask) same_facade = cfg.Vantle() == facade && cfg.Vantle() == cfg.Vantle();
               return Ok();
             },
             "convert", "Convert", "", {LocalCommand});
  ASSERT_TRUE(Run({"convert"})) << tree_err.str();
  EXPECT_EQ(factory_calls, 0);
  // The body reads this flag by reference, so the same command behaves differently in the second
  // run without being declared again.
  ask = true;
  ASSERT_TRUE(Run({"convert"})) << tree_err.str();
  EXPECT_EQ(factory_calls, 1);
  EXPECT_TRUE(same_facade);
}

TEST_F(CommandFrame, RequiredOptionIsMarkedInHelpAndEnforced) {
  bool ran = false;
  cli::Command& start = NewCommand(
      *root,
      [&ran](CmdConfig&) {
        ran = true;
        return Ok();
      },
      "start", "Start", "");
  AddString(start, "job-uid", "", "", "Job uid", {Required});
  setenv("VANTLE_JOB_UID", "from-env", 1);  // the check looks at the command line only
  config::GetStore().SetAutomaticEnv(true);

  EXPECT_THAT(start.HelpString(), HasSubstr("--job-uid string   Job uid (required)\n"));

  auto st = Run({"start"});
  // Cleared before the first assertion that can leave the test, since env_ does not cover this
  // variable and it would leak into later tests.
  unsetenv("VANTLE_JOB_UID");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, R"(required flag(s) "job-uid" not set)");
  EXPECT_THAT(tree_err.str(), HasSubstr("Usage:\n  vantlectl start [flags]"));
  EXPECT_FALSE(ran);
}

// Declarations that fail are kept on their command, and the tree holding one is refused.
TEST_F(CommandFrame, FailedDeclarationsAreKeptForTheFrame) {
  cli::Command& start = NewCommand(
      *root, [](CmdConfig&) { return Ok(); }, "start", "Start", "");
  ASSERT_TRUE(CheckDeclarations(*root));
  // Naming an option that does not exist returns nothing to the caller here; the failure is stored
  // on the command and shows up when the check below walks down from the root.
  Required(start, "missing");
  auto missing = CheckDeclarations(*root);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "no such flag -missing");

  // Only the first failure on a command is kept; the helper still hands back an option.
  cli::Command& stop = NewCommand(
      *root, [](CmdConfig&) { return Ok(); }, "stop", "Stop", "");
  AddInt(stop, "count", "n", 1, "Count");
  // The name is taken, so this declaration fails, but the caller still gets a usable reference and
  // can go on declaring.
  cli::Option& again = AddInt(stop, "count", "", 2, "Count again", {Required});
  EXPECT_EQ(again.Name(), "count");
  // A second failure on the same command. The message checked at the end of the test is still the
  // one about "count".
  Required(stop, "nothing");
  cli::Command detached("detached");
  detached.AddCommand(NewCommand([](CmdConfig&) { return Ok(); }, "stop", "", ""));
  KeepDeclarationError(detached, Error("first"));
  KeepDeclarationError(detached, Error("second"));
  auto kept = CheckDeclarations(detached);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().message, "first");
  // The check covers the command it is given, so the failure kept on start does not hide the one
  // on stop.
  auto stop_error = CheckDeclarations(stop);
  ASSERT_FALSE(stop_error);
  EXPECT_EQ(stop_error.error().message, "\"vantlectl stop\" redeclares the option \"count\"");
}

// The first run lacks its argument and must leave the output empty, so the banner cannot come
// before the check. The second run prints the root's version with a "v" in front, then the body's
// line.
TEST_F(CommandFrame, VersionBannerComesAfterTheArgumentCheckAndBeforeTheBody) {
  NewCommand(*root,
             [](CmdConfig& cfg) {
               cfg.Out << "body\n";
               return Ok();
             },
             "upload <dir>", "Upload", "", {NamedArgs({"dir"}), PrintVersionBanner});
  ASSERT_FALSE(Run({"upload"}));
  EXPECT_THAT(out.str(), IsEmpty());

  ASSERT_TRUE(Run({"upload", "results"}));
  EXPECT_EQ(out.str(), "Vantle Quarnel Client v2.16.0\nbody\n");
}

// Column widths count characters, not bytes: "ün" takes three bytes but is padded with six spaces
// to the eight places of "Name" and its gap. A format list may hold spaces and sets the column
// order. Column names and output types are case-sensitive, so "id" and "JSON" are refused.
TEST_F(CommandFrame, DisplayUsesFormatNoHeaderAndTheGlobalOutput) {
  struct Case {
    cli::Args args;
    std::string output;
    std::string expected;
    std::string error;
  };
  const Case cases[] = {
      {{"list"}, "table", "ID    Name    Public\n1     ün      true\n", ""},
      {{"list", "--format", " Public , ID", "--no-header"}, "table", "true    1\n", ""},
      {{"list", "--format", "id"}, "table", "", R"(unknown column "id")"},
      {{"list"},
       "json",
       "[\n  {\n    \"id\": 1,\n    \"name\": \"ün\",\n    \"isPublic\": true\n  }\n]",
       ""},
      {{"list"}, "JSON", "", "unknown output type"},
  };
  for (const auto& c : cases) {
    SetUp();
    displayers::VantleProject projects;
    projects.Projects.push_back({1, "ün", true});
    // DisplayerType gets an empty project because it needs only the column names, which also
    // appear in the help of --format.
    cli::Command& list =
        NewCommand(*root, [&projects](CmdConfig& cfg) { return cfg.Display(projects); }, "list",
                   "List", "", {DisplayerType(displayers::VantleProject{})});
    config::Globals().Output = c.output;
    auto st = Run(c.args);
    EXPECT_EQ(out.str(), c.expected) << ::testing::PrintToString(c.args);
    if (c.error.empty()) {
      // The streamed message is evaluated only if the expectation fails, so error() is not called
      // on a successful status.
      EXPECT_TRUE(st) << st.error().message;
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message, c.error);
    }
    EXPECT_EQ(list.FindOption("format")->Help(),
              "Columns for output in a comma-separated list. Possible values: `ID`, `Name`, "
              "`Public`");
    EXPECT_EQ(list.FindOption("no-header")->Help(), "Return raw data with no headers");
    TearDown();
  }
}

TEST_F(CommandFrame, UnknownOutputTypeStopsAListingCommandBeforeTheServerIsAsked) {
  int listed = 0, uploaded = 0;
  NewCommand(*root,
             [&listed](CmdConfig&) {
               listed++;
               return Ok();
             },
             "list", "List", "", {DisplayerType(displayers::VantleLaunch{})});
  NewCommand(
      *root,
      [&uploaded](CmdConfig&) {
        uploaded++;
        return Ok();
      },
      "upload", "Upload", "");
  // Set after both commands are declared, which shows that the output type is checked at each run
  // and not at declaration.
  config::Globals().Output = "yaml";

  auto st = Run({"list"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "unknown output type");
  EXPECT_EQ(listed, 0);
  EXPECT_EQ(factory_calls, 0);

  ASSERT_TRUE(Run({"upload"})) << "a command that prints no list ignores the output form";
  EXPECT_EQ(uploaded, 1);
}

// Listing tells the frame when a command prints a list. Never turns the check off, and
// UnlessOutputFile turns it off only for a run that gives --output-file.
TEST_F(CommandFrame, OnlyARunThatPrintsAListRefusesAnUnknownOutputType) {
  int runs = 0;
  auto body = [&runs](CmdConfig&) {
    runs++;
    return Ok();
  };
  NewCommand(*root, body, "stop", "Stop", "",
             {DisplayerType(displayers::VantleJob{}, Listing::Never)});
  cli::Command& plan =
      NewCommand(*root, body, "plan", "Plan", "",
                 {DisplayerType(displayers::VantleTestCaseInfo{}, Listing::UnlessOutputFile)});
  AddString(plan, "output-file", "", "", "Output file path");
  struct Case {
    cli::Args args;
    bool refused;
  };
  // The rows share one tree, and the one that gives --output-file comes last, so a value left on
  // that option cannot affect another row.
  const Case cases[] = {
      {{"stop"}, false},
      {{"plan"}, true},
      {{"plan", "--output-file", "plan.json"}, false},
  };
  for (const auto& c : cases) {
    config::Globals().Output = "yaml";
    runs = 0;
    auto st = Run(c.args);
    EXPECT_EQ(!st, c.refused) << ::testing::PrintToString(c.args);
    if (c.refused) {
      EXPECT_EQ(st.error().message, "unknown output type");
      EXPECT_EQ(runs, 0);
    } else {
      EXPECT_EQ(runs, 1) << ::testing::PrintToString(c.args);
    }
  }
}

// The frame links no HTTP client: a run it was given no facade factory for cannot reach a server.
TEST_F(CommandFrame, RunWithoutAnInstalledFactoryFails) {
  SetFacadeFactory(nullptr);
  bool ran = false;
  NewCommand(
      *root,
      [&ran](CmdConfig&) {
        ran = true;
        return Ok();
      },
      "run", "", "");
  auto st = Run({"run"});
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message, ::testing::HasSubstr("no server facade"));
  // An ordinary command gets its facade before the body starts, so the failure comes first and the
  // body is not entered.
  EXPECT_FALSE(ran);
}

// A local command that asks for the facade in vain gets none, and the run fails with the reason
// whatever the body returns.
TEST_F(CommandFrame, LocalCommandFailsWhenTheFacadeItAskedForCannotBeBuilt) {
  int attempts = 0;
  SetFacadeFactory(
      [&attempts](const concurrency::Context&,
                  const config::GlobalOptions&) -> Result<std::shared_ptr<api::ServiceV1>> {
        ++attempts;
        return Fail("no endpoint");
      });
  // Starts as true so that the false expected below also proves the body ran.
  bool got_facade = true;
  std::string reason_told;
  NewCommand(*root,
             [&](CmdConfig& cfg) {
               got_facade = cfg.Vantle() != nullptr;
               // Vantle reports failure only as null, while Facade carries the error that explains
               // it.
               auto facade = cfg.Facade();
               if (!facade) reason_told = facade.error().message;
               return Ok();
             },
             "convert", "Convert", "", {LocalCommand});
  auto st = Run({"convert"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "no endpoint");
  EXPECT_FALSE(got_facade);
  EXPECT_EQ(reason_told, "no endpoint") << "the body learns why it got no facade";
  // The body asked twice, through Vantle and through Facade, so a failed build is remembered just
  // like a successful one.
  EXPECT_EQ(attempts, 1) << "built once, at the first ask";
}

}  // namespace
}  // namespace vantle::command
