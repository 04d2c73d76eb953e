/*
 * Turns typed calls into HTTP exchanges with the server's REST paths and turns the replies back
 * into records. ServiceV1Impl hands out small service objects that share one client; each method
 * formats a path, adds a JSON body where needed and passes both to Call, which decodes the reply,
 * or to Send, which ignores it. Two paths differ: file uploads build their own request and wrap
 * its errors, and fetched launches are filled in by further calls before they are returned. Link
 * building sends nothing.
 */
#include "api/service.hpp"

#include <fmt/format.h>

#include "common/secrets.hpp"

namespace vantle::api {
namespace {

using http::Client;

// The prefixes have no host and no trailing slash, so the methods add the separator themselves.
// Only the account prefix lies outside /api/rs.
constexpr std::string_view kUpload = "/api/rs/upload";
constexpr std::string_view kJobRun = "/api/rs/jobrun";
constexpr std::string_view kJob = "/api/rs/job";
constexpr std::string_view kLaunch = "/api/rs/launch";
constexpr std::string_view kProject = "/api/rs/project";
constexpr std::string_view kTestCase = "/api/rs/testcase";
constexpr std::string_view kAccount = "/api/uaa/account";

// One exchange whose JSON reply is read into a fresh T; errors are the client's, unchanged.
template <class T>
Result<T> Call(Client& client, std::string_view method, const std::string& path,
               const std::optional<Json>& body = std::nullopt) {
  // A request that cannot be built returns its error here, before anything is sent.
  VANTLE_TRY_ASSIGN(auto request, client.NewRequest(method, path, body));
  // Value-initialized because decoding leaves missing keys alone: a field absent from the reply
  // then reads as zero or empty.
  T reply{};
  VANTLE_TRY(http::DoInto(client, request, reply));
  return reply;
}

// One exchange whose reply body is not needed.
Status Send(Client& client, std::string_view method, const std::string& path,
            const std::optional<Json>& body = std::nullopt) {
  VANTLE_TRY_ASSIGN(auto request, client.NewRequest(method, path, body));
  // The null target means no reply is decoded, so success rests on the exchange alone.
  VANTLE_TRY(client.Do(request, nullptr));
  return Ok();
}

// Every service holds the one shared client and nothing else.
class Base {
 public:
  // Shared ownership lets a service outlive the ServiceV1 object that created it.
  explicit Base(std::shared_ptr<Client> client) : client_(std::move(client)) {}

 protected:
  Client& Http() { return *client_; }
  std::shared_ptr<Client> client_;
};

// Base is inherited privately here and in the classes below, so callers holding the public
// interface cannot reach the client through it.
class AccountService final : public account::Service, Base {
 public:
  using Base::Base;
  Result<Account> Get() override {
    return Call<Account>(Http(), "GET", fmt::format("{}/me", kAccount));
  }
};

class JobRunsService final : public job_runs::Service, Base {
 public:
  using Base::Base;
  // The reply is read as a bare array of entries, not as the TestPlan record with its version. Id
  // 7 asks for /api/rs/jobrun/7/plan.
  Result<List<TestCaseInfo>> TestPlan(std::int64_t id) override {
    return Call<List<TestCaseInfo>>(Http(), "GET", fmt::format("{}/{}/plan", kJobRun, id));
  }
};

class JobsService final : public jobs::Service, Base {
 public:
  using Base::Base;
  Result<Job> Get(std::int64_t id) override {
    return Call<Job>(Http(), "GET", fmt::format("{}/{}", kJob, id));
  }
  // The external id is free text and is escaped: a raw "a&b" would end the parameter at "a" and
  // start another one.
  Result<Job> GetByExternalID(std::int64_t project_id, std::string_view external_id) override {
    return Call<Job>(Http(), "GET",
                     fmt::format("{}?projectId={}&externalId={}", kJob, project_id,
                                 http::QueryEscape(external_id)));
  }
  Result<api::Jobs> List(std::int64_t project_id) override {
    return Call<api::Jobs>(Http(), "GET", fmt::format("{}?projectId={}", kJob, project_id));
  }
};

class LaunchesService final : public launches::Service, Base {
 public:
  using Base::Base;

