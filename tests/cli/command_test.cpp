/*
 * Drives a command tree from raw words to its visible effects: which command is selected, what its
 * options hold, which steps run, and what is printed on which stream. Tests build a Tree, adjust
 * it where needed, pass words to Execute on the root and then inspect the options, the two
 * captured streams and the trace. An empty trace shows that not even the initialiser ran, which
 * separates errors found while parsing from those found later. Option values and the trace stay in
 * the Tree after a run, so table-driven tests build a new one for each case.
 */
#include "cli/command.hpp"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantle::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// A small tree: root (persistent --log, --output/-o, --insecure/-i, --timeout), group "launch"
// (alias "l") with "list" (alias "ls"; local --size/-s, --tag list, --name) and "close"; a leaf
// "run" with a body; every body and hook records that it ran.
struct Tree {
  // Owns the whole tree: AddCommand takes each child as a unique_ptr and returns a reference to
  // it, so the raw pointers below are valid only while root lives.
  CommandPtr root = std::make_unique<Command>("app", "app does things");
  Command* launch = nullptr;
  Command* list = nullptr;
  Command* run = nullptr;
  std::vector<std::string> trace;  // steps in the order they ran
  // Positional arguments seen by the last recorded body; still empty when no body ran.
  Args body_args;
  std::ostringstream out, err;

  // The initialiser and the bodies capture this, and root is handed pointers to out and err, so a
  // Tree must stay at the address where it was built.
  Tree() {
    root->SetOutput(&out, &err);
    root->SetVersion("1.2.3");
    // Persistent options are accepted by the commands below root as well, which is why tests can
    // read "output" through list, run or wrap.
    EXPECT_TRUE(root->AddPersistentOption(Option::Text("log", "", "INFO", "Log level")));
    EXPECT_TRUE(root->AddPersistentOption(Option::Text("output", "o", "table", "Output format")));
    EXPECT_TRUE(root->AddPersistentOption(Option::Bool("insecure", "i", false, "Skip checks")));
    EXPECT_TRUE(root->AddPersistentOption(
        Option::Dur("timeout", "", std::chrono::seconds(600), "Request timeout")));
    root->OnInitialize([this] {
      trace.push_back("init");
      return Ok();
    });

    launch = &root->AddCommand(std::make_unique<Command>("launch", "Manage launches"));
    launch->AddAlias("l");
    list = &launch->AddCommand(std::make_unique<Command>("list", "List launches"));
    list->AddAlias("ls");
    // These three are local to list. Launch does not know them, so "launch -s 1 list" is an error
    // although "launch list -s 1" is fine.
    EXPECT_TRUE(list->AddOption(Option::Int("size", "s", 10, "Page size")));
    EXPECT_TRUE(list->AddOption(Option::TextList("tag", "", {}, "Tags")));
    EXPECT_TRUE(list->AddOption(Option::Text("name", "", "", "Name")));
    list->SetBody(Record("list"));
    // Only the first word is the command's name; help and completion show it as "close", without
    // "<id>".
    launch->AddCommand(std::make_unique<Command>("close <id>", "Close a launch"))
        .SetBody(Record("close"));
    run = &root->AddCommand(std::make_unique<Command>("run", "Run something"));
    run->SetBody(Record("run"));
  }

  // Returns a body that logs its name and keeps its arguments. The name is captured by value
  // because the parameter is gone by the time the body runs.
  Action Record(std::string name) {
    return [this, name](Command&, const Args& args) -> Status {
      trace.push_back(name);
      body_args = args;
      return Ok();
    };
  }

  Status Exec(const Args& args) { return root->Execute(args); }
  // Looks the option up from cmd's point of view, including persistent ones declared on its
  // parents. The name must exist, since the result is dereferenced at once.
  Option& Opt(Command& cmd, std::string_view name) { return *cmd.FindOption(name); }
};

