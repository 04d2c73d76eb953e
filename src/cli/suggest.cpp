// Which command a mistyped word probably meant.

#include <algorithm>
#include <optional>
#include <vector>

#include "cli/command.hpp"
#include "common/text.hpp"

namespace vantle::cli {
namespace {

// Edits (insert, delete, replace, swap of two neighbours) between two words, each edited letter
// counted once: "lanuch" is one swap away from "launch".
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t replace = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + replace});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// How far `typed` is from `known`, or nothing when they are too far apart to be a typo. A word is
// close when at most two edits away, at most one edit per two typed letters and with at least one
// letter of `known` left as it was, so a short unrelated word ("ab") never looks like a command
// ("job") or a one-letter alias; a word of two letters or more that starts a name ("proj" for
// "project") is close too.
std::optional<std::size_t> Closeness(std::string_view typed, std::string_view known) {
  const std::size_t distance = EditDistance(typed, known);
  const std::size_t limit = std::min<std::size_t>(2, typed.size() / 2);
  if (distance <= limit && distance < known.size()) return distance;
  if (typed.size() >= 2 && HasPrefix(known, typed)) return distance;
  return std::nullopt;
}

}  // namespace

std::string ClosestCommand(const Command& parent, std::string_view word) {
  const std::string typed = ToLower(word);
  std::string best;
  std::size_t best_distance = 0;
  for (const auto& child : parent.Commands()) {
    // A hidden command is never proposed: it is not meant to be typed.
    if (child->Hidden()) continue;
    std::vector<std::string> names = {child->Name()};
    names.insert(names.end(), child->Aliases().begin(), child->Aliases().end());
    for (const auto& name : names) {
      const auto distance = Closeness(typed, ToLower(name));
      if (!distance) continue;
      // The command's own name is proposed, also when the word was close to an alias: the name is
      // what help lists. Ties go to the name that sorts first, so the answer never depends on the
      // order commands were added in.
      const bool better = best.empty() || *distance < best_distance ||
                          (*distance == best_distance && child->Name() < best);
      if (better) {
        best = child->Name();
        best_distance = *distance;
      }
    }
  }
  return best;
}

std::string UnknownCommandNote(const Command& parent, std::string_view word) {
  const std::string closest = ClosestCommand(parent, word);
  if (closest.empty()) return "";
  return "unknown command " + Quote(word) + "; did you mean " + Quote(closest) + "?";
}

}  // namespace vantle::cli
