#pragma once
// The options records of the `project` commands: filled from the configuration store by key
// (command::CmdConfig::PopulateOpts).

#include <cstdint>

namespace vantle::commands::projects {

// project list
struct ProjectListOptions {
  template <class V>
  void Visit(V&) {}
};

// project get
struct ProjectGetOptions {
  std::int64_t ProjectID = 0;
  template <class V>
  void Visit(V& v) {
    v("project-id", ProjectID);
  }
};

}  // namespace vantle::commands::projects