TEST(CommandParse, OptionFormsSetTheirValues) {
  struct Case {
    Args args;
    std::int64_t size;
    std::vector<std::string> tags;
    std::string output;
    bool insecure;
    std::chrono::nanoseconds timeout;
  };
  using std::chrono::seconds;
  // In "-io json" the letter i is a switch and takes no value, so o follows it and consumes the
  // next word. "-s=8" drops the equals sign, and "--size -3" takes the next word even though it
  // starts with a dash. Lists split at commas and grow with each use, so "a,b" and then "c" give
  // three tags. 1h30m is 3600 + 1800 = 5400 seconds.
  const Case cases[] = {
      {{"launch", "list"}, 10, {}, "table", false, seconds(600)},
      {{"launch", "list", "--size", "5"}, 5, {}, "table", false, seconds(600)},
      {{"launch", "list", "--size=5"}, 5, {}, "table", false, seconds(600)},
      {{"launch", "list", "-s", "7"}, 7, {}, "table", false, seconds(600)},
      {{"launch", "list", "-s7"}, 7, {}, "table", false, seconds(600)},
      {{"launch", "list", "-s=8"}, 8, {}, "table", false, seconds(600)},
      {{"launch", "list", "--size", "-3"}, -3, {}, "table", false, seconds(600)},
      {{"launch", "list", "-ojson"}, 10, {}, "json", false, seconds(600)},
      {{"launch", "list", "-io", "json"}, 10, {}, "json", true, seconds(600)},
      {{"launch", "list", "--insecure=false"}, 10, {}, "table", false, seconds(600)},
      {{"launch", "list", "-i"}, 10, {}, "table", true, seconds(600)},
      {{"launch", "list", "--tag", "a,b", "--tag=c"},
       10,
       {"a", "b", "c"},
       "table",
       false,
       seconds(600)},
      {{"launch", "list", "--timeout", "1h30m"}, 10, {}, "table", false, seconds(5400)},
      {{"launch", "list", "--timeout=300ms"},
       10,
       {},
       "table",
       false,
       std::chrono::milliseconds(300)},
  };
  for (const auto& c : cases) {
    Tree t;
    ASSERT_TRUE(t.Exec(c.args)) << ::testing::PrintToString(c.args) << t.err.str();
    EXPECT_EQ(t.Opt(*t.list, "size").IntValue(), c.size) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.Opt(*t.list, "tag").ListValue(), c.tags) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.Opt(*t.list, "output").TextValue(), c.output) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.Opt(*t.list, "insecure").BoolValue(), c.insecure)
        << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.Opt(*t.list, "timeout").DurationValue(), c.timeout)
        << ::testing::PrintToString(c.args);
    // The initialiser runs once and before the body; no hooks are set in this tree.
    EXPECT_THAT(t.trace, ElementsAre("init", "list"));
  }
}

TEST(CommandParse, GlobalOptionWorksBeforeBetweenAndAfterCommandNames) {
  // "debug" has to be consumed as the value of --log wherever it stands; otherwise it would be
  // taken for a command name or end up beside "x" in the body's arguments. The last row takes the
  // aliases, and the trace still says "list" because an alias leads to the same command.
  const std::vector<Args> placements = {
      {"--log", "debug", "launch", "list", "x"}, {"launch", "--log", "debug", "list", "x"},
      {"launch", "list", "--log", "debug", "x"}, {"launch", "list", "x", "--log", "debug"},
      {"--log=debug", "l", "ls", "x"},
  };
  for (const auto& args : placements) {
    Tree t;
    ASSERT_TRUE(t.Exec(args)) << ::testing::PrintToString(args) << t.err.str();
    EXPECT_EQ(t.Opt(*t.root, "log").TextValue(), "debug") << ::testing::PrintToString(args);
    // Changed tells a value given on the command line from a default, which the text alone cannot
    // show when the two are equal.
    EXPECT_TRUE(t.Opt(*t.root, "log").Changed());
    EXPECT_THAT(t.trace, ElementsAre("init", "list")) << ::testing::PrintToString(args);
    EXPECT_THAT(t.body_args, ElementsAre("x")) << ::testing::PrintToString(args);
  }
}

