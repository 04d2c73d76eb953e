// The parser's own commands: help, completion <shell> and the hidden __complete that the completion
// scripts call.

#include <algorithm>

#include <fmt/format.h>

#include "cli/command.hpp"
#include "common/text.hpp"

namespace vantle::cli {
namespace {

// Supplies a command tree with its help, completion and hidden candidate-listing commands, and
// with the logic behind them. A generated shell script runs the program with the hidden command
// and the words typed so far; that command's body passes them to CompletionCandidates, which walks
// the tree and returns names to print one per line. CompletionScript makes those scripts by
// filling the templates below, picked from the shell table. AddBuiltinCommands attaches the three
// commands to the command it is called on, and their bodies find the root again when they run.
constexpr std::string_view kCompleteCommand = "__complete";

// Shell function names allow letters, digits and underscores only.
std::string Identifier(std::string_view program) {
  // The work is per byte, so "my-tool" becomes "my_tool" and one multi-byte character becomes
  // several underscores. A leading digit is kept; the scripts put an underscore in front of the
  // result.
  std::string out(program);
  for (char& c : out) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) c = '_';
  }
  return out;
}

// The templates go through fmt, so a literal brace is doubled and a single-braced name is a
// placeholder. The slice drops the program name and the current word, which is then passed
// separately and quoted: even when empty it must arrive as the last argument, because
// CompletionCandidates completes the last word. With no candidates, "-o default" lets bash offer
// file names.
constexpr std::string_view kBashScript = R"SCRIPT(# bash completion for {program}
# Load it with: source <({program} completion bash)
__{fn}_complete() {{
    local cur="${{COMP_WORDS[COMP_CWORD]}}"
    local -a typed=("${{COMP_WORDS[@]:1:COMP_CWORD-1}}")
    COMPREPLY=()
    mapfile -t COMPREPLY < <("${{COMP_WORDS[0]}}" {complete} "${{typed[@]}}" "$cur" 2>/dev/null)
}}
complete -o default -F __{fn}_complete {program}
)SCRIPT";

