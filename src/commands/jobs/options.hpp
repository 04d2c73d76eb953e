#pragma once
// The options records of the `job` commands: filled from the configuration store by key
// (command::CmdConfig::PopulateOpts).

#include <cstdint>

namespace vantle::commands::jobs {

// job list
struct JobListOptions {
  std::int64_t ProjectID = 0;
  template <class V>
  void Visit(V& v) {
    v("project-id", ProjectID);
  }
};

// job get
struct JobGetOptions {
  std::int64_t JobID = 0;
  template <class V>
  void Visit(V& v) {
    v("job-id", JobID);
  }
};

}  // namespace vantle::commands::jobs