TEST(CommandParse, EverythingAfterDoubleDashIsPositional) {
  Tree t;
  ASSERT_TRUE(t.Exec({"run", "--log", "warn", "--", "cmd", "--flag", "-x", "--", "list"}));
  // The first "--" is dropped as a separator; the second is an ordinary word by then and is passed
  // on, as is "list".
  EXPECT_THAT(t.body_args, ElementsAre("cmd", "--flag", "-x", "--", "list"));
  EXPECT_EQ(t.Opt(*t.run, "log").TextValue(), "warn");

  // A "--" before any command name ends the walk down the tree too.
  Tree u;
  // "run" is not looked up as a command here, so root stays selected, and having no body it prints
  // its help.
  ASSERT_TRUE(u.Exec({"--", "run"}));
  EXPECT_THAT(u.trace, IsEmpty());
  EXPECT_THAT(u.out.str(), HasSubstr("Usage:"));
}

// A command wrapper ("wrap", like `watch`) reads its own and the global options up to the first
// word that is no option; from there on every word belongs to the wrapped command.
TEST(CommandParse, AWrapperStopsReadingOptionsAtTheWrappedCommand) {
  struct Case {
    Args args;
    Args body_args;
    std::vector<std::string> results;
    std::string output;
  };
  // In the second row "sh" ends option reading, so "-o json" goes to the wrapped command and
  // output stays "table". In the third, options before and after "wrap" are still read up to
  // "make", and "--help" then belongs to make instead of printing help. A "--" in front of the
  // wrapped command is dropped, which lets that command start with a dash, as "-x" does.
  const Case cases[] = {
      {{"wrap", "--results", "x", "sh", "-c", "exit 4"}, {"sh", "-c", "exit 4"}, {"x"}, "table"},
      {{"wrap", "sh", "-o", "json", "--results", "y"},
       {"sh", "-o", "json", "--results", "y"},
       {},
       "table"},
      {{"-o", "json", "wrap", "-r", "x", "--log=warn", "make", "--help"},
       {"make", "--help"},
       {"x"},
       "json"},
      {{"wrap", "-ojson", "--", "-x", "--results", "z"}, {"-x", "--results", "z"}, {}, "json"},
      {{"wrap", "--", "sh", "-o", "json"}, {"sh", "-o", "json"}, {}, "table"},
  };
  for (const auto& c : cases) {
    Tree t;
    // Root owns the new command, and the reference is good for the life of t. It has to be
    // attached before Exec so that the walk finds it.
    Command& wrap = t.root->AddCommand(std::make_unique<Command>("wrap", "Run a command"));
    ASSERT_TRUE(wrap.AddOption(Option::TextList("results", "r", {}, "Results")));
    // Without this the wrapper would go on reading options after "sh", as "run" does after "cmd"
    // at the end of this test.
    wrap.SetOptionsEndAtFirstArg(true);
    wrap.SetBody(t.Record("wrap"));
    ASSERT_TRUE(t.Exec(c.args)) << ::testing::PrintToString(c.args) << t.err.str();
    EXPECT_THAT(t.trace, ElementsAre("init", "wrap")) << ::testing::PrintToString(c.args);
    EXPECT_THAT(t.body_args, ElementsAreArray(c.body_args)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.Opt(wrap, "results").ListValue(), c.results) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.Opt(wrap, "output").TextValue(), c.output) << ::testing::PrintToString(c.args);
    // Completion keeps to the same border: after "sh" a dash gets no suggestions, while before any
    // such word "--r" still completes to the wrapper's own option.
    EXPECT_THAT(CompletionCandidates(*t.root, {"wrap", "sh", "-"}), IsEmpty());
    EXPECT_THAT(CompletionCandidates(*t.root, {"wrap", "--r"}), ElementsAre("--results"));
  }

  // Other commands still take options after their positional arguments.
  Tree t;
  ASSERT_TRUE(t.Exec({"run", "cmd", "-o", "json"}));
  EXPECT_THAT(t.body_args, ElementsAre("cmd"));
  EXPECT_EQ(t.Opt(*t.run, "output").TextValue(), "json");
}

