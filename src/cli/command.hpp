#pragma once
// A small command-tree parser: nested commands with aliases, local and inherited options, help,
// usage, version and shell completion.
//
// One invocation goes like this:
//   1. Leading words that name commands select the command; options written before or between
//      those names are parsed by the command whose name precedes them.
//   2. The rest is parsed by the selected command; options may stand anywhere among its positional
//      arguments (for a command wrapper only before the first of them), and everything after a
//      bare "--" is positional.
//   3. -h/--help prints help; -v/--version on the root prints the version; a command without a body
//      prints its help. All of these end with success.
//   4. The root's initialisers run, then the positional-argument check, the nearest persistent
//      pre-run hook, the pre-run step, the required-option check and the body.
// Errors in the selected command print "Error: <text>" and the usage on standard error; option
// errors of a parent command print "Error: <text>" and a pointer to the root's help, also when a
// word that names no command (an unknown option's value) stands before the subcommand's name.
// Errors of a body or a hook are returned without being printed.

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/option.hpp"
#include "common/error.hpp"

namespace vantle::cli {

class Command;
using CommandPtr = std::unique_ptr<Command>;
using Args = std::vector<std::string>;

// A step run on the selected command with its positional arguments (body, hooks, argument check).
using Action = std::function<Status(Command& cmd, const Args& args)>;

class Command {
 public:
  // `use` is the use line: its first word is the command's name, the rest is shown in help only.
  explicit Command(std::string use, std::string short_help = "", std::string long_help = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  const std::string& Use() const { return use_; }
  std::string Name() const;
  const std::string& Short() const { return short_; }
  const std::string& Long() const { return long_; }
  const std::vector<std::string>& Aliases() const { return aliases_; }
  void AddAlias(std::string alias) { aliases_.push_back(std::move(alias)); }
  // A hidden command is left out of help and completion but can be run.
  void SetHidden(bool hidden) { hidden_ = hidden; }
  bool Hidden() const { return hidden_; }

  // What the command frame declares about a command and reads back when it runs it; the parser
  // itself never looks at these.
  struct FrameMarks {
    // A run prints a result list: always when the text is empty, else unless the option it names
    // sends the list to a file.
    std::optional<std::string> listing_unless_option;
    // The body works on local files only: it runs without endpoint or token.
    bool local_only = false;
    // The first declaration that failed on this command (a programming error).
    std::optional<Error> declaration_error;
  };
  FrameMarks& Marks() { return marks_; }
  const FrameMarks& Marks() const { return marks_; }

  // --- tree ---
  // Attaches a subcommand and returns it.
  Command& AddCommand(CommandPtr child);
  Command* Parent() const { return parent_; }
  Command& Root();
  const Command& Root() const;
  const std::vector<CommandPtr>& Commands() const { return children_; }
  // The subcommand with this name or alias, or nullptr.
  Command* FindChild(std::string_view word) const;
  // Names from the root down to this command, separated by blanks ("vantlectl launch list").
  std::string CommandPath() const;
  bool HasVisibleSubcommands() const;

  // --- options ---
  // A local option applies to this command only; a persistent one is inherited by every descendant.
  // Adding a second option with the same long name or shorthand is a programming error and fails.
  Result<Option*> AddOption(std::unique_ptr<Option> option);
  Result<Option*> AddPersistentOption(std::unique_ptr<Option> option);
  // The option by long name: local, own persistent, then inherited; nullptr when there is none.
  Option* FindOption(std::string_view name) const;
  Option* FindShorthand(char letter) const;
  // Options declared on this command (local and persistent), and those inherited from ancestors.
  std::vector<Option*> LocalOptions() const;
  std::vector<Option*> InheritedOptions() const;
  // Local and inherited together.
  std::vector<Option*> AllOptions() const;
  // Makes an option mandatory on the command line; fails when the command has no such option.
  Status MarkRequired(std::string_view name);
  bool IsRequired(std::string_view name) const { return required_.count(std::string(name)) > 0; }

  // --- behaviour ---
  void SetBody(Action body) { body_ = std::move(body); }
  bool Runnable() const { return static_cast<bool>(body_); }
  void SetArgsCheck(Action check) { args_check_ = std::move(check); }
  void SetPreRun(Action hook) { pre_run_ = std::move(hook); }
  // Runs for this command or a descendant unless a nearer one is set.
  void SetPersistentPreRun(Action hook) { persistent_pre_run_ = std::move(hook); }
  // Commands of the parser itself (help, completion) run without the root's initialisers.
  void SetSkipInitializers(bool skip) { skip_initializers_ = skip; }
  // The words after the command reach the body as they were typed, options included.
  void SetRawArgs(bool raw) { raw_args_ = raw; }
  // A command that runs another command (`watch`) reads its own options only up to the first
  // word that is not an option, as `env` or `timeout` do: that word and everything after it are
  // positional, so the wrapped command's options are never taken for this command's.
  void SetOptionsEndAtFirstArg(bool on) { options_end_at_first_arg_ = on; }
  bool OptionsEndAtFirstArg() const { return options_end_at_first_arg_; }

  // --- root only ---
  // Sets the version text and declares -v/--version on this command.
  void SetVersion(std::string version);
  const std::string& Version() const { return version_; }
  // Runs once per invocation before the selected command's argument check, when a body will run;
  // an initialiser's error ends the invocation.
  void OnInitialize(std::function<Status()> fn) { initializers_.push_back(std::move(fn)); }
  // Where help, version and completion go (standard output) and where errors and usage go
  // (standard error).
  void SetOutput(std::ostream* out, std::ostream* err);
  std::ostream& Out() const;
  std::ostream& Err() const;

  // Parses `args` (without the program name) and runs the selected command. Errors that the tree
  // reports itself are printed before they are returned.
  Status Execute(const Args& args);

  // Help and usage texts in the usual layout.
  std::string UsageString() const;
  std::string HelpString() const;
  // The use line with the parents' path in front and " [flags]" after it when there are options.
  std::string UseLine() const;

  // Parses option words into this command's options; other words go to `positional`. Fails on an
  // unknown option, a missing value or a malformed value.
  Status ParseOptions(const Args& words, Args* positional);

  // Whether `word` is an option of this command whose value is the next word.
  bool ValueFollows(std::string_view word) const;

 private:
  Result<Option*> Declare(std::unique_ptr<Option> option, bool persistent);
  void AddBuiltinCommands();
  // `unknown_word` is the word that named no subcommand of this command, if any; `on_the_way`
  // says that a later word names one, so an option error is reported as a parent's.
  Status RunSelected(const Args& words, std::string_view unknown_word, bool on_the_way);
  // Prints help (asked for, or of a command without a body) or the root's version when the
  // invocation asks for that instead of a run; returns whether it did.
  bool AnswerInsteadOfRunning(std::string_view unknown_word);
  // -h/--help given to this command or to one on the way to it.
  bool HelpAsked() const;
  // The steps of a run: initialisers, argument check, the nearest persistent pre-run hook, the
  // pre-run step, the required-option check, the body.
  Status RunSteps(const Args& positional);
  // Prints this command's help, and on standard error where a mistyped command word might lead.
  void PrintHelpAndSuggestion(std::string_view unknown_word);
  Status ReportUsageError(Error error);
  // An option error met on the way to a subcommand: "Error: <text>" and a pointer to the root's
  // help, without usage.
  Status ReportParentOptionError(Error error);
  // Whether a word from `from` on (up to a "--") names a subcommand of this command.
  bool NamesSubcommand(const Args& words, std::size_t from) const;
  Status CheckRequired() const;
  Status SetOption(Option& option, std::string_view shown_name, std::string_view value);
  // Parse the option word words[i] ("-abc", "-s5", "-s 5"; "--name", "--name=value",
  // "--name value"); `i` moves past a value taken from the next word.
  Status ParseShorthands(std::string_view word, const Args& words, std::size_t& i);
  Status ParseLong(std::string_view word, const Args& words, std::size_t& i);

  std::string use_;
  std::string short_;
  std::string long_;
  std::vector<std::string> aliases_;
  bool hidden_ = false;
  FrameMarks marks_;
  Command* parent_ = nullptr;
  std::vector<CommandPtr> children_;
  std::vector<std::unique_ptr<Option>> local_;
  std::vector<std::unique_ptr<Option>> persistent_;
  std::set<std::string> required_;
  Action body_;
  Action args_check_;
  Action pre_run_;
  Action persistent_pre_run_;
  bool skip_initializers_ = false;
  bool raw_args_ = false;
  bool options_end_at_first_arg_ = false;
  std::string version_;
  std::vector<std::function<Status()>> initializers_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  bool builtins_added_ = false;
  Option* help_ = nullptr;            // -h/--help, declared on every command
  Option* version_option_ = nullptr;  // -v/--version, on the root once a version is set
};

// The visible subcommand of `parent` that `word` was probably meant to name (a typo, a different
// case, or the start of its name), or "" when none is close.
std::string ClosestCommand(const Command& parent, std::string_view word);

// The line that points a user from a word naming no subcommand of `parent` to the closest one
// (`unknown command "lanuch"; did you mean "launch"?`), or "" when none is close.
std::string UnknownCommandNote(const Command& parent, std::string_view word);

// Lists completion candidates for the words typed so far (the last word is the one being
// completed): subcommand names and aliases, or option names when that word starts with "-".
std::vector<std::string> CompletionCandidates(const Command& root, const Args& words);

// The completion script for a shell ("bash", "zsh", "fish" or "powershell") for a program name.
Result<std::string> CompletionScript(std::string_view shell, std::string_view program);

}  // namespace vantle::cli
