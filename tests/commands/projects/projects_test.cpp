/*
 * Checks that ParseID takes a whole decimal text with at most one sign, and gives no value for
 * blanks, trailing characters, doubled signs or numbers too large for 64 bits.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/projects/projects.hpp"

namespace vantle::commands::projects {
namespace {

TEST(ParseIDTest, DecimalWithOptionalSign) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"7", 7},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"x", std::nullopt},
      {"", std::nullopt},
      {"7x", std::nullopt},
      {" 7", std::nullopt},
      {"1.5", std::nullopt},
      {"+-7", std::nullopt},
      {"++7", std::nullopt},
      {"+", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    // The brackets make blank and empty inputs visible in a failure message.
    EXPECT_EQ(ParseID(text), want) << "[" << text << "]";
  }
}

}  // namespace
}  // namespace vantle::commands::projects