TEST(CommandParse, OptionErrorsOfTheSelectedCommandPrintErrorAndUsage) {
  struct Case {
    Args args;
    std::string message;
  };
  // A shorthand error quotes both the letter and the whole word it came from. For a bad value the
  // label follows the form typed: "--size ten" is reported for "--size", but "-s 1x" for "-s,
  // --size". A bare "30" fails because a duration needs a unit. "--version" is known to root but
  // not to list.
  const Case cases[] = {
      {{"launch", "list", "--nope"}, "unknown flag: --nope"},
      {{"launch", "list", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"launch", "list", "--size"}, "flag needs an argument: --size"},
      {{"launch", "list", "-s"}, "flag needs an argument: 's' in -s"},
      {{"launch", "list", "--size", "ten"},
       R"(invalid argument "ten" for "--size" flag: "ten" is not an integer)"},
      {{"launch", "list", "-s", "1x"},
       R"(invalid argument "1x" for "-s, --size" flag: "1x" is not an integer)"},
      {{"launch", "list", "--timeout", "30"},
       R"(invalid argument "30" for "--timeout" flag: time: missing unit in duration "30")"},
      {{"launch", "list", "--insecure=maybe"},
       R"(invalid argument "maybe" for "--insecure" flag: "maybe" is not a flag value (true or false))"},
      {{"launch", "list", "--version"}, "unknown flag: --version"},
  };
  for (const auto& c : cases) {
    Tree t;
    auto st = t.Exec(c.args);
    ASSERT_FALSE(st) << ::testing::PrintToString(c.args);
    EXPECT_EQ(st.error().message, c.message);
    // The usage shown is that of the selected command, not of root, and it goes to the error
    // stream together with the message.
    EXPECT_THAT(t.err.str(), StartsWith("Error: " + c.message + "\nUsage:\n  app launch list"));
    EXPECT_THAT(t.out.str(), IsEmpty());
    // Options are parsed before the initialisers, so even "init" must be absent.
    EXPECT_THAT(t.trace, IsEmpty()) << "nothing runs after an option error";
  }
}

// The error belongs to a parent when a subcommand's name still follows the faulty option. In
// "launch --bogus 1 list" the search steps over "1", which might be the unknown option's value,
// and finds "list"; in the last row it also passes the stray "x" and finds the alias "ls". The
// user then gets a one-line hint instead of a usage text for a command they did not mean to end
// at.
TEST(CommandParse, OptionErrorOfAParentPointsToTheRootHelp) {
  // Also when the option's value, or a word taken for it, stands between the parent and the
  // subcommand's name.
  for (const Args& args :
       {Args{"--timeout", "30", "launch", "list"}, Args{"launch", "--timeout", "30", "list"},
        Args{"launch", "-s", "1", "list"}, Args{"launch", "--bogus", "1", "list"},
        Args{"-x", "1", "launch", "list"}, Args{"l", "--size=1", "x", "ls", "--name", "n"}}) {
    Tree t;
    auto st = t.Exec(args);
    ASSERT_FALSE(st) << ::testing::PrintToString(args);
    // The printed text is compared with the returned message, so the two cannot drift apart.
    EXPECT_THAT(t.err.str(),
                StartsWith("Error: " + st.error().message + "\nRun 'app --help' for usage.\n"));
    EXPECT_THAT(t.err.str(), Not(HasSubstr("Usage:")));
    EXPECT_THAT(t.trace, IsEmpty());
  }
}

// With no subcommand named later, the group itself is the selected command and its usage is the
// useful one. "nothing" names no command, and "list" after "--" is an argument, so neither counts
// as a subcommand.
TEST(CommandParse, OptionErrorOfAGroupWithNoSubcommandAfterItPrintsTheGroupsUsage) {
  for (const Args& args : {Args{"launch", "--bogus"}, Args{"launch", "-s", "1", "nothing"},
                           Args{"launch", "--bogus", "--", "list"}}) {
    Tree t;
    auto st = t.Exec(args);
    ASSERT_FALSE(st) << ::testing::PrintToString(args);
    EXPECT_THAT(t.err.str(),
                StartsWith("Error: " + st.error().message + "\nUsage:\n  app launch [command]"));
    EXPECT_THAT(t.trace, IsEmpty());
  }
}