// zsh arrays start at 1, so words[2,CURRENT] skips the program name and ends with the word being
// completed; (@) inside the quotes keeps empty words. The closing test serves both ways of
// loading: autoloaded, the file runs as the function itself and must complete at once; sourced, it
// registers the function with compdef.
constexpr std::string_view kZshScript = R"SCRIPT(#compdef {program}
# zsh completion for {program}
# Load it with: source <({program} completion zsh)
_{fn}() {{
  local -a candidates
  candidates=(${{(f)"$(${{words[1]}} {complete} "${{(@)words[2,CURRENT]}}" 2>/dev/null)"}})
  # Nothing of ours to offer (an argument, a value): file names, as in bash.
  if (( ${{#candidates}} )); then
    compadd -a candidates
  else
    _files
  fi
}}
if [ "$funcstack[1]" = "_{fn}" ]; then
  _{fn} "$@"
else
  compdef _{fn} {program}
fi
)SCRIPT";

// The -f on the last line turns off fish's own file completion, so the function has to call
// __fish_complete_path itself when no candidate came back.
constexpr std::string_view kFishScript = R"SCRIPT(# fish completion for {program}
# Load it with: {program} completion fish | source
# File names only when there is nothing else to offer, as in bash: fish would otherwise list the
# files of the current folder beside every command name.
function __{fn}_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l candidates ($tokens[1] {complete} $tokens[2..-1] "$current" 2>/dev/null)
    if set -q candidates[1]
        printf '%s\n' $candidates
    else
        __fish_complete_path "$current"
    end
end
complete -c {program} -f -a '(__{fn}_complete)'
)SCRIPT";

// The command's elements include the word being completed unless it is empty. It is therefore cut
// from $typed before being passed last; otherwise it would be sent twice.
constexpr std::string_view kPowerShellScript = R"SCRIPT(# powershell completion for {program}
# Load it with: {program} completion powershell | Out-String | Invoke-Expression
Register-ArgumentCompleter -Native -CommandName '{program}' -ScriptBlock {{
    param($WordToComplete, $CommandAst, $CursorPosition)
    $elements = @($CommandAst.CommandElements | ForEach-Object {{ $_.ToString() }})
    $typed = @($elements | Select-Object -Skip 1)
    if ($WordToComplete -ne '' -and $typed.Count -gt 0) {{ $typed = @($typed | Select-Object -SkipLast 1) }}
    & $elements[0] {complete} @typed "$WordToComplete" 2>$null | ForEach-Object {{
        [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_)
    }}
}}
)SCRIPT";

// Both script and load_hint are fmt templates, but the hint is filled with the program name alone,
// so it can use no other placeholder.
struct Shell {
  std::string_view name;
  std::string_view script;
  std::string_view load_hint;
};

// Each entry yields a subcommand of "completion" and a name that CompletionScript accepts. The
// shells named in that function's error text are written out by hand and must be kept in step.
constexpr Shell kShells[] = {
    {"bash", kBashScript, "source <({program} completion bash)"},
    {"fish", kFishScript, "{program} completion fish | source"},
    {"powershell", kPowerShellScript,
     "{program} completion powershell | Out-String | Invoke-Expression"},
    {"zsh", kZshScript, "source <({program} completion zsh)"},
};

// Inherited options are offered as well as the command's own. Typing "-" matches both "--version"
// and "-v", "--ve" matches just the long form, and "-v" just the short one.
std::vector<std::string> OptionCandidates(const Command& cmd, std::string_view current) {
  std::vector<std::string> out;
  for (const Option* option : cmd.AllOptions()) {
    const std::string long_name = "--" + option->Name();
    if (HasPrefix(long_name, current)) out.push_back(long_name);
    if (!option->Shorthand().empty() && !HasPrefix(current, "--")) {
      const std::string short_name = "-" + option->Shorthand();
      if (HasPrefix(short_name, current)) out.push_back(short_name);
    }
  }
  return out;
}

// An empty current word matches every visible name and alias. The result is unsorted and may hold
// duplicates; CompletionCandidates settles both.
std::vector<std::string> CommandCandidates(const Command& cmd, std::string_view current) {
  std::vector<std::string> out;
  for (const auto& child : cmd.Commands()) {
    if (child->Hidden()) continue;
    if (HasPrefix(child->Name(), current)) out.push_back(child->Name());
    for (const auto& alias : child->Aliases()) {
      if (HasPrefix(alias, current)) out.push_back(alias);
    }
  }
  return out;
}

CommandPtr NewHelpCommand(Command& root) {
  auto help = std::make_unique<Command>(
      "help [command]", "Help about any command",
      fmt::format("Help prints the help of any command.\nType {} help [path to command] for the "
                  "full details.",
                  root.Name()));
  help->SetSkipInitializers(true);
  help->SetBody([](Command& cmd, const Args& args) -> Status {
    Command& top = cmd.Root();
    // With no words the topic stays at the root, so plain "help" prints the root's help.
    Command* topic = &top;
    for (const auto& word : args) {
      Command* next = topic->FindChild(word);
      // A wrong topic still ends with success. The usage shown is the root's, while the suggestion
      // is sought among the children of the last topic that matched: for "help launch lits" it
      // looks below "launch".
      if (next == nullptr) {
        cmd.Out() << "Unknown help topic " << FormatList(args) << "\n" << top.UsageString();
        if (const std::string note = UnknownCommandNote(*topic, word); !note.empty()) {
          cmd.Err() << note << "\n";
        }
        return Ok();
      }
      topic = next;
    }
    cmd.Out() << topic->HelpString();
    return Ok();
  });
  return help;
}

// The parent command gets no body, so running it without a shell name prints its help, which lists
// the shells.
CommandPtr NewCompletionCommand(const Command& root) {
  const std::string program = root.Name();
  auto completion = std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell",
      fmt::format(
          "Generate the autocompletion script for {} for the specified shell.\nSee the help "
          "of each subcommand for how to load the script.",
          program));
  for (const Shell& shell : kShells) {
    // fmt::runtime is needed because the template comes from the table at run time and cannot be
    // checked as a constant format string.
    const std::string hint =
        fmt::format(fmt::runtime(shell.load_hint), fmt::arg("program", program));
    auto sub = std::make_unique<Command>(
        std::string(shell.name),
        fmt::format("Generate the autocompletion script for {}", shell.name),
        fmt::format(
            "Generate the autocompletion script for the {} shell.\n\nTo load completions in "
            "your current shell session:\n\n\t{}\n",
            shell.name, hint));
    sub->SetSkipInitializers(true);
    sub->SetBody([name = std::string(shell.name)](Command& cmd, const Args&) -> Status {
      auto script = CompletionScript(name, cmd.Root().Name());
      if (!script) return Fail(script.error());
      cmd.Out() << *script;
      return Ok();
    });
    completion->AddCommand(std::move(sub));
  }
  return completion;
}

