/*
 * Converts texts to 64-bit integers, all or nothing: the first bad element ends the parse with an
 * error quoting it untrimmed.
 */
#include "commands/launches/options.hpp"

#include <charconv>

#include <fmt/format.h>

#include "common/text.hpp"

namespace vantle::commands::launches {

Result<std::vector<std::int64_t>> ParseIntList(const std::vector<std::string>& texts) {
  std::vector<std::int64_t> out;
  out.reserve(texts.size());
  for (const std::string& raw : texts) {
    std::string text = TrimSpace(raw);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Parsing must reach the end of the text: "12x" yields 12 but stops at the x, so it fails.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
      return Fail(fmt::format("invalid integer {}", Quote(raw)));
    }
    out.push_back(n);
  }
  return out;
}

}  // namespace vantle::commands::launches
