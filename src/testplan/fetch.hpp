#pragma once
// Fetching the test plan of a job run from the server, shared by `job-run plan` and `watch`.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "api/models.hpp"
#include "api/service.hpp"
#include "common/error.hpp"

namespace vantle::testplan {

// The options that name the job run and the plan file: filled from the configuration store.
struct JobRunPlanOptions {
  std::int64_t JobRunID = 0;  // job-run-id
  std::string OutputFile;     // output-file
  template <class V>
  void Visit(V& v) {
    v("job-run-id", JobRunID);
    v("output-file", OutputFile);
  }
};

// The test cases the server chose for job run `job_run_id`. Without a job run (id 0) it prints
// "No information about active job run..." and, for an empty plan, "There is not test cases in
// plan..." to `out`, and returns no plan; the server is not asked without a job run. The server's
// error is returned unchanged.
Result<std::optional<api::List<api::TestCaseInfo>>> FetchJobRunPlan(
    api::job_runs::Service& job_runs, std::int64_t job_run_id, std::ostream& out);

}  // namespace vantle::testplan
