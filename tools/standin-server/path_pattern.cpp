/*
 * Matches iteratively and remembers just the latest star to backtrack to, so it needs no recursion
 * and no allocation.
 */
#include "path_pattern.hpp"

namespace vantle::standin {

bool PathMatches(std::string_view pattern, std::string_view path) {
  // Iterative wildcard match with backtracking to the last "*".
  std::size_t p = 0, s = 0, star = std::string_view::npos, mark = 0;
  while (s < path.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = s;
    } else if (p < pattern.size() && pattern[p] == path[s]) {
      ++p;
      ++s;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      // Let the star swallow one more character: "*b" on "abb" retries at 1, then at 2.
      s = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace vantle::standin
