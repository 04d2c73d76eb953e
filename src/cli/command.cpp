#include "cli/command.hpp"

#include <algorithm>
#include <iostream>

#include <fmt/format.h>

#include "common/text.hpp"

namespace vantle::cli {
namespace {

bool IsOptionWord(std::string_view word) {
  // A lone "-" is an ordinary word. "--" passes this test, so callers handle it separately.
  return word.size() > 1 && word.front() == '-';
}

}  // namespace

Command::Command(std::string use, std::string short_help, std::string long_help)
    : use_(std::move(use)), short_(std::move(short_help)), long_(std::move(long_help)) {
  // Every command answers to -h/--help. Nothing else is declared yet, so this cannot fail.
  help_ = *Declare(Option::Bool("help", "h", false, "help for " + Name()), false);
}

std::string Command::Name() const {
  const auto blank = use_.find(' ');
  return blank == std::string::npos ? use_ : use_.substr(0, blank);
}

Command& Command::AddCommand(CommandPtr child) {
  // Children point back to their parent by address, so a command must stay where it is once it has
  // children.
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

Command& Command::Root() {
  return parent_ ? parent_->Root() : *this;
}
const Command& Command::Root() const {
  return parent_ ? parent_->Root() : *this;
}

Command* Command::FindChild(std::string_view word) const {
  for (const auto& child : children_) {
    // Children are tried in the order they were added, so an earlier child's alias wins over a
    // later child's name.
    if (child->Name() == word) return child.get();
    const auto& aliases = child->aliases_;
    if (std::find(aliases.begin(), aliases.end(), word) != aliases.end()) return child.get();
  }
  return nullptr;
}

std::string Command::CommandPath() const {
  return parent_ ? parent_->CommandPath() + " " + Name() : Name();
}

bool Command::HasVisibleSubcommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const CommandPtr& c) { return !c->Hidden(); });
}

Result<Option*> Command::AddOption(std::unique_ptr<Option> option) {
  return Declare(std::move(option), false);
}

Result<Option*> Command::AddPersistentOption(std::unique_ptr<Option> option) {
  return Declare(std::move(option), true);
}

Result<Option*> Command::Declare(std::unique_ptr<Option> option, bool persistent) {
  // Only this command's own options are compared; an option of the same name on an ancestor is
  // allowed and gets hidden here.
  for (const Option* existing : LocalOptions()) {
    if (existing->Name() == option->Name()) {
      return Fail(
          fmt::format("{} redeclares the option {}", Quote(CommandPath()), Quote(option->Name())));
    }
    if (!option->Shorthand().empty() && existing->Shorthand() == option->Shorthand()) {
      return Fail(fmt::format("{} redeclares the shorthand {} (used by {})", Quote(CommandPath()),
                              Quote(option->Shorthand()), Quote(existing->Name())));
    }
  }
  if (option->Shorthand().size() > 1) {
    return Fail(fmt::format("the shorthand of {} must be one character: {}", Quote(option->Name()),
                            Quote(option->Shorthand())));
  }
  auto& list = persistent ? persistent_ : local_;
  list.push_back(std::move(option));
  // The caller gets a pointer to an option the command owns; it stays valid as the list grows,
  // since the list holds pointers.
  return list.back().get();
}

std::vector<Option*> Command::LocalOptions() const {
  std::vector<Option*> out;
  for (const auto& o : local_) out.push_back(o.get());
  for (const auto& o : persistent_) out.push_back(o.get());
  return out;
}

std::vector<Option*> Command::InheritedOptions() const {
  std::vector<Option*> out;
  for (const Command* c = parent_; c != nullptr; c = c->parent_) {
    for (const auto& o : c->persistent_) {
      // A nearer declaration of the same name hides a farther one.
      const bool hidden = FindOption(o->Name()) != o.get();
      if (!hidden) out.push_back(o.get());
    }
  }
  return out;
}

std::vector<Option*> Command::AllOptions() const {
  auto all = LocalOptions();
  auto inherited = InheritedOptions();
  all.insert(all.end(), inherited.begin(), inherited.end());
  return all;
}

// Local options come first, then persistent ones from here up to the root. Local options of
// ancestors are not seen.
Option* Command::FindOption(std::string_view name) const {
  for (const auto& o : local_) {
    if (o->Name() == name) return o.get();
  }
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    for (const auto& o : c->persistent_) {
      if (o->Name() == name) return o.get();
    }
  }
  return nullptr;
}

Option* Command::FindShorthand(char letter) const {
  const std::string_view wanted(&letter, 1);
  for (const auto& o : local_) {
    if (o->Shorthand() == wanted) return o.get();
  }
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    for (const auto& o : c->persistent_) {
      if (o->Shorthand() == wanted) return o.get();
    }
  }
  return nullptr;
}

