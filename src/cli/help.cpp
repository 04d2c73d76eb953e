// Help and usage texts of a command.

#include <algorithm>

#include "cli/command.hpp"
#include "common/text.hpp"

namespace vantle::cli {
namespace {

// Builds a command's usage and help as strings; nothing is printed here. HelpString puts the
// description in front of UsageString, which adds its sections in a fixed order and leaves out
// those with no content. Each section brings its own leading line breaks, so the blocks put
// between them must not end in one. Column widths are measured with CharCount, not byte length,
// and text already at or over the width is returned unpadded.
std::string PadRight(const std::string& text, std::size_t width) {
  const std::size_t count = CharCount(text);
  return count >= width ? text : text + std::string(width - count, ' ');
}

// Callers append their own line breaks, so trailing ones in a description would otherwise show up
// as extra blank lines.
std::string TrimTrailingSpace(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

// One line per option, sorted by long name: names and type, then the help text and the default.
std::string OptionLines(std::vector<Option*> options) {
  std::sort(options.begin(), options.end(),
            [](const Option* a, const Option* b) { return a->Name() < b->Name(); });
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t width = 0;
  for (const Option* option : options) {
    std::string left = option->Shorthand().empty()
                           ? "      --" + option->Name()
                           : "  -" + option->Shorthand() + ", --" + option->Name();
    if (!option->TypeName().empty()) left += " " + option->TypeName();
    std::string right = option->Help();
    if (const std::string def = option->DefaultText(); !def.empty()) {
      right += " (default " + def + ")";
    }
    width = std::max(width, CharCount(left));
    lines.emplace_back(std::move(left), std::move(right));
  }
  std::string out;
  for (const auto& [left, right] : lines) out += PadRight(left, width) + "   " + right + "\n";
  return TrimTrailingSpace(out);
}

// Sorting is done on a separate list of pointers, so the order in which the parent holds its
// children does not change.
std::vector<const Command*> VisibleSubcommands(const Command& cmd) {
  std::vector<const Command*> out;
  for (const auto& child : cmd.Commands()) {
    if (!child->Hidden()) out.push_back(child.get());
  }
  std::sort(out.begin(), out.end(),
            [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

}  // namespace

std::string Command::UseLine() const {
  // For "list [name]" below "vantlectl launch" this gives "vantlectl launch list [name]", then "
  // [flags]" if options exist. A use line that already says "[flags]" does not get it twice.
  std::string line = parent_ ? parent_->CommandPath() + " " + use_ : use_;
  if (!AllOptions().empty() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::string Command::UsageString() const {
  const auto subcommands = VisibleSubcommands(*this);
  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  if (!subcommands.empty()) out += "\n  " + CommandPath() + " [command]";
  if (!aliases_.empty()) out += "\n\nAliases:\n  " + Name() + ", " + Join(aliases_, ", ");
  if (!subcommands.empty()) {
    std::size_t width = 11;
    for (const Command* c : subcommands) width = std::max(width, CharCount(c->Name()));
    out += "\n\nAvailable Commands:";
    for (const Command* c : subcommands)
      out += "\n  " + PadRight(c->Name(), width) + " " + c->Short();
  }
  if (const auto local = LocalOptions(); !local.empty()) {
    out += "\n\nFlags:\n" + OptionLines(local);
  }
  if (const auto inherited = InheritedOptions(); !inherited.empty()) {
    out += "\n\nGlobal Flags:\n" + OptionLines(inherited);
  }
  if (!subcommands.empty()) {
    out +=
        "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return out + "\n";
}

std::string Command::HelpString() const {
  std::string out;
  const std::string& text = long_.empty() ? short_ : long_;
  if (!text.empty()) out += TrimTrailingSpace(text) + "\n\n";
  // A command with neither a body nor children shows its description alone.
  if (Runnable() || !children_.empty()) out += UsageString();
  return out;
}

}  // namespace vantle::cli
