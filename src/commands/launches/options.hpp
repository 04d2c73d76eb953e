#pragma once
// The options records of the `launch` commands: filled from the configuration store by key
// (command::CmdConfig::PopulateOpts).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace vantle::commands::launches {

// Parses a list of decimal integers; an element that is not one fails.
Result<std::vector<std::int64_t>> ParseIntList(const std::vector<std::string>& texts);

// launch list
struct LaunchListOptions {
  std::int64_t ProjectID = 0;
  std::string Query;  // a VQL expression
  std::int64_t Size = 0;
  template <class V>
  void Visit(V& v) {
    v("project-id", ProjectID);
    v("query", Query);
    v("size", Size);
  }
};

// launch create
struct LaunchCreateOptions {
  std::int64_t ProjectID = 0;
  std::string LaunchName;
  std::vector<std::string> LaunchTags;
  template <class V>
  void Visit(V& v) {
    v("project-id", ProjectID);
    v("launch-name", LaunchName);
    v("launch-tags", LaunchTags);
  }
};

// launch get
struct LaunchGetOptions {
  std::int64_t LaunchID = 0;
  template <class V>
  void Visit(V& v) {
    v("launch-id", LaunchID);
  }
};

// launch delete
struct LaunchDeleteOptions {
  std::int64_t LaunchID = 0;
  template <class V>
  void Visit(V& v) {
    v("launch-id", LaunchID);
  }
};

// launch merge
struct LaunchMergeOptions {
  std::vector<std::int64_t> LaunchIDs;
  // Set when a launch ID of the configuration is not a number; the command reports it.
  std::string LaunchIDsError;
  template <class V>
  void Visit(V& v) {
    if constexpr (requires { v("launch-ids", LaunchIDs); }) {
      v("launch-ids", LaunchIDs);
    } else {
      // The store holds lists of texts: read them as texts and convert here.
      std::vector<std::string> texts;
      for (std::int64_t id : LaunchIDs) texts.push_back(std::to_string(id));
      v("launch-ids", texts);
      auto ids = ParseIntList(texts);
      if (ids) {
        LaunchIDs = std::move(*ids);
        LaunchIDsError.clear();
      } else {
        LaunchIDs.clear();
        LaunchIDsError = ids.error().message;
      }
    }
  }
};

// launch close
struct LaunchCloseOptions {
  std::int64_t LaunchID = 0;
  template <class V>
  void Visit(V& v) {
    v("launch-id", LaunchID);
  }
};

// launch reopen
struct LaunchReopenOptions {
  std::int64_t LaunchID = 0;
  template <class V>
  void Visit(V& v) {
    v("launch-id", LaunchID);
  }
};

// launch add-issue
struct LaunchAddIssueOptions {
  std::int64_t LaunchID = 0;
  bool CurrentLaunch = false;
  std::int64_t IntegrationID = 0;
  std::vector<std::string> IssueKeys;
  template <class V>
  void Visit(V& v) {
    v("launch-id", LaunchID);
    v("current-launch", CurrentLaunch);
    v("integration-id", IntegrationID);
    v("issue-keys", IssueKeys);
  }
};

}  // namespace vantle::commands::launches
