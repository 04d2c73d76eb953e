#pragma once
// The server facade and the per-resource services behind it. Every operation is one HTTP exchange
// through the shared client (the launch fetch and list make a few); errors are the client's,
// returned unchanged, except Upload's, which names the session. Services hold only the client:
// creating one costs nothing, and all are safe to use from several threads.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/models.hpp"
#include "common/error.hpp"
#include "http/client.hpp"

namespace vantle::api {

namespace account {
// The signed-in account.
class Service {
 public:
  virtual ~Service() = default;
  // GET /api/uaa/account/me.
  virtual Result<Account> Get() = 0;
};
}  // namespace account

namespace job_runs {
// Job runs as the test-plan source.
class Service {
 public:
  virtual ~Service() = default;
  // The test cases chosen for job run `id` (GET /api/rs/jobrun/<id>/plan).
  virtual Result<List<TestCaseInfo>> TestPlan(std::int64_t id) = 0;
};
}  // namespace job_runs

namespace jobs {
// CI jobs known to the server.
class Service {
 public:
  virtual ~Service() = default;
  // GET /api/rs/job/<id>.
  virtual Result<Job> Get(std::int64_t id) = 0;
  // The job whose external ID (job UID) is `external_id`, in a project.
  virtual Result<Job> GetByExternalID(std::int64_t project_id, std::string_view external_id) = 0;
  // The jobs of a project.
  virtual Result<api::Jobs> List(std::int64_t project_id) = 0;
};
}  // namespace jobs

namespace launches {
// Launches: one collection of results each.
class Service {
 public:
  virtual ~Service() = default;
  // Adds issue links to launch `id`.
  virtual Status AddIssue(std::int64_t id, const std::vector<Issue>& issues) = 0;
  // POST /api/rs/launch/<id>/close: the launch accepts no more results.
  virtual Status Close(std::int64_t id) = 0;
  // POST /api/rs/launch/new; the reply is the new launch.
  virtual Result<Launch> Create(const LaunchCreateRequest& request) = 0;
  // DELETE /api/rs/launch/<id>.
  virtual Status Delete(std::int64_t id) = 0;
  // Launch `id` with its statistic appended and its Ready flag from the progress call (3 requests).
  virtual Result<Launch> Get(std::int64_t id) = 0;
  // Launches of a project matching a VQL expression, each completed as by Get (1 + 2n requests).
  virtual Result<api::Launches> List(std::int64_t project_id, std::string_view query,
                                     std::int64_t size) = 0;
  // Merges launch `From` into launch `To`.
  virtual Result<Launch> Merge(const LaunchMergeRequest& request) = 0;
  // Processing state of launch `id`.
  virtual Result<api::Progress> Progress(std::int64_t id) = 0;
  // POST /api/rs/launch/<id>/reopen.
  virtual Status Reopen(std::int64_t id) = 0;
  // Result counts by status of launch `id`.
  virtual Result<api::List<StatusCount>> Statistic(std::int64_t id) = 0;
};
}  // namespace launches

namespace links {
// Web addresses of the server's pages, built from the endpoint (its path kept); no server call.
class Service {
 public:
  virtual ~Service() = default;
  // "<endpoint>/jobrun/<id>".
  virtual std::string GetJobRunURL(std::int64_t job_run_id) = 0;
  // "<endpoint>/launch/<id>".
  virtual std::string GetLaunchURL(std::int64_t launch_id) = 0;
};
}  // namespace links

namespace projects {
class Service {
 public:
  virtual ~Service() = default;
  // GET /api/rs/project/<id>.
  virtual Result<Project> Get(std::int64_t id) = 0;
  // One page of projects.
  virtual Result<Page<Project>> List(std::int64_t page, std::int64_t size) = 0;
};
}  // namespace projects

namespace test_cases {
class Service {
 public:
  virtual ~Service() = default;
  // One page of the test cases of a project matching a VQL expression, newest first.
  virtual Result<Page<TestCase>> List(std::int64_t project_id, std::string_view query,
                                      std::int64_t page, std::int64_t size) = 0;
};
}  // namespace test_cases

namespace upload {
// Job runs and upload sessions: the road of the results.
class Service {
 public:
  virtual ~Service() = default;
  // Opens an upload session in a job run.
  virtual Result<TestSessionResponse> CreateJobRunSession(const JobRunSessionRequest& request) = 0;
  // Opens an upload session directly in a launch.
  virtual Result<TestSessionResponse> CreateManualSession(const ManualSessionRequest& request) = 0;
  // Finds a job run by its CI identities; a job run unknown to the server fails with status 404.
  virtual Result<ExternalRunResponse> GetJobRunByUID(std::int64_t project_id,
                                                     std::string_view job_uid,
                                                     std::string_view job_run_uid) = 0;
  // Starts (registers) a job run; the reply names its launch.
  virtual Result<ExternalRunResponse> StartJobRun(const ExternalRunStartRequest& request) = 0;
  // Stops a job run with its final status.
  virtual Result<ExternalRunResponse> StopJobRun(const ExternalRunStopRequest& request) = 0;
  // Uploads files into session `session_id`. A missing or unreadable file fails before anything is
  // sent, with the file-system error; a failed send fails with
  // "failed sending upload request: sess: <id>, err: <cause>", keeping the cause's kind and HTTP
  // status. Cancelling `cancel` aborts the request (kind Canceled).
  virtual Status Upload(std::int64_t session_id, const std::vector<std::string>& files,
                        const concurrency::Context& cancel) = 0;
  // Upload that is never aborted.
  Status Upload(std::int64_t session_id, const std::vector<std::string>& files) {
    return Upload(session_id, files, concurrency::Context::Background());
  }
};
}  // namespace upload

// The facade: hands out the per-resource services, all over the one shared client.
class ServiceV1 {
 public:
  virtual ~ServiceV1() = default;
  virtual std::shared_ptr<account::Service> Account() = 0;
  virtual std::shared_ptr<job_runs::Service> JobRuns() = 0;
  virtual std::shared_ptr<jobs::Service> Jobs() = 0;
  virtual std::shared_ptr<launches::Service> Launches() = 0;
  virtual std::shared_ptr<links::Service> Links() = 0;
  virtual std::shared_ptr<projects::Service> Projects() = 0;
  virtual std::shared_ptr<test_cases::Service> TestCases() = 0;
  virtual std::shared_ptr<upload::Service> Upload() = 0;
};

// The facade over a client; creating it sends nothing.
std::shared_ptr<ServiceV1> NewServiceV1(std::shared_ptr<http::Client> client);

}  // namespace vantle::api