Status Command::MarkRequired(std::string_view name) {
  // Inherited options count too, so the option must be reachable before it is marked.
  if (FindOption(name) == nullptr) {
    return Fail(fmt::format("no such flag -{}", name));
  }
  required_.insert(std::string(name));
  return Ok();
}

void Command::SetVersion(std::string version) {
  version_ = std::move(version);
  if (version_option_ == nullptr) {
    // A clash with an option of the same name leaves the root without a version option.
    auto declared = Declare(Option::Bool("version", "v", false, "version for " + Name()), false);
    if (declared) version_option_ = *declared;
  }
}

void Command::SetOutput(std::ostream* out, std::ostream* err) {
  out_ = out;
  err_ = err;
}

std::ostream& Command::Out() const {
  // Streams are taken from the root, so setting them on a child changes nothing; null means the
  // standard stream.
  const Command& root = Root();
  return root.out_ ? *root.out_ : std::cout;
}

std::ostream& Command::Err() const {
  const Command& root = Root();
  return root.err_ ? *root.err_ : std::cerr;
}

// Must agree with ParseOptions on which words take the next one; otherwise Execute would read an
// option's value as a command name, or the reverse.
bool Command::ValueFollows(std::string_view word) const {
  if (!IsOptionWord(word) || word == "--") return false;
  if (HasPrefix(word, "--")) {
    if (word.find('=') != std::string_view::npos) return false;
    const Option* option = FindOption(word.substr(2));
    return option != nullptr && option->TakesValue();
  }
  // A group of shorthands: the value follows only when the last letter takes one.
  for (std::size_t i = 1; i < word.size(); ++i) {
    const Option* option = FindShorthand(word[i]);
    if (option == nullptr) return false;
    // With "o" taking a value, "-o" needs the next word, while "-ofile" carries "file" itself: i +
    // 1 is 2 and the size is 6.
    if (option->TakesValue()) return i + 1 == word.size();
  }
  return false;
}

Status Command::SetOption(Option& option, std::string_view shown_name, std::string_view value) {
  if (auto st = option.Set(value); !st) {
    return Fail(fmt::format("invalid argument {} for {} flag: {}", Quote(value), Quote(shown_name),
                            st.error().message));
  }
  return Ok();
}

// `i` is the caller's index into `words`; it moves on only when the next word is used as a value,
// so that word is not parsed again.
Status Command::ParseShorthands(std::string_view word, const Args& words, std::size_t& i) {
  for (std::size_t k = 1; k < word.size(); ++k) {
    const char letter = word[k];
    Option* option = FindShorthand(letter);
    if (option == nullptr) {
      return Fail(fmt::format("unknown shorthand flag: '{}' in {}", letter, word));
    }
    const std::string shown = fmt::format("-{}, --{}", letter, option->Name());
    std::string_view rest = word.substr(k + 1);
    if (!option->TakesValue()) {
      // "-i=false" gives a flag a value; otherwise the flag is switched on and the next letter is
      // another shorthand.
      if (HasPrefix(rest, "=")) return SetOption(*option, shown, rest.substr(1));
      VANTLE_TRY(SetOption(*option, shown, "true"));
      continue;
    }
    // For an option "o" that takes a value, "-ofile", "-o=file" and "-o file" all set "file".
    if (HasPrefix(rest, "=")) rest.remove_prefix(1);
    if (!rest.empty()) return SetOption(*option, shown, rest);
    if (i + 1 >= words.size()) {
      return Fail(fmt::format("flag needs an argument: '{}' in {}", letter, word));
    }
    return SetOption(*option, shown, words[++i]);
  }
  return Ok();
}

Status Command::ParseLong(std::string_view word, const Args& words, std::size_t& i) {
  const std::string_view body = word.substr(2);
  const auto eq = body.find('=');
  const std::string_view name = body.substr(0, eq);
  Option* option = FindOption(name);
  if (option == nullptr) return Fail(fmt::format("unknown flag: --{}", name));
  const std::string shown = "--" + std::string(name);
  if (eq != std::string_view::npos) return SetOption(*option, shown, body.substr(eq + 1));
  if (!option->TakesValue()) return SetOption(*option, shown, "true");
  if (i + 1 >= words.size()) return Fail(fmt::format("flag needs an argument: {}", shown));
  return SetOption(*option, shown, words[++i]);
}

Status Command::ParseOptions(const Args& words, Args* positional) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") {
      positional->insert(positional->end(), words.begin() + static_cast<long>(i) + 1, words.end());
      return Ok();
    }
    if (!IsOptionWord(word)) {
      if (options_end_at_first_arg_) {
        positional->insert(positional->end(), words.begin() + static_cast<long>(i), words.end());
        return Ok();
      }
      positional->push_back(word);
      continue;
    }
    VANTLE_TRY(HasPrefix(word, "--") ? ParseLong(word, words, i) : ParseShorthands(word, words, i));
  }
  return Ok();
}

