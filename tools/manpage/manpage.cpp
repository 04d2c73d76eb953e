#include "manpage/manpage.hpp"

#include <algorithm>
#include <map>

#include "common/text.hpp"
#include "config/store.hpp"

namespace vantle::manpage {
namespace {

// Every command answers to these; they are not configuration keys and need no variable.
bool IsParserOption(const cli::Option& option) {
  return option.Name() == "help" || option.Name() == "version";
}

// An empty line also gives npos and counts as blank, and so does the lone "\r" left when text with
// CRLF line ends is split at "\n".
bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// A macro argument in double quotes; a quote inside it would end the argument early.
std::string MacroArg(std::string_view text) {
  // Escape runs before the quotes are replaced, so the backslash of "\(dq" is not escaped in turn:
  // a"b becomes "a\(dqb".
  std::string out = "\"";
  for (char c : Escape(text)) {
    if (c == '"') {
      out += "\\(dq";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The line must not be empty, since front() needs a character; Paragraphs drops blank lines before
// it gets here.
bool IsIndented(const std::string& line) {
  return line.front() == ' ' || line.front() == '\t';
}

// Help text as roff. Blank lines separate paragraphs; runs of indented lines keep their layout
// (examples, commands to type), other lines are filled by the formatter.
std::string Paragraphs(std::string_view text) {
  // Starting with one empty paragraph keeps back() valid. An empty last paragraph means the next
  // one is already open, so several blank lines in a row separate only once.
  std::vector<std::vector<std::string>> paragraphs(1);
  for (const std::string& line : Split(text, "\n")) {
    if (IsBlank(line)) {
      if (!paragraphs.back().empty()) paragraphs.emplace_back();
      continue;
    }
    paragraphs.back().push_back(line);
  }
  // Empty text or trailing blank lines leave an empty paragraph behind; without this the output
  // would end in a stray .sp.
  if (paragraphs.back().empty()) paragraphs.pop_back();

  std::string out;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    if (i > 0) out += ".sp\n";
    bool literal = false;
    for (const std::string& line : paragraphs[i]) {
      // Markup is written only where the indentation changes. For the lines "Run:", "  make",
      // "Done", the block opens before "make" and closes before "Done".
      if (IsIndented(line) != literal) {
        out += literal ? ".fi\n.RE\n" : ".RS 4\n.nf\n";
        literal = !literal;
      }
      // The block's .RS 4 supplies the indent, so the line's own is removed. Trimming comes before
      // Escape so that a dot behind the blanks is seen as leading and gets its guard.
      out += Escape(literal ? TrimSpace(line) : line) + "\n";
    }
    // A block that runs to the end of the paragraph is closed here, or the following text would
    // stay indented and unfilled.
    if (literal) out += ".fi\n.RE\n";
  }
  return out;
}

std::string Bold(std::string_view text) {
  return "\\fB" + Escape(text) + "\\fR";
}

// One option as a tagged paragraph: "-c, --config string" and its help with the default.
std::string OptionItem(const cli::Option& option) {
  std::string term = option.Shorthand().empty() ? "" : Bold("-" + option.Shorthand()) + ", ";
  term += Bold("--" + option.Name());
  if (!option.TypeName().empty()) term += " \\fI" + Escape(option.TypeName()) + "\\fR";
  std::string text = option.Help();
  if (const std::string def = option.DefaultRule(); !def.empty()) {
    text += " (default " + def + ")";
  }
  return ".TP\n" + term + "\n" + Paragraphs(text);
}

// Takes the list by value, so sorting does not reorder the caller's copy.
std::string OptionList(std::vector<cli::Option*> options) {
  std::sort(options.begin(), options.end(),
            [](const cli::Option* a, const cli::Option* b) { return a->Name() < b->Name(); });
  std::string out;
  for (const cli::Option* option : options) out += OptionItem(*option);
  return out;
}

// The pointers are borrowed from the tree and hold only as long as `cmd` and its children do.
std::vector<const cli::Command*> VisibleChildren(const cli::Command& cmd) {
  std::vector<const cli::Command*> out;
  for (const auto& child : cmd.Commands()) {
    if (!child->Hidden()) out.push_back(child.get());
  }
  std::sort(out.begin(), out.end(),
            [](const cli::Command* a, const cli::Command* b) { return a->Name() < b->Name(); });
  return out;
}

// Commands below `cmd` in the order help shows them: each one, then its own subcommands.
void CollectCommands(const cli::Command& cmd, std::vector<const cli::Command*>& out) {
  // Recursion goes through visible children only, which is what leaves out everything below a
  // hidden command. `cmd` itself is not added.
  for (const cli::Command* child : VisibleChildren(cmd)) {
    out.push_back(child);
    CollectCommands(*child, out);
  }
}

// Only "help" is dropped here, while IsParserOption also covers "version"; a command's own
// "version" option therefore still appears in its section.
std::vector<cli::Option*> CommandOptions(const cli::Command& cmd) {
  std::vector<cli::Option*> out;
  for (cli::Option* option : cmd.LocalOptions()) {
    if (option->Name() != "help") out.push_back(option);
  }
  return out;
}

// The command's path without the program's name in front ("launch list").
std::string SubPath(const cli::Command& cmd) {
  const std::string path = cmd.CommandPath();
  // The blank in the prefix makes it match a whole name: with the root "vt", "vt launch list"
  // becomes "launch list". The root's own path has no such blank and comes back unchanged.
  const std::string prefix = cmd.Root().Name() + " ";
  return HasPrefix(path, prefix) ? path.substr(prefix.size()) : path;
}

std::string CommandSection(const cli::Command& cmd) {
  // A command that cannot run by itself only groups others, so its heading shows a placeholder for
  // the subcommand.
  const std::string heading =
      cmd.Runnable() ? cmd.UseLine() : cmd.CommandPath() + " command [flags]";
  std::string out = ".SS " + MacroArg(heading) + "\n";
  out += Paragraphs(cmd.Long().empty() ? cmd.Short() : cmd.Long());
  if (!cmd.Aliases().empty()) {
    out += ".sp\nAliases: " + Escape(Join(cmd.Aliases(), ", ")) + ".\n";
  }
  if (const auto children = VisibleChildren(cmd); !children.empty()) {
    std::vector<std::string> names;
    for (const cli::Command* child : children) names.push_back(Bold(child->Name()));
    out += ".sp\nCommands: " + Join(names, ", ") + ".\n";
  }
  if (const auto options = CommandOptions(cmd); !options.empty()) {
    out += ".sp\nOptions:\n" + OptionList(options);
  }
  return out;
}

// Every variable in name order: one per option key of the tree, saying which option it stands for
// and where, merged with the page's own; a page entry for an option's variable adds to its text.
std::string Variables(const cli::Command& root, const std::vector<const cli::Command*>& commands,
                      const std::vector<Entry>& extra) {
  // Where one option key is defined: on the root, in the listed commands, or both.
  struct Use {
    bool global = false;
    std::vector<std::string> commands;
  };
  // Keyed by option name, so a key shared by several commands yields one variable whose text names
  // them all, such as "(launch list, launch show)".
  std::map<std::string, Use> keys;
  for (const cli::Option* option : root.LocalOptions()) {
    if (!IsParserOption(*option)) keys[option->Name()].global = true;
  }
  for (const cli::Command* cmd : commands) {
    for (const cli::Option* option : cmd->LocalOptions()) {
      if (!IsParserOption(*option)) keys[option->Name()].commands.push_back(SubPath(*cmd));
    }
  }
  // A second map, because the page is sorted by variable name and not by option key.
  std::map<std::string, std::string> texts;  // variable name -> roff text
  for (const auto& [key, use] : keys) {
    std::string text = "Value of the " + std::string(use.global ? "global " : "") + "option " +
                       Bold("--" + key) + " when it is not given on the command line";
    if (!use.commands.empty()) {
      std::vector<std::string> names;
      for (const std::string& name : use.commands) names.push_back(Escape(name));
      text += " (" + Join(names, ", ") + ")";
    }
    texts[config::Store::EnvName(key)] = text + ".\n";
  }
  // This must follow the loop above, which assigns its texts and would overwrite these. A term
  // that no option uses starts as an empty entry and gets no .sp.
  for (const Entry& entry : extra) {
    std::string& text = texts[entry.term];
    if (!text.empty()) text += ".sp\n";
    text += Paragraphs(entry.text);
  }
  std::string out;
  for (const auto& [name, text] : texts) out += ".TP\n" + Bold(name) + "\n" + text;
  return out;
}

// Keeps the order of the entries as given, unlike Variables, which sorts by name.
std::string EntryList(const std::vector<Entry>& entries) {
  std::string out;
  for (const Entry& entry : entries)
    out += ".TP\n" + Bold(entry.term) + "\n" + Paragraphs(entry.text);
  return out;
}

}  // namespace

// Works in one pass with a flag for the start of a line: "-a", newline, ".b" becomes "\-a",
// newline, "\&.b". The flag is updated after the test, so a newline affects the character that
// follows it.
std::string Escape(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    // "\&" prints nothing and has no width; it only keeps the dot or quote from being the first
    // character of the line.
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = c == '\n';
    switch (c) {
      case '\\':
        out += "\\e";
        break;
      case '-':
        out += "\\-";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Render(const cli::Command& root, const Page& page) {
  const std::string name = root.Name();
  std::vector<const cli::Command*> commands;
  CollectCommands(root, commands);

  // Quoting each argument keeps name and version together as one, and lets an empty date hold its
  // place instead of shifting the arguments after it.
  std::string out = ".TH " + MacroArg(ToUpper(name)) + " 1 " + MacroArg(page.date) + " " +
                    MacroArg(name + " " + page.version) + " \"User Commands\"\n";
  out += ".SH NAME\n" + Escape(name) + " \\- " + Escape(page.summary) + "\n";
  out += ".SH SYNOPSIS\n" + Bold(name) +
         " [\\fIcommand\\fR ...] [\\fIflags\\fR] [\\fIarguments\\fR]\n.br\n" + Bold(name) + " " +
         Bold("--version") + "\n.br\n" + Bold(name) + " " + Bold("help") +
         " [\\fIcommand\\fR ...]\n";

  out += ".SH DESCRIPTION\n" + Paragraphs(root.Long().empty() ? root.Short() : root.Long());
  for (const std::string& paragraph : page.description) out += ".PP\n" + Paragraphs(paragraph);

  out += ".SH COMMANDS\n";
  for (const cli::Command* cmd : commands) out += CommandSection(*cmd);

  out += ".SH \"GLOBAL OPTIONS\"\nThese options are accepted by every command.\n" +
         OptionList(root.LocalOptions());

  out += ".SH ENVIRONMENT\n" + Variables(root, commands, page.environment);
  // The file and exit status sections disappear when the page has no entries for them; the
  // sections before them are written regardless.
  if (!page.files.empty()) out += ".SH FILES\n" + EntryList(page.files);
  if (!page.exit_status.empty()) out += ".SH \"EXIT STATUS\"\n" + EntryList(page.exit_status);
  return out;
}

}  // namespace vantle::manpage
