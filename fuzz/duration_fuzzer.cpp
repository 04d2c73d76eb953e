// Parses arbitrary text as a duration; a parsed duration prints and parses back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/duration.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = vantle::ParseDuration(text);
  if (!parsed) return 0;
  auto again = vantle::ParseDuration(vantle::FormatDuration(*parsed));
  if (!again || *again != *parsed) std::abort();
  return 0;
}
