// Filling the `test-case` options records from the configuration store.

#include "commands/test_cases/options.hpp"

#include <string>

#include <gtest/gtest.h>

#include "config/store.hpp"

namespace vantle::commands::test_cases {
namespace {

TEST(TestCaseOptionsTest, PlanUsesItsFlagNames) {
  config::Store store;
  // Stored as text and read back below as the number 2, so the test covers conversion as well as
  // the key name.
  store.SetExplicit("project-id", std::string("2"));
  store.SetExplicit("query", std::string("id = 5"));
  store.SetExplicit("output-file", std::string("plan.json"));

  TestCasePlanOptions plan;
  ASSERT_TRUE(config::Unmarshal(store, plan));
  EXPECT_EQ(plan.ProjectID, 2);
  EXPECT_EQ(plan.Query, "id = 5");
  EXPECT_EQ(plan.OutputFile, "plan.json");

  // A second record is filled from the same store. Filling the first one used nothing up, and the
  // extra output-file key does not make this call fail.
  TestCaseListOptions list;
  ASSERT_TRUE(config::Unmarshal(store, list));
  EXPECT_EQ(list.ProjectID, 2);
  EXPECT_EQ(list.Query, "id = 5");
}

}  // namespace
}  // namespace vantle::commands::test_cases
