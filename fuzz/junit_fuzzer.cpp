// Parses arbitrary bytes as a JUnit XML report.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "junit/junit.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto report = vantle::junit::ParseReport(text);
  if (report) (void)report->CaseCount();
  return 0;
}
