// Feeds arbitrary text to the configuration file loader and reads every key back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantle::config::Store store;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (store.ReadConfigText(text)) {
    for (const char* key : {"endpoint", "token", "log", "http-timeout", "http-limit", "output"}) {
      (void)store.Get(key);
    }
  }
  return 0;
}