  Status AddIssue(std::int64_t id, const std::vector<Issue>& issues) override {
    // Starts as an array so that an empty issue list is sent as [] and not as null. All issues go
    // out in one request.
    Json body = Json::array();
    for (const Issue& issue : issues) body.push_back(Json(issue));
    return Send(Http(), "POST", fmt::format("{}/{}/{}", kLaunch, id, "issue/export"), body);
  }
  Status Close(std::int64_t id) override {
    return Send(Http(), "POST", fmt::format("{}/{}/{}", kLaunch, id, "close"));
  }
  // The reply is returned as decoded, without the Complete step that Get and List apply, so
  // Statistic and Ready hold only what this reply carried. Merge does the same.
  Result<Launch> Create(const LaunchCreateRequest& request) override {
    return Call<Launch>(Http(), "POST", fmt::format("{}/{}", kLaunch, "new"), Json(request));
  }
  Status Delete(std::int64_t id) override {
    return Send(Http(), "DELETE", fmt::format("{}/{}", kLaunch, id));
  }
  // Takes three calls: the launch, its statistic and its progress. If either of the last two
  // fails, the whole Get fails and no half-filled launch is returned.
  Result<Launch> Get(std::int64_t id) override {
    auto launch = Call<Launch>(Http(), "GET", fmt::format("{}/{}", kLaunch, id));
    if (!launch) return launch;
    VANTLE_TRY(Complete(*launch));
    return launch;
  }
  // Fetches a single page and sends no page number; the caller sees from TotalPages whether there
  // is more.
  Result<api::Launches> List(std::int64_t project_id, std::string_view query,
                             std::int64_t size) override {
    auto page = Call<api::Launches>(Http(), "GET",
                                    fmt::format("{}/__search?projectId={}&rql={}&size={}", kLaunch,
                                                project_id, http::QueryEscape(query), size));
    if (!page) return page;
    // Adds two calls per launch, one after another: a page of 10 launches takes 1 + 2 * 10 = 21
    // calls. The first failure drops the whole page.
    for (Launch& launch : page->Content) VANTLE_TRY(Complete(launch));
    return page;
  }
  Result<Launch> Merge(const LaunchMergeRequest& request) override {
    return Call<Launch>(Http(), "POST", fmt::format("{}/{}", kLaunch, "merge"), Json(request));
  }
  Result<api::Progress> Progress(std::int64_t id) override {
    return Call<api::Progress>(Http(), "GET", fmt::format("{}/{}/progress", kLaunch, id));
  }
  Status Reopen(std::int64_t id) override {
    return Send(Http(), "POST", fmt::format("{}/{}/{}", kLaunch, id, "reopen"));
  }
  // Inside this class List and Progress name methods, so the types of the same names need the
  // api:: prefix.
  Result<api::List<StatusCount>> Statistic(std::int64_t id) override {
    return Call<api::List<StatusCount>>(Http(), "GET", fmt::format("{}/{}/statistic", kLaunch, id));
  }

 private:
  // Appends the launch's statistic and takes its readiness from the progress call.
  Status Complete(Launch& launch) {
    VANTLE_TRY_ASSIGN(auto statistic, Statistic(launch.ID));
    // Entries decoded with the launch itself stay in front of these, so running Complete twice on
    // one launch would list the counts twice.
    for (StatusCount& count : statistic) launch.Statistic.push_back(std::move(count));
    VANTLE_TRY_ASSIGN(auto progress, Progress(launch.ID));
    // Replaces whatever readiness the launch reply held.
    launch.Ready = progress.Ready;
    return Ok();
  }
};

class LinksService final : public links::Service, Base {
 public:
  using Base::Base;
  // Links are for people and reports: an endpoint's password is never part of one.
  std::string GetJobRunURL(std::int64_t job_run_id) override {
    // Redaction applies to the base URL text only; the client keeps its own URL unchanged for
    // requests.
    return fmt::format("{}/jobrun/{}", RedactUrlPasswords(Http().BaseURL().String()), job_run_id);
  }
  std::string GetLaunchURL(std::int64_t launch_id) override {
    return fmt::format("{}/launch/{}", RedactUrlPasswords(Http().BaseURL().String()), launch_id);
  }
};

class ProjectsService final : public projects::Service, Base {
 public:
  using Base::Base;
  Result<Project> Get(std::int64_t id) override {
    return Call<Project>(Http(), "GET", fmt::format("{}/{}", kProject, id));
  }
  // Pages count from 0. The arguments and the Page result fit the fetch function that CollectPages
  // expects.
  Result<Page<Project>> List(std::int64_t page, std::int64_t size) override {
    return Call<Page<Project>>(Http(), "GET",
                               fmt::format("{}?page={}&size={}", kProject, page, size));
  }
};

class TestCasesService final : public test_cases::Service, Base {
 public:
  using Base::Base;
  Result<Page<TestCase>> List(std::int64_t project_id, std::string_view query, std::int64_t page,
                              std::int64_t size) override {
    // Only the query is free text and needs escaping. The fixed sort, highest id first, gives
    // separately requested pages one common order.
    std::string search = fmt::format("projectId={}&rql={}&page={}&size={}&sort=id,desc", project_id,
                                     http::QueryEscape(query), page, size);
    return Call<Page<TestCase>>(Http(), "GET",
                                fmt::format("{}/{}?{}", kTestCase, "__search", search));
  }
};

class UploadService final : public upload::Service, Base {
 public:
  using Base::Base;

