// Decodes arbitrary text as a result record and as a container record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "watcher/rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vantle::watcher::ResultRecord result;
  (void)vantle::watcher::DecodeRecord(text, result);
  vantle::watcher::ContainerRecord container;
  (void)vantle::watcher::DecodeRecord(text, container);
  return 0;
}