CommandPtr NewCompleteCommand() {
  auto complete =
      std::make_unique<Command>(std::string(kCompleteCommand) + " [words...] <current word>",
                                "List completion candidates for the words typed so far");
  complete->SetHidden(true);
  complete->SetSkipInitializers(true);
  // The typed words may contain options meant for other commands. Without raw arguments they would
  // be parsed as options of this command instead of reaching the body.
  complete->SetRawArgs(true);
  complete->SetBody([](Command& cmd, const Args& args) -> Status {
    for (const auto& candidate : CompletionCandidates(cmd.Root(), args)) {
      cmd.Out() << candidate << "\n";
    }
    return Ok();
  });
  return complete;
}

}  // namespace

void Command::AddBuiltinCommands() {
  // The flag makes repeated calls harmless. FindChild looks at names and aliases, so a command the
  // program added earlier under one of these names keeps its place and the built-in one is left
  // out.
  if (builtins_added_) return;
  builtins_added_ = true;
  if (FindChild("help") == nullptr) AddCommand(NewHelpCommand(*this));
  if (FindChild("completion") == nullptr) AddCommand(NewCompletionCommand(*this));
  if (FindChild(kCompleteCommand) == nullptr) AddCommand(NewCompleteCommand());
}

std::vector<std::string> CompletionCandidates(const Command& root, const Args& words) {
  const std::string current = words.empty() ? "" : words.back();
  const Command* cmd = &root;
  const Command* help_topic = nullptr;  // set while completing the path after "help"
  bool value_expected = false;
  // The loop stops before the last word, which is the one being completed. Writing the test as i +
  // 1 < size also avoids unsigned underflow when there are no words.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") return {};  // all that follows is positional
    if (value_expected) {
      value_expected = false;
      continue;
    }
    // A lone "-" is treated as an ordinary word. For a real option, the command reached so far
    // decides whether the next word is its value, which must not be mistaken for a subcommand
    // name.
    if (word.size() > 1 && word.front() == '-') {
      value_expected = cmd->ValueFollows(word);
      continue;
    }
    // After "help" the words name a topic, so they move help_topic and leave cmd alone. For
    // "help", "launch", "" the topic goes from the root to "launch", and the subcommands of
    // "launch" are offered. Words that match nothing are skipped.
    if (help_topic != nullptr) {
      if (const Command* next = help_topic->FindChild(word)) help_topic = next;
      continue;
    }
    if (const Command* next = cmd->FindChild(word)) {
      cmd = next;
      // The parent test limits this to the top-level help command; a deeper command called "help"
      // is walked like any other.
      if (cmd->Parent() == &root && cmd->Name() == "help") help_topic = &root;
    } else if (cmd->OptionsEndAtFirstArg()) {
      return {};  // the wrapped command's words: none of ours
    }
  }
  // The current word is an option's value, for which the tree has no candidates. The empty result
  // makes the bash, zsh and fish scripts fall back to file names.
  if (value_expected) return {};
  std::vector<std::string> out;
  if (HasPrefix(current, "-")) {
    out = OptionCandidates(*cmd, current);
  } else {
    out = CommandCandidates(help_topic ? *help_topic : *cmd, current);
  }
  // std::unique removes adjacent duplicates, so the sort has to come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Result<std::string> CompletionScript(std::string_view shell, std::string_view program) {
  for (const Shell& known : kShells) {
    if (known.name != shell) continue;
    // The program name goes in unchanged where the shell must match the command, while "fn" is the
    // cleaned form used in function names: "my-tool" and "my_tool".
    return fmt::format(fmt::runtime(known.script), fmt::arg("program", program),
                       fmt::arg("fn", Identifier(program)), fmt::arg("complete", kCompleteCommand));
  }
  return Fail(fmt::format("unknown shell {}: choose bash, zsh, fish or powershell", Quote(shell)));
}

}  // namespace vantle::cli