Status Command::Execute(const Args& args) {
  AddBuiltinCommands();
  // Walk down the tree while the words name commands. Option words met on the way wait until the
  // next command name shows which command parses them.
  Command* cmd = this;
  Args pending;
  std::string_view unknown_word;  // the word that stopped the walk, when it is not "--"
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& word = args[i];
    if (word == "--") break;
    if (IsOptionWord(word)) {
      pending.push_back(word);
      if (cmd->ValueFollows(word) && i + 1 < args.size()) pending.push_back(args[++i]);
      ++i;
      continue;
    }
    Command* next = cmd->FindChild(word);
    if (next == nullptr) {
      unknown_word = word;
      break;
    }
    Args none;
    if (auto st = cmd->ParseOptions(pending, &none); !st)
      return ReportParentOptionError(st.error());
    pending.clear();
    cmd = next;
    ++i;
  }
  // A word the walk took for no command may be the value of an option it did not know
  // ("launch -p 1 list"): when a later word names a subcommand, the options were still on the way
  // there, and their errors are the parent's.
  const bool on_the_way = !unknown_word.empty() && cmd->NamesSubcommand(args, i + 1);
  pending.insert(pending.end(), args.begin() + static_cast<long>(i), args.end());
  return cmd->RunSelected(pending, unknown_word, on_the_way);
}

bool Command::NamesSubcommand(const Args& words, std::size_t from) const {
  for (std::size_t k = from; k < words.size() && words[k] != "--"; ++k) {
    if (!IsOptionWord(words[k]) && FindChild(words[k]) != nullptr) return true;
  }
  return false;
}

Status Command::ReportParentOptionError(Error error) {
  Err() << "Error: " << error.message << "\n"
        << "Run '" << Root().CommandPath() << " --help' for usage.\n";
  return Fail(std::move(error));
}

void Command::PrintHelpAndSuggestion(std::string_view unknown_word) {
  Out() << HelpString();
  // Only a command without a body takes no words of its own, so only there can a word be a
  // mistyped command name; a runnable command's words are its arguments. Stray words stay no
  // error: the note is printed only when it can point somewhere.
  if (Runnable() || unknown_word.empty()) return;
  if (const std::string note = UnknownCommandNote(*this, unknown_word); !note.empty()) {
    Err() << note << "\n";
  }
}

Status Command::ReportUsageError(Error error) {
  Err() << "Error: " << error.message << "\n" << UsageString() << "\n";
  return Fail(std::move(error));
}

Status Command::RunSelected(const Args& words, std::string_view unknown_word, bool on_the_way) {
  if (raw_args_) return body_(*this, words);
  Args positional;
  if (auto st = ParseOptions(words, &positional); !st) {
    return on_the_way ? ReportParentOptionError(st.error()) : ReportUsageError(st.error());
  }
  if (AnswerInsteadOfRunning(unknown_word)) return Ok();
  return RunSteps(positional);
}

bool Command::HelpAsked() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->help_->BoolValue()) return true;
  }
  return false;
}

bool Command::AnswerInsteadOfRunning(std::string_view unknown_word) {
  // -h/--help written anywhere on the way asks for the help of the selected command.
  if (HelpAsked()) {
    PrintHelpAndSuggestion(unknown_word);
    return true;
  }
  if (parent_ == nullptr && version_option_ != nullptr && version_option_->BoolValue()) {
    Out() << Name() << " version " << version_ << "\n";
    return true;
  }
  // A group (or a root) without a body shows its help, also when stray words follow it.
  if (!Runnable()) {
    PrintHelpAndSuggestion(unknown_word);
    return true;
  }
  return false;
}

Status Command::RunSteps(const Args& positional) {
  if (!skip_initializers_) {
    for (const auto& init : Root().initializers_) VANTLE_TRY(init());
  }
  if (args_check_) {
    if (auto st = args_check_(*this, positional); !st) return ReportUsageError(st.error());
  }
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->persistent_pre_run_) {
      VANTLE_TRY(c->persistent_pre_run_(*this, positional));
      break;
    }
  }
  if (pre_run_) VANTLE_TRY(pre_run_(*this, positional));
  if (auto st = CheckRequired(); !st) return ReportUsageError(st.error());
  return body_(*this, positional);
}

Status Command::CheckRequired() const {
  std::vector<std::string> missing;
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    for (const auto& name : c->required_) {
      const Option* option = FindOption(name);
      // An ancestor's requirement binds only for options this command inherits from it.
      if (option == nullptr || (c != this && option != c->FindOption(name))) continue;
      if (!option->Changed()) missing.push_back(name);
    }
  }
  if (missing.empty()) return Ok();
  std::sort(missing.begin(), missing.end());
  // A name required at several levels is reported once; unique needs the sorted order.
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  std::vector<std::string> quoted;
  for (const auto& name : missing) quoted.push_back(Quote(name));
  return Fail(fmt::format("required flag(s) {} not set", Join(quoted, ", ")));
}

}  // namespace vantle::cli
