// Unpacks arbitrary text as a packed CI environment and packs the result again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ci/environment.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view packed(reinterpret_cast<const char*>(data), size);
  auto env = vantle::ci::NewEnvironmentMapFromBase64(packed);
  if (!env) return 0;
  // What was unpacked packs again and unpacks to the same map.
  auto again = env->ToBase64();
  if (!again) std::abort();
  auto round = vantle::ci::NewEnvironmentMapFromBase64(*again);
  if (!round || round->values != env->values) std::abort();
  return 0;
}
