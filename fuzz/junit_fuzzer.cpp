// Parses arbitrary bytes as a JUnit XML report and applies the mapping rules the writer applies
// (placing the cases as attempts, reading the output conventions, leaving out duplicates), without
// writing files.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "junit/junit.hpp"
#include "junit/mapping.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto report = vantle::junit::ParseReport(text);
  if (!report) return 0;
  for (const vantle::junit::TestSuite& suite : report->suites) {
    const auto placements = vantle::junit::PlaceCases(suite.cases, suite.timestamp_ms.value_or(0));
    for (std::size_t k = 0; k < placements.size(); ++k) {
      if (placements[k].start > placements[k].stop) __builtin_trap();
      vantle::junit::OutputMarkers markers;
      vantle::junit::ReadMarkers(suite.cases[k].system_out, markers);
      (void)vantle::junit::FullName(suite.cases[k]);
      (void)vantle::junit::PackageOf(suite.cases[k].classname);
    }
  }
  std::set<std::string> seen;
  vantle::junit::Report again = *report;
  vantle::junit::DropCasesSeenBefore(*report, seen);
  vantle::junit::DropCasesSeenBefore(again, seen);
  for (const vantle::junit::TestSuite& suite : again.suites) {
    for (const std::size_t nested : suite.nested) {
      if (nested >= again.suites.size()) __builtin_trap();
    }
  }
  return 0;
}
