#include <cstdlib>
#include <string>

#include "ci/ci.hpp"

namespace vantle::ci {
namespace {

// Characters that name a one-character variable: "$*", "$#", "$1" and so on.
bool IsSpecialName(char c) {
  switch (c) {
    case '*':
    case '#':
    case '$':
    case '@':
    case '!':
    case '?':
    case '-':
      return true;
    default:
      return c >= '0' && c <= '9';
  }
}

bool IsNameChar(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A reference after a "$": the variable name and how many characters it spans. An empty name with
// a non-zero width is bad syntax whose characters are dropped; an empty name with width zero means
// the "$" is not a reference at all.
struct Reference {
  std::string_view Name;
  std::size_t Width = 0;
};

Reference ScanReference(std::string_view s) {
  if (s[0] == '{') {
    if (s.size() > 2 && IsSpecialName(s[1]) && s[2] == '}') return {s.substr(1, 1), 3};
    for (std::size_t i = 1; i < s.size(); ++i) {
      if (s[i] != '}') continue;
      if (i == 1) return {{}, 2};  // "${}"
      return {s.substr(1, i - 1), i + 1};
    }
    return {{}, 1};  // "${" without a closing brace
  }
  if (IsSpecialName(s[0])) return {s.substr(0, 1), 1};
  std::size_t i = 0;
  while (i < s.size() && IsNameChar(s[i])) ++i;
  return {s.substr(0, i), i};
}

}  // namespace

std::string ExpandEnv(std::string_view raw,
                      const std::function<std::string(std::string_view)>& lookup) {
  std::string out;
  out.reserve(raw.size());
  std::size_t copied = 0;  // raw[0, copied) is already handled
  for (std::size_t j = 0; j + 1 < raw.size(); ++j) {
    if (raw[j] != '$') continue;
    out.append(raw.substr(copied, j - copied));
    Reference ref = ScanReference(raw.substr(j + 1));
    if (!ref.Name.empty()) {
      out.append(lookup(ref.Name));
    } else if (ref.Width == 0) {
      out.push_back('$');
    }
    j += ref.Width;
    copied = j + 1;
  }
  if (copied < raw.size()) out.append(raw.substr(copied));
  return out;
}

std::string GetEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

std::string DefaultEnvHolder::Get(std::string_view name) const {
  return ExpandEnv(GetEnv(name), [](std::string_view ref) { return GetEnv(ref); });
}

}  // namespace vantle::ci