TEST(CommandParse, HelpVersionAndGroupsPrintWithoutRunningAnything) {
  struct Case {
    Args args;
    std::string expected_start;
  };
  // A help flag applies to the deepest command named, even when it comes first: "-h launch list"
  // shows the help of list. A group without a body answers with its help and ignores words that
  // name no subcommand. An unknown help topic is reported on standard output and still counts as
  // success.
  const Case cases[] = {
      {{}, "app does things\n\nUsage:\n  app [command]\n"},
      {{"nothing", "here"}, "app does things\n\nUsage:\n  app [command]\n"},
      {{"launch"}, "Manage launches\n\nUsage:\n  app launch [command]\n"},
      {{"launch", "stray", "words"}, "Manage launches\n\nUsage:\n  app launch [command]\n"},
      {{"launch", "list", "--help"}, "List launches\n\nUsage:\n  app launch list [flags]\n"},
      {{"-h", "launch", "list"}, "List launches\n\nUsage:\n  app launch list [flags]\n"},
      {{"run", "-h", "arg"}, "Run something\n\nUsage:\n  app run [flags]\n"},
      {{"--version"}, "app version 1.2.3\n"},
      {{"-v"}, "app version 1.2.3\n"},
      {{"help", "launch", "list"}, "List launches\n\nUsage:\n  app launch list [flags]\n"},
      {{"help", "launch", "nope"}, "Unknown help topic [launch nope]\nUsage:\n  app [command]"},
  };
  for (const auto& c : cases) {
    Tree t;
    ASSERT_TRUE(t.Exec(c.args)) << ::testing::PrintToString(c.args) << t.err.str();
    EXPECT_THAT(t.out.str(), StartsWith(c.expected_start)) << ::testing::PrintToString(c.args);
    EXPECT_THAT(t.err.str(), IsEmpty());
    EXPECT_THAT(t.trace, IsEmpty()) << "no initialiser or body for " << c.args.size() << " words";
  }
}

TEST(CommandSuggest, AWordNamingNoCommandPointsToTheClosestOne) {
  struct Case {
    Args args;
    std::string expected_out_start;  // the help still printed on standard output
    std::string expected_err;        // the one line on standard error, or nothing
  };
  const std::string root_help = "app does things\n\nUsage:\n  app [command]\n";
  const std::string launch_help = "Manage launches\n\nUsage:\n  app launch [command]\n";
  // The hint looks at the first word that fails to name a command; in "lanuch list" the second
  // word plays no part. Matching a command is case-sensitive, so "LAUNCH" does not run launch, but
  // closeness ignores case and proposes it. "rn" lacks one letter of "run", and "lsit" is "list"
  // with two neighbouring letters swapped.
  const Case cases[] = {
      {{"lanuch", "list"}, root_help, "unknown command \"lanuch\"; did you mean \"launch\"?\n"},
      {{"LAUNCH"}, root_help, "unknown command \"LAUNCH\"; did you mean \"launch\"?\n"},
      {{"rn"}, root_help, "unknown command \"rn\"; did you mean \"run\"?\n"},
      {{"--log", "debug", "lanuch"},
       root_help,
       "unknown command \"lanuch\"; did you mean \"launch\"?\n"},
      {{"lanuch", "--help"}, root_help, "unknown command \"lanuch\"; did you mean \"launch\"?\n"},
      {{"launch", "lst"}, launch_help, "unknown command \"lst\"; did you mean \"list\"?\n"},
      {{"l", "lsit", "--log", "debug"},
       launch_help,
       "unknown command \"lsit\"; did you mean \"list\"?\n"},
      // Close to the alias "ls": the command's name is proposed.
      {{"launch", "lss"}, launch_help, "unknown command \"lss\"; did you mean \"list\"?\n"},
      // The start of a name is close.
      {{"launch", "cl"}, launch_help, "unknown command \"cl\"; did you mean \"close\"?\n"},
      {{"help", "launch", "lsit"},
       "Unknown help topic [launch lsit]\n",
       "unknown command \"lsit\"; did you mean \"list\"?\n"},
      // Nothing close: the help alone, as before.
      {{"xyz"}, root_help, ""},
      {{"ab"}, root_help, ""},
      {{"xl"}, root_help, ""},  // one edit from the alias "l", but no letter of it is left
      {{"help", "xyz"}, "Unknown help topic [xyz]\n", ""},
      // The hidden command is never proposed.
      {{"__complet"}, root_help, ""},
      // After "--" the words are arguments, not command names.
      {{"--", "lanuch"}, root_help, ""},
  };
  for (const auto& c : cases) {
    Tree t;
    // A mistyped name does not make Execute fail: help goes to standard output and the hint alone
    // to standard error, so the two can be checked separately.
    ASSERT_TRUE(t.Exec(c.args)) << ::testing::PrintToString(c.args);
    EXPECT_THAT(t.out.str(), StartsWith(c.expected_out_start)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.err.str(), c.expected_err) << ::testing::PrintToString(c.args);
    EXPECT_THAT(t.trace, IsEmpty()) << ::testing::PrintToString(c.args);
  }
}

