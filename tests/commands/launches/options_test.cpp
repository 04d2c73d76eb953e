// Filling the `launch` options records from the configuration store.

#include "commands/launches/options.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/store.hpp"

namespace vantle::commands::launches {
namespace {

TEST(LaunchOptionsTest, MergeReadsIntegerLists) {
  config::Store store;
  // The blank before 12 and the minus sign are both accepted, giving 11, 12 and -3.
  store.SetExplicit("launch-ids", std::vector<std::string>{"11", " 12", "-3"});
  LaunchMergeOptions ok;
  ASSERT_TRUE(config::Unmarshal(store, ok));
  EXPECT_EQ(ok.LaunchIDs, (std::vector<std::int64_t>{11, 12, -3}));
  EXPECT_TRUE(ok.LaunchIDsError.empty());

  store.SetExplicit("launch-ids", std::vector<std::string>{"11", "x2"});
  LaunchMergeOptions bad;
  // The outcome of the call is not compared here; the test reads the problem from the record's own
  // error text.
  config::Unmarshal(store, bad);
  // One bad element empties the whole list: the valid 11 before "x2" is not kept.
  EXPECT_TRUE(bad.LaunchIDs.empty());
  EXPECT_EQ(bad.LaunchIDsError, "invalid integer \"x2\"");
}

TEST(LaunchOptionsTest, AddIssueUsesItsFlagNames) {
  config::Store store;
  // Numbers and flags are stored as text, so the typed comparisons below also cover the conversion
  // from "12" to 12 and from "true" to a set flag.
  store.SetExplicit("launch-id", std::string("12"));
  store.SetExplicit("current-launch", std::string("true"));
  store.SetExplicit("integration-id", std::string("3"));
  store.SetExplicit("issue-keys", std::vector<std::string>{"A-1", "B-2"});

  LaunchAddIssueOptions add;
  ASSERT_TRUE(config::Unmarshal(store, add));
  EXPECT_EQ(add.LaunchID, 12);
  EXPECT_TRUE(add.CurrentLaunch);
  EXPECT_EQ(add.IntegrationID, 3);
  EXPECT_EQ(add.IssueKeys, (std::vector<std::string>{"A-1", "B-2"}));
}

}  // namespace
}  // namespace vantle::commands::launches
