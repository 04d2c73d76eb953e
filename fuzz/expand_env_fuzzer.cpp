// Expands variable references in arbitrary text; the lookup answers with text that itself looks
// like references, which must not be expanded again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ci/ci.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::size_t lookups = 0;
  std::string out = vantle::ci::ExpandEnv(raw, [&lookups](std::string_view name) {
    ++lookups;
    return std::string("${") + std::string(name) + "}";
  });
  // Each reference is looked up once, and there are fewer references than "$" signs.
  std::size_t dollars = 0;
  for (char c : raw) dollars += c == '$' ? 1 : 0;
  if (lookups > dollars) std::abort();
  return 0;
}