TEST(CommandSuggest, ArgumentsOfARunnableCommandAreNotMistakenForCommands) {
  Tree t;
  // "run" has a body, so the word after it is data for that body, however much it resembles a
  // command name.
  ASSERT_TRUE(t.Exec({"run", "lanuch"}));
  EXPECT_THAT(t.trace, ElementsAre("init", "run"));
  EXPECT_THAT(t.body_args, ElementsAre("lanuch"));
  EXPECT_THAT(t.err.str(), IsEmpty());
}

TEST(CommandRun, StepsRunInOrderWithTheNearestPersistentHook) {
  Tree t;
  // Root and launch both get a persistent hook, to show that just the nearest one runs: for list
  // it is launch's, and root's is skipped rather than run before it.
  t.root->SetPersistentPreRun([&t](Command&, const Args&) -> Status {
    t.trace.push_back("root-hook");
    return Ok();
  });
  t.launch->SetPersistentPreRun([&t](Command&, const Args&) -> Status {
    t.trace.push_back("launch-hook");
    return Ok();
  });
  // Set before the other hooks are reached in the run: the trace below shows the argument check
  // right after the initialiser, ahead of the persistent hook and the pre-run step.
  t.list->SetArgsCheck([&t](Command&, const Args&) -> Status {
    t.trace.push_back("args");
    return Ok();
  });
  t.list->SetPreRun([&t](Command&, const Args&) -> Status {
    t.trace.push_back("pre-run");
    return Ok();
  });
  ASSERT_TRUE(t.Exec({"launch", "list"}));
  EXPECT_THAT(t.trace, ElementsAre("init", "args", "launch-hook", "pre-run", "list"));

  // The same tree is executed again, so the old steps have to go first. "init" returns in the new
  // trace because initialisers run on each Execute, and run, having no hook of its own, falls back
  // to root's.
  t.trace.clear();
  ASSERT_TRUE(t.Exec({"run"}));
  EXPECT_THAT(t.trace, ElementsAre("init", "root-hook", "run"));
}