  Result<TestSessionResponse> CreateJobRunSession(const JobRunSessionRequest& request) override {
    return Call<TestSessionResponse>(Http(), "POST", fmt::format("{}/{}", kUpload, "session"),
                                     Json(request));
  }
  // Uses the same path as CreateJobRunSession; manual=true and a body naming a launch instead of a
  // job run tell the two apart.
  Result<TestSessionResponse> CreateManualSession(const ManualSessionRequest& request) override {
    return Call<TestSessionResponse>(
        Http(), "POST", fmt::format("{}/{}?manual=true", kUpload, "session"), Json(request));
  }
  // Both UIDs come from the CI and may hold reserved characters, so each is escaped on its own.
  Result<ExternalRunResponse> GetJobRunByUID(std::int64_t project_id, std::string_view job_uid,
                                             std::string_view job_run_uid) override {
    return Call<ExternalRunResponse>(
        Http(), "GET",
        fmt::format("{}/{}?projectId={}&jobUid={}&jobRunUid={}", kUpload, "jobrun", project_id,
                    http::QueryEscape(job_uid), http::QueryEscape(job_run_uid)));
  }
  Result<ExternalRunResponse> StartJobRun(const ExternalRunStartRequest& request) override {
    return Call<ExternalRunResponse>(Http(), "POST", fmt::format("{}/{}", kUpload, "start"),
                                     Json(request));
  }
  Result<ExternalRunResponse> StopJobRun(const ExternalRunStopRequest& request) override {
    return Call<ExternalRunResponse>(Http(), "POST", fmt::format("{}/{}", kUpload, "stop"),
                                     Json(request));
  }
  // Sends all the files in one request, so the result covers the batch as a whole and does not say
  // which file caused a failure.
  Status Upload(std::int64_t session_id, const std::vector<std::string>& files,
                const concurrency::Context& cancel) override {
    auto request = Http().NewFileUploadRequest(
        "POST", fmt::format("{}/file?id={}", kUpload, session_id), files);
    if (!request) return Fail(std::move(request.error()));  // a file error, nothing sent
    // Must be set before Do, which receives the request together with its cancel context.
    request->Cancel = cancel;
    auto response = Http().Do(*request, nullptr);
    if (!response) {
      // Keep the cause reachable (kind and status) so the batch uploader can judge retries.
      Error cause = std::move(response.error());
      // The text is built while cause still owns its message; the next statement moves cause away.
      // Session 42 with the message "timeout" gives "failed sending upload request: sess: 42, err:
      // timeout".
      std::string text = fmt::format("failed sending upload request: sess: {}, err: {}", session_id,
                                     cause.message);
      return Fail(Error::Wrap(std::move(text), std::move(cause)));
    }
    return Ok();
  }
};

// Each accessor creates a new service object. The services keep no state besides the client, so
// repeated calls are cheap and the results interchangeable.
class ServiceV1Impl final : public ServiceV1 {
 public:
  explicit ServiceV1Impl(std::shared_ptr<Client> client) : client_(std::move(client)) {}
  std::shared_ptr<account::Service> Account() override {
    return std::make_shared<AccountService>(client_);
  }
  std::shared_ptr<job_runs::Service> JobRuns() override {
    return std::make_shared<JobRunsService>(client_);
  }
  std::shared_ptr<jobs::Service> Jobs() override { return std::make_shared<JobsService>(client_); }
  std::shared_ptr<launches::Service> Launches() override {
    return std::make_shared<LaunchesService>(client_);
  }
  std::shared_ptr<links::Service> Links() override {
    return std::make_shared<LinksService>(client_);
  }
  std::shared_ptr<projects::Service> Projects() override {
    return std::make_shared<ProjectsService>(client_);
  }
  std::shared_ptr<test_cases::Service> TestCases() override {
    return std::make_shared<TestCasesService>(client_);
  }
  std::shared_ptr<upload::Service> Upload() override {
    return std::make_shared<UploadService>(client_);
  }

 private:
  std::shared_ptr<Client> client_;
};

}  // namespace

// The client must not be null, because the services dereference it without a check when they are
// used. The caller may keep its own reference to the same client.
std::shared_ptr<ServiceV1> NewServiceV1(std::shared_ptr<http::Client> client) {
  return std::make_shared<ServiceV1Impl>(std::move(client));
}

}  // namespace vantle::api
