/*
 * Fetches a job run's test plan; having nothing to run is a success holding no plan, so callers
 * must check the optional as well as the error.
 */
#include "testplan/fetch.hpp"

namespace vantle::testplan {

Result<std::optional<api::List<api::TestCaseInfo>>> FetchJobRunPlan(
    api::job_runs::Service& job_runs, std::int64_t job_run_id, std::ostream& out) {
  if (job_run_id == 0) {
    out << "No information about active job run...\n" << std::flush;
    return std::nullopt;
  }
  VANTLE_TRY_ASSIGN(auto tests, job_runs.TestPlan(job_run_id));
  if (tests.empty()) {
    out << "There is not test cases in plan...\n" << std::flush;
    return std::nullopt;
  }
  return std::optional(std::move(tests));
}

}  // namespace vantle::testplan