TEST(CommandRun, ArgumentCheckErrorPrintsUsageButBodyErrorDoesNot) {
  Tree t;
  // The check runs after the initialiser, hence the single "init" in the trace, and its failure
  // stops the body.
  t.list->SetArgsCheck([](Command&, const Args& args) -> Status {
    if (args.empty()) return Fail("need an argument");
    return Ok();
  });
  auto st = t.Exec({"launch", "list"});
  ASSERT_FALSE(st);
  EXPECT_THAT(t.err.str(), StartsWith("Error: need an argument\nUsage:\n"));
  EXPECT_THAT(t.trace, ElementsAre("init"));

  Tree u;
  // Replaces the recording body from Tree. An error from a body is no misuse of the command line,
  // so Execute prints nothing and the caller learns of it only through the returned status.
  u.run->SetBody([](Command&, const Args&) -> Status { return Fail("server said no"); });
  st = u.Exec({"run"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "server said no");
  EXPECT_THAT(u.err.str(), IsEmpty());
  EXPECT_THAT(u.out.str(), IsEmpty());
}

TEST(CommandRun, RequiredOptionsMustBeOnTheCommandLine) {
  Tree t;
  // Marked as size, then name, yet the message lists "name" first: missing options are reported in
  // sorted order. Marking an option that does not exist is refused.
  ASSERT_TRUE(t.list->MarkRequired("size"));
  ASSERT_TRUE(t.list->MarkRequired("name"));
  EXPECT_FALSE(t.list->MarkRequired("absent"));
  auto st = t.Exec({"launch", "list"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, R"(required flag(s) "name", "size" not set)");
  EXPECT_THAT(t.err.str(),
              StartsWith("Error: required flag(s) \"name\", \"size\" not set\nUsage:"));
  EXPECT_THAT(t.trace, ElementsAre("init")) << "the body must not run";

  Tree u;
  ASSERT_TRUE(u.list->MarkRequired("size"));
  // The check asks whether the option was given, not whether its value differs, so "-s 10" passes
  // although 10 is the default.
  ASSERT_TRUE(u.Exec({"launch", "list", "-s", "10"})) << "given with its default value";
  EXPECT_THAT(u.trace, ElementsAre("init", "list"));
}

TEST(CommandHelp, LayoutListsSortedCommandsAliasesAndBothOptionSets) {
  Tree t;
  ASSERT_TRUE(t.Exec({"launch", "--help"}));
  // Pins the layout to the character. Entries are sorted by long name, and options without a
  // shorthand are indented so that the long names line up. Text defaults are quoted, 600 seconds
  // reads as 10m0s, and a switch that is off shows no default. Each block of options sets its own
  // column width.
  EXPECT_EQ(t.out.str(),
            "Manage launches\n"
            "\n"
            "Usage:\n"
            "  app launch [command]\n"
            "\n"
            "Aliases:\n"
            "  launch, l\n"
            "\n"
            "Available Commands:\n"
            "  close       Close a launch\n"
            "  list        List launches\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for launch\n"
            "\n"
            "Global Flags:\n"
            "  -i, --insecure           Skip checks\n"
            "      --log string         Log level (default \"INFO\")\n"
            "  -o, --output string      Output format (default \"table\")\n"
            "      --timeout duration   Request timeout (default 10m0s)\n"
            "\n"
            "Use \"app launch [command] --help\" for more information about a command.\n");
}

TEST(CommandHelp, RootListsBuiltinCommandsButNotTheHiddenOne) {
  Tree t;
  // Execute adds completion, help and the hidden command to the tree, so they appear although Tree
  // never declares them.
  ASSERT_TRUE(t.Exec({}));
  const std::string help = t.out.str();
  EXPECT_THAT(help, HasSubstr("\n  completion  Generate the autocompletion script"));
  EXPECT_THAT(help, HasSubstr("\n  help        Help about any command\n"));
  EXPECT_THAT(help, Not(HasSubstr("__complete")));
  // Sorted by name, whatever the order of attachment.
  EXPECT_LT(help.find("  completion"), help.find("  help"));
  // The two leading spaces aim the search at the command column, since find returns the first
  // match anywhere in the text.
  EXPECT_LT(help.find("  help"), help.find("  launch"));
  EXPECT_LT(help.find("  launch"), help.find("  run"));
  EXPECT_THAT(help, HasSubstr("  -v, --version            version for app\n"));
}

TEST(CommandDeclare, DuplicateNamesAndLongShorthandsAreRefused) {
  Command cmd("x");
  // Takes both the name "count" and the letter "c"; the next two declarations each collide with
  // one of them. The letter clashes even though one option is local and the other persistent.
  ASSERT_TRUE(cmd.AddOption(Option::Int("count", "c", 0, "")));
  EXPECT_FALSE(cmd.AddOption(Option::Int("count", "", 0, "")));
  EXPECT_FALSE(cmd.AddPersistentOption(Option::Bool("other", "c", false, "")));
  // A shorthand is a single letter, because "-ab" on the command line already means a and b
  // together.
  EXPECT_FALSE(cmd.AddOption(Option::Bool("wide", "ab", false, "")));
  EXPECT_FALSE(cmd.AddOption(Option::Bool("help", "", false, ""))) << "help is built in";
}

TEST(Completion, CandidatesFollowTheTypedWords) {
  struct Case {
    Args words;
    std::vector<std::string> expected;
  };
  // The last word is the one being typed; those before it are walked like a command line, with
  // "debug" skipped as the value of --log. Names and aliases are offered together in sorted order,
  // and long options precede short ones because "-" sorts before letters. Where a value is due, as
  // after "--size", nothing is offered. An unknown word leaves the walk at root, and no words at
  // all count as one empty word.
  const Case cases[] = {
      {{""}, {"completion", "help", "l", "launch", "run"}},
      {{"l"}, {"l", "launch"}},
      {{"launch", ""}, {"close", "list", "ls"}},
      {{"--log", "debug", "launch", "c"}, {"close"}},
      {{"l", "ls", "--s"}, {"--size"}},
      {{"launch", "list", "-"},
       {"--help", "--insecure", "--log", "--name", "--output", "--size", "--tag", "--timeout", "-h",
        "-i", "-o", "-s"}},
      {{"launch", "list", "--size", ""}, {}},  // a value is expected, not a name
      {{"run", "--", ""}, {}},
      {{"completion", ""}, {"bash", "fish", "powershell", "zsh"}},
      {{"help", "launch", "l"}, {"list", "ls"}},
      {{"nothing", "--ti"}, {"--timeout"}},
      {{}, {"completion", "help", "l", "launch", "run"}},
  };
  for (const auto& c : cases) {
    Tree t;
    // Run only for its side effect: without it the tree would have no completion or help command
    // to offer. "--version" is just a word to complete here and does not print the version.
    ASSERT_TRUE(t.Exec({"__complete", "--version"})) << "builds the built-in commands";
    EXPECT_THAT(CompletionCandidates(*t.root, c.words), ElementsAreArray(c.expected))
        << ::testing::PrintToString(c.words);
  }
}

TEST(Completion, HiddenCommandPrintsCandidatesOfRawWords) {
  Tree t;
  // The words after the hidden command are not parsed as options; otherwise the unfinished "--na"
  // would be an unknown flag error.
  ASSERT_TRUE(t.Exec({"__complete", "launch", "list", "--na"}));
  EXPECT_EQ(t.out.str(), "--name\n");
  EXPECT_THAT(t.trace, IsEmpty()) << "completion runs no initialiser";
}

TEST(Completion, ScriptsForEveryShellCallTheHiddenCommand) {
  struct Case {
    const char* shell;
    const char* registration;
  };
  // Each shell registers completion in its own way, and the function names are built from the
  // program name: "app" gives __app_complete in bash and fish, and _app in zsh.
  const Case cases[] = {
      {"bash", "complete -o default -F __app_complete app\n"},
      {"zsh", "compdef _app app\n"},
      {"fish", "complete -c app -f -a '(__app_complete)'\n"},
      {"powershell", "Register-ArgumentCompleter -Native -CommandName 'app'"},
  };
  for (const auto& c : cases) {
    Tree t;
    ASSERT_TRUE(t.Exec({"completion", c.shell}));
    // Whatever the shell, the script asks the program itself for candidates, so the suggestions
    // come from the same tree that parses the command line.
    EXPECT_THAT(t.out.str(), HasSubstr(" __complete ")) << c.shell;
    EXPECT_THAT(t.out.str(), HasSubstr(c.registration)) << c.shell;
    EXPECT_THAT(t.trace, IsEmpty());
  }
  // Called directly, without a tree: an unsupported shell yields an error that names the accepted
  // ones instead of an empty script.
  auto bad = CompletionScript("tcsh", "app");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, R"(unknown shell "tcsh": choose bash, zsh, fish or powershell)");
}

}  // namespace
}  // namespace vantle::cli
