#pragma once
// Every record exchanged with the Quarnel server.
//
// JSON form: keys in declaration order; fields marked "omitempty" below are left out when they hold
// their zero value; a list that was never filled is written as null, a filled one (even empty) as
// an array. Reading matches keys exactly first, then without regard to case, ignores unknown keys
// and leaves missing keys at their zero value. The conversions live in models.cpp.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "common/duration.hpp"
#include "common/error.hpp"
#include "common/json_reader.hpp"

namespace vantle::api {

using Json = JsonValue;

// A list that remembers whether it was ever filled: one that is empty and never filled is written
// as JSON null, like a missing list in a reply. Any element added, or MarkFilled(), makes it an
// array.
template <class T>
class List : public std::vector<T> {
 public:
  List() = default;
  List(std::initializer_list<T> items) : std::vector<T>(items), filled_(true) {}
  explicit List(std::vector<T> items) : std::vector<T>(std::move(items)), filled_(true) {}

  // An empty list that is written as [] rather than null.
  static List Empty() {
    List l;
    l.filled_ = true;
    return l;
  }
  // True when the list would be written as null.
  bool IsNull() const { return this->empty() && !filled_; }
  void MarkFilled() { filled_ = true; }

 private:
  bool filled_ = false;
};

// ---- Paged envelope ----

// One page of a list reply.
template <class T>
struct Page {
  std::int64_t Size = 0;        // size
  std::int64_t Number = 0;      // number, counting from 0
  std::int64_t TotalPages = 0;  // totalPages
  bool Last = false;            // last
  List<T> Content;              // content
};

// ---- Account and projects ----

// The signed-in user.
struct Account {
  std::int64_t ID = 0;    // id
  std::string Username;   // username
  std::string Email;      // email, omitempty
  std::string FirstName;  // firstName
  std::string LastName;   // lastName
  bool Enabled = false;   // enabled
  bool Approved = false;  // approved
};

struct Project {
  std::int64_t ID = 0;  // id
  std::string Name;     // name
  bool Public = false;  // isPublic
};

// ---- Jobs ----

// A parameter of a CI job.
struct JobParameter {
  std::int64_t ID = 0;       // id, omitempty
  std::string Name;          // name
  std::string DefaultValue;  // defaultValue
};

struct Job {
  std::int64_t ID = 0;            // id, omitempty
  std::int64_t ProjectID = 0;     // projectId
  std::string ExternalID;         // externalId: the CI's identity of the job (job UID)
  std::string URL;                // url
  std::string Name;               // name
  std::string Type;               // type: CI type name
  List<JobParameter> Parameters;  // parameters
};

struct Jobs {
  std::int64_t Size = 0;
  std::int64_t Number = 0;
  std::int64_t TotalPages = 0;
  bool Last = false;
  List<Job> Content;
};

// ---- Launches ----

struct LaunchTag {
  std::int64_t ID = 0;  // id
  std::string Name;     // name
};

// A result count of one status.
struct StatusCount {
  std::string Status;      // status
  std::int64_t Count = 0;  // count
};

// A launch: one collection of results on the server.
struct Launch {
  std::int64_t ID = 0;          // id, omitempty
  std::int64_t ProjectID = 0;   // projectId
  std::string Name;             // name
  List<LaunchTag> Tags;         // tags
  List<StatusCount> Statistic;  // statistic: result counts by status
  bool Closed = false;          // closed: accepts no more results
  bool External = false;        // external
  bool Ready = false;           // ready
};

struct Launches {
  std::int64_t Size = 0;
  std::int64_t Number = 0;
  std::int64_t TotalPages = 0;
  bool Last = false;
  List<Launch> Content;
};

// Body of the launch-create call.
struct LaunchCreateRequest {
  std::int64_t ProjectID = 0;  // projectId
  std::string Name;            // name, omitempty
  bool AutoClose = false;      // autoclose
  List<std::string> Tags;      // tags: tag names
};

// Body of one merge call: launch From is merged into launch To.
struct LaunchMergeRequest {
  std::int64_t From = 0;  // from
  std::int64_t To = 0;    // to
};

// An issue link added to a launch.
struct Issue {
  std::int64_t ID = 0;             // id, omitempty
  std::string Name;                // name: the issue key
  std::int64_t IntegrationID = 0;  // integrationId
  std::string URL;                 // url, omitempty
  std::string Summary;             // summary, omitempty
  std::string Status;              // status, omitempty
  bool Closed = false;             // closed, omitempty
};

// Processing state of a launch.
struct Progress {
  bool Ready = false;  // ready
};

// ---- Test cases and test plans ----

struct TestCase {
  std::int64_t ID = 0;         // id, omitempty
  std::int64_t ProjectID = 0;  // projectId
  std::string Name;            // name
  std::string FullName;        // fullName
};

// One entry of a test plan.
struct TestCaseInfo {
  std::int64_t ID = 0;   // id
  std::string Selector;  // selector: the test's full name as the test framework knows it
};

// The test plan file.
struct TestPlan {
  std::string Version;       // version
  List<TestCaseInfo> Tests;  // tests
};

// ---- Job runs and upload sessions ----

// The CI of a job-run start request.
struct ExternalCi {
  std::string Endpoint;  // endpoint, omitempty
  std::string Type;      // type: CI type name
};

// A parameter of a job in a job-run start request.
struct ExternalJobParameter {
  std::string Name;          // name
  std::string DefaultValue;  // defaultValue
  bool Required = false;     // required
};

// The job of a job-run start request.
struct ExternalJob {
  std::int64_t ID = 0;                    // id, omitempty
  std::string UID;                        // uid: job UID
  std::string Name;                       // name
  std::string URL;                        // url
  List<ExternalJobParameter> Parameters;  // parameters
};

// A parameter value of a job run.
struct ExternalJobRunParameter {
  std::string Name;   // name
  std::string Value;  // value
};

// The job run of a job-run start request.
struct ExternalJobRun {
  std::int64_t ID = 0;                       // id, omitempty
  std::string UID;                           // uid: job-run UID
  std::string Name;                          // name
  std::string URL;                           // url
  List<ExternalJobRunParameter> Parameters;  // parameters
};

// The launch of a job-run start request.
struct ExternalLaunch {
  std::int64_t ID = 0;     // id, omitempty
  std::string Name;        // name
  List<std::string> Tags;  // tags
  bool AutoClose = false;  // autoclose
};

// Body of the job-run start call.
struct ExternalRunStartRequest {
  std::int64_t ProjectID = 0;  // projectId
  ExternalCi Ci;               // ci
  ExternalJob Job;             // job
  ExternalJobRun JobRun;       // jobRun
  ExternalLaunch Launch;       // launch
};

// Body of the job-run stop call.
struct ExternalRunStopRequest {
  std::int64_t ProjectID = 0;  // projectId
  std::string JobUID;          // jobUid
  std::string JobRunUID;       // jobRunUid
  std::string Status;          // status: final state of the job run
};

// Reply of job-run start, lookup and stop.
struct ExternalRunResponse {
  std::int64_t ProjectID = 0;  // projectId
  std::int64_t LaunchID = 0;   // launchId
  std::int64_t JobID = 0;      // jobId
  std::int64_t JobRunID = 0;   // jobRunId
};

// A variable of an upload session's environment.
struct TestSessionVariable {
  std::string Key;    // key
  std::string Value;  // value
};

// Body of the session-create call for a job run.
struct JobRunSessionRequest {
  std::int64_t ProjectID = 0;             // projectId
  std::string JobUID;                     // jobUid
  std::string JobRunUID;                  // jobRunUid
  std::int64_t JobRunID = 0;              // jobRunId, omitempty
  List<TestSessionVariable> Environment;  // environment
};

// Body of the session-create call for a launch.
struct ManualSessionRequest {
  std::int64_t ProjectID = 0;             // projectId
  std::int64_t LaunchID = 0;              // launchId
  List<TestSessionVariable> Environment;  // environment
};

// Reply of both session-create calls; ID is the upload session used by the file upload.
struct TestSessionResponse {
  std::int64_t ID = 0;         // id
  std::int64_t ProjectID = 0;  // projectId
  std::int64_t LaunchID = 0;   // launchId
  std::int64_t JobID = 0;      // jobId
  std::int64_t JobRunID = 0;   // jobRunId
};

// ---- JSON conversions ----

// Every record with a JSON form. Each gets `to_json` (so `Json j = record;` writes it) and
// `DecodeJSON`, which fails on a value of the wrong JSON type ("json: cannot unmarshal string into
// field Launch.id of type int64") and leaves a field as it is when its value is JSON null.
#define VANTLE_API_JSON_RECORDS(X) \
  X(Account)                       \
  X(Project)                       \
  X(JobParameter)                  \
  X(Job)                           \
  X(Jobs)                          \
  X(LaunchTag)                     \
  X(StatusCount)                   \
  X(Launch)                        \
  X(Launches)                      \
  X(LaunchCreateRequest)           \
  X(LaunchMergeRequest)            \
  X(Issue)                         \
  X(Progress)                      \
  X(TestCase)                      \
  X(TestCaseInfo)                  \
  X(TestPlan)                      \
  X(ExternalCi)                    \
  X(ExternalJobParameter)          \
  X(ExternalJob)                   \
  X(ExternalJobRunParameter)       \
  X(ExternalJobRun)                \
  X(ExternalLaunch)                \
  X(ExternalRunStartRequest)       \
  X(ExternalRunStopRequest)        \
  X(ExternalRunResponse)           \
  X(TestSessionVariable)           \
  X(JobRunSessionRequest)          \
  X(ManualSessionRequest)          \
  X(TestSessionResponse)           \
  X(Page<Project>)                 \
  X(Page<TestCase>)

#define VANTLE_API_DECLARE_JSON(Type)       \
  void to_json(Json& j, const Type& value); \
  Status DecodeJSON(const Json& j, Type& value);
VANTLE_API_JSON_RECORDS(VANTLE_API_DECLARE_JSON)
#undef VANTLE_API_DECLARE_JSON

// Scalars, so that lists of texts read and write like lists of records.
Status DecodeJSON(const Json& j, std::string& value);
Status DecodeJSON(const Json& j, std::int64_t& value);
Status DecodeJSON(const Json& j, bool& value);

// A list: null when never filled, else an array of its elements.
template <class T>
void to_json(Json& j, const List<T>& list) {
  if (list.IsNull()) {
    j = nullptr;
    return;
  }
  j = Json::array();
  for (const T& item : list) j.push_back(Json(item));
}

// Reads a JSON array into a list (null leaves it unchanged); a non-array fails.
template <class T>
Status DecodeJSON(const Json& j, List<T>& list) {
  if (j.is_null()) return Ok();
  List<T> out = List<T>::Empty();
  VANTLE_TRY(ForEachJsonElement(j, "a list", [&out](const Json& item) -> Status {
    T value{};
    VANTLE_TRY(DecodeJSON(item, value));
    out.push_back(std::move(value));
    return Ok();
  }));
  list = std::move(out);
  return Ok();
}

}  // namespace vantle::api
