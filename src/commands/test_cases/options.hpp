#pragma once
// The options records of the `test-case` commands: filled from the configuration store by key
// (command::CmdConfig::PopulateOpts).

#include <cstdint>
#include <string>

namespace vantle::commands::test_cases {

// test-case list
struct TestCaseListOptions {
  std::int64_t ProjectID = 0;
  std::string Query;  // a VQL expression
  template <class V>
  void Visit(V& v) {
    v("project-id", ProjectID);
    v("query", Query);
  }
};

// test-case plan
struct TestCasePlanOptions {
  std::int64_t ProjectID = 0;
  std::string Query;
  std::string OutputFile;
  template <class V>
  void Visit(V& v) {
    v("project-id", ProjectID);
    v("query", Query);
    v("output-file", OutputFile);
  }
};

}  // namespace vantle::commands::test_cases
