// Fetching a job run's test plan: what is asked of the server and what is printed.

#include "testplan/fetch.hpp"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/store.hpp"

namespace vantle::testplan {
namespace {

// The plan source of a server: answers every request with `reply` and records the ids asked for.
class ScriptedJobRuns : public api::job_runs::Service {
 public:
  explicit ScriptedJobRuns(Result<api::List<api::TestCaseInfo>> reply) : reply_(std::move(reply)) {}
  Result<api::List<api::TestCaseInfo>> TestPlan(std::int64_t id) override {
    // The id is recorded before the reply is returned, so requests that end in an error count too,
    // and an empty list proves that nothing was asked.
    asked.push_back(id);
    return reply_;
  }
  std::vector<std::int64_t> asked;

 private:
  Result<api::List<api::TestCaseInfo>> reply_;
};

TEST(FetchJobRunPlanTest, ReturnsThePlanOrSaysWhyThereIsNone) {
  const api::List<api::TestCaseInfo> two{{5, "A"}, {9, "B"}};
  // A row describes one of three outcomes: a plan (want_tests set), success without a plan
  // (want_tests empty, a message in want_out), or a failure (want_error not empty).
  struct Case {
    std::string name;
    std::int64_t job_run_id;
    Result<api::List<api::TestCaseInfo>> reply;
    std::vector<std::int64_t> want_asked;
    std::string want_out;
    std::optional<std::size_t> want_tests;  // nothing: no plan
    std::string want_error;
  };
  // The "no job run" row scripts a valid plan on purpose: if id 0 were sent to the server, a plan
  // would come back and the row would fail.
  const std::vector<Case> cases = {
      {"plan of two", 20, two, {20}, "", 2, ""},
      {"no job run", 0, two, {}, "No information about active job run...\n", std::nullopt, ""},
      {"empty plan",
       20,
       api::List<api::TestCaseInfo>::Empty(),
       {20},
       "There is not test cases in plan...\n",
       std::nullopt,
       ""},
      {"server error",
       20,
       Fail("GET /api/rs/jobrun/20/plan: 500 boom", ErrorKind::Http, 500),
       {20},
       "",
       std::nullopt,
       "GET /api/rs/jobrun/20/plan: 500 boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new source and stream for each row keep ids and text from carrying over into the next.
    ScriptedJobRuns job_runs(c.reply);
    std::ostringstream out;
    auto plan = FetchJobRunPlan(job_runs, c.job_run_id, out);
    EXPECT_EQ(job_runs.asked, c.want_asked);
    EXPECT_EQ(out.str(), c.want_out);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().message, c.want_error);
      EXPECT_EQ(plan.error().status, 500);
      // A failed result holds no plan, so the checks below must not run.
      continue;
    }
    ASSERT_TRUE(plan) << plan.error().message;
    // The result wraps an optional: success with an empty optional means there is no plan, which
    // differs from an error.
    ASSERT_EQ(plan->has_value(), c.want_tests.has_value());
    if (c.want_tests) {
      ASSERT_EQ((*plan)->size(), *c.want_tests);
      // The second entry shows that the server's order is kept; the size check above makes the
      // index valid.
      EXPECT_EQ((**plan)[1].ID, 9);
      EXPECT_EQ((**plan)[1].Selector, "B");
    }
  }
}

TEST(FetchJobRunPlanTest, OptionsUseTheirFlagNames) {
  config::Store store;
  // Both values are stored as text under their flag names, so Unmarshal has to find the field by
  // name and convert "20" to the number 20.
  store.SetExplicit("job-run-id", std::string("20"));
  store.SetExplicit("output-file", std::string("plan.json"));
  JobRunPlanOptions opts;
  ASSERT_TRUE(config::Unmarshal(store, opts));
  EXPECT_EQ(opts.JobRunID, 20);
  EXPECT_EQ(opts.OutputFile, "plan.json");
}

}  // namespace
}  // namespace vantle::testplan
