#pragma once
// In-memory model of the server: accounts, projects, jobs, launches, test cases, job runs and
// upload sessions, seeded from a JSON fixture. Every operation takes one lock, so handlers running
// on many connection threads see a consistent state.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace vantle::standin {

using Json = nlohmann::ordered_json;

// A refusal of the API: the reply status and the text for the error body's "message".
struct ApiError {
  int status = 500;
  std::string message;
};

template <class T>
using Reply = tl::expected<T, ApiError>;

// Shorthand for returning an ApiError from a Reply-returning function.
inline tl::unexpected<ApiError> Refuse(int status, std::string message) {
  return tl::unexpected<ApiError>(ApiError{status, std::move(message)});
}

// One file stored by an upload, as the session remembers it.
struct StoredFile {
  std::string name;
  std::uint64_t size = 0;
};

// The whole server state. Thread-safe.
class State {
 public:
  // Replaces the state with the contents of a fixture document; returns an error text on a
  // malformed fixture and leaves the state empty then.
  tl::expected<void, std::string> Load(const Json& fixture);

  // The account that owns the given API token, if any.
  std::optional<Json> AccountByApiToken(const std::string& api_token) const;
  // The account with the given id as the API shows it (no API tokens).
  Reply<Json> Account(std::int64_t account_id) const;

  Reply<Json> ListProjects(std::int64_t page, std::int64_t size) const;
  Reply<Json> Project(std::int64_t id) const;

  Reply<Json> ListJobs(std::int64_t project_id) const;
  Reply<Json> Job(std::int64_t id) const;
  Reply<Json> JobByExternalId(std::int64_t project_id, const std::string& external_id) const;

  Reply<Json> SearchLaunches(std::int64_t project_id, const std::string& rql,
                             std::int64_t size) const;
  Reply<Json> Launch(std::int64_t id) const;
  Reply<Json> LaunchStatistic(std::int64_t id) const;
  // Counts one poll: a launch configured with "readyAfterPolls" turns ready after that many.
  Reply<Json> LaunchProgress(std::int64_t id);
  Reply<Json> CreateLaunch(const Json& request);
  Reply<void> DeleteLaunch(std::int64_t id);
  Reply<void> AddIssues(std::int64_t id, const Json& issues);
  Reply<Json> MergeLaunches(const Json& request);
  Reply<void> SetLaunchClosed(std::int64_t id, bool closed);

  Reply<Json> SearchTestCases(std::int64_t project_id, const std::string& rql, std::int64_t page,
                              std::int64_t size, const std::string& sort) const;

  Reply<Json> StartJobRun(const Json& request);
  Reply<Json> FindJobRun(std::int64_t project_id, const std::string& job_uid,
                         const std::string& job_run_uid) const;
  Reply<Json> StopJobRun(const Json& request);
  Reply<Json> JobRunPlan(std::int64_t id) const;

  Reply<Json> CreateJobRunSession(const Json& request);
  Reply<Json> CreateManualSession(const Json& request);
  // Succeeds when the session exists and its launch still accepts results.
  Reply<void> CheckUploadTarget(std::int64_t session_id) const;
  void RecordUpload(std::int64_t session_id, const std::vector<StoredFile>& files);

  // The whole state as JSON, for the admin endpoint and test assertions.
  Json Snapshot() const;

 private:
  struct LaunchRecord {
    Json data;                       // id, projectId, name, tags, closed, external
    Json statistic = Json::array();  // what the statistic endpoint answers
    bool ready = true;
    std::int64_t ready_after_polls = 0;
    std::int64_t polls = 0;
    Json issues = Json::array();
  };
  struct SessionRecord {
    Json data;  // id, projectId, launchId, jobId, jobRunId
    Json environment = Json::array();
    std::vector<StoredFile> files;
  };

  Json LaunchReplyLocked(const LaunchRecord& launch) const;
  Reply<Json> ExternalRunReplyLocked(const Json& job_run) const;
  const Json* FindJobRunLocked(std::int64_t project_id, const std::string& job_uid,
                               const std::string& job_run_uid) const;
  std::int64_t FindOrCreateJobLocked(std::int64_t project_id, const Json& job);
  std::int64_t CreateLaunchLocked(std::int64_t project_id, const std::string& name,
                                  const Json& tag_names);
  Json NewSessionLocked(std::int64_t project_id, std::int64_t launch_id, std::int64_t job_id,
                        std::int64_t job_run_id, const Json& environment);

  mutable std::mutex mutex_;
  std::vector<Json> accounts_;
  std::map<std::int64_t, Json> projects_;
  std::map<std::int64_t, Json> jobs_;
  std::map<std::int64_t, LaunchRecord> launches_;
  std::map<std::int64_t, Json> test_cases_;
  std::map<std::int64_t, Json> job_runs_;
  std::map<std::int64_t, SessionRecord> sessions_;
  std::int64_t next_id_ = 1000;  // new jobs, launches, job runs, sessions and tags
};

}  // namespace vantle::standin
