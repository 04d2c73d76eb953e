/*
 * Lets session code run against the service interface without a network. A test keeps a shared
 * pointer to one FakeServer, sets replies in it, runs the code through a FakeFacade and reads the
 * records afterwards, even if the facade is already gone. The services hold nothing but that
 * pointer, so they all see the same replies. Operations that have no reply to set return the error
 * "not faked", which makes an unplanned call show up as a failure. The records have no lock, so
 * calls must not overlap between threads.
 */
#pragma once
// An in-memory server facade for the session controller and the job-run commands: each operation
// answers from a settable reply and records what it was asked. Links are built from
// `base_url` as the real links service builds them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/service.hpp"

namespace vantle::testing {

// What the fake server answers and what it received.
struct FakeServer {
  // The default replies fit together: project 3, launch 7, job run 9 and session 55. A test that
  // changes nothing gets a run that succeeds from start to end.
  Result<api::Account> account = api::Account{1, "ci-bot"};
  Result<api::Project> project = api::Project{3, "web", false};
  // The default job is found but blank, so a test that needs a name or parameters from the server
  // has to set them.
  Result<api::Job> job = api::Job{};
  // A function called on the spot fills just the named fields; the others, such as the closed
  // flag, keep their defaults.
  Result<api::Launch> launch = [] {
    api::Launch l;
    l.ID = 7;
    l.ProjectID = 3;
    l.Name = "Build #7";
    return l;
  }();
  Result<api::Launch> created_launch = [] {
    api::Launch l;
    // Differs from the 7 of the existing launch, so a test can tell which of the two a session was
    // opened in.
    l.ID = 8;
    l.ProjectID = 3;
    l.Name = "Launch-new";
    return l;
  }();
  Result<api::ExternalRunResponse> start = api::ExternalRunResponse{3, 7, 2, 9};
  Result<api::ExternalRunResponse> lookup = api::ExternalRunResponse{3, 7, 2, 9};
  Result<api::ExternalRunResponse> stop = api::ExternalRunResponse{3, 7, 2, 9};
  Result<api::TestSessionResponse> session = api::TestSessionResponse{55, 3, 7, 2, 9};
  Result<api::List<api::TestCaseInfo>> plan = api::List<api::TestCaseInfo>::Empty();
  Status upload = Ok();
  std::string base_url = "http://quarnel.test";  // what the links are built from

  // Building a link and calling a "not faked" operation leave no entry, so a test can compare this
  // list exactly with the requests it expects.
  std::vector<std::string> calls;  // operation names in order
  std::vector<std::int64_t> launch_gets;
  // Holds the uids asked for; the project id of the lookup is not kept.
  std::vector<std::string> job_lookups;
  std::vector<api::ExternalRunStartRequest> starts;
  std::vector<api::ExternalRunStopRequest> stops;
  std::vector<api::JobRunSessionRequest> job_run_sessions;
  std::vector<api::ManualSessionRequest> manual_sessions;
  std::vector<api::LaunchCreateRequest> launch_creates;
  // One pair per upload call: the session id and the paths sent with it.
  std::vector<std::pair<std::int64_t, std::vector<std::string>>> uploads;
  std::vector<std::int64_t> plan_requests;
};

// Every getter that returns a service makes a new object around the shared server. Nothing is
// cached in the services themselves, so calling a getter twice behaves like using one service.
class FakeFacade : public api::ServiceV1 {
 public:
  explicit FakeFacade(std::shared_ptr<FakeServer> server) : s_(std::move(server)) {}

  std::shared_ptr<api::account::Service> Account() override {
    return std::make_shared<AccountService>(s_);
  }
  std::shared_ptr<api::job_runs::Service> JobRuns() override {
    return std::make_shared<JobRunsService>(s_);
  }
  std::shared_ptr<api::jobs::Service> Jobs() override { return std::make_shared<JobsService>(s_); }
  std::shared_ptr<api::launches::Service> Launches() override {
    return std::make_shared<LaunchesService>(s_);
  }
  std::shared_ptr<api::links::Service> Links() override { return std::make_shared<Links_>(s_); }
  std::shared_ptr<api::projects::Service> Projects() override {
    return std::make_shared<ProjectsService>(s_);
  }
  // There is no test case service here, so code under test must not use this result.
  std::shared_ptr<api::test_cases::Service> TestCases() override { return nullptr; }
  std::shared_ptr<api::upload::Service> Upload() override {
    return std::make_shared<UploadService>(s_);
  }

 private:
  using Server = std::shared_ptr<FakeServer>;

  struct AccountService : api::account::Service {
    explicit AccountService(Server s) : s(std::move(s)) {}
    Result<api::Account> Get() override {
      // The call is recorded before the reply is returned, so a step that fails still appears in
      // the list. The other faked services work the same way.
      s->calls.push_back("account");
      return s->account;
    }
    Server s;
  };

  struct JobRunsService : api::job_runs::Service {
    explicit JobRunsService(Server s) : s(std::move(s)) {}
    Result<api::List<api::TestCaseInfo>> TestPlan(std::int64_t id) override {
      s->calls.push_back("plan");
      s->plan_requests.push_back(id);
      return s->plan;
    }
    Server s;
  };

  struct JobsService : api::jobs::Service {
    explicit JobsService(Server s) : s(std::move(s)) {}
    Result<api::Job> Get(std::int64_t) override { return Fail("not faked"); }
    Result<api::Job> GetByExternalID(std::int64_t, std::string_view uid) override {
      s->calls.push_back("job");
      // The uid arrives as a view, so it is copied into a string that outlives the call.
      s->job_lookups.emplace_back(uid);
      return s->job;
    }
    Result<api::Jobs> List(std::int64_t) override { return Fail("not faked"); }
    Server s;
  };

  struct LaunchesService : api::launches::Service {
    explicit LaunchesService(Server s) : s(std::move(s)) {}
    Status AddIssue(std::int64_t, const std::vector<api::Issue>&) override {
      return Fail("not faked");
    }
    Status Close(std::int64_t) override { return Fail("not faked"); }
    Result<api::Launch> Create(const api::LaunchCreateRequest& request) override {
      s->calls.push_back("launch-create");
      s->launch_creates.push_back(request);
      // The reply does not echo the request: whatever name is asked for, the launch comes back as
      // set in created_launch. What was asked is found in launch_creates.
      return s->created_launch;
    }
    Status Delete(std::int64_t) override { return Fail("not faked"); }
    Result<api::Launch> Get(std::int64_t id) override {
      s->calls.push_back("launch");
      // The id is recorded but does not select anything, so asking for launch 70 still returns the
      // one with ID 7 unless the test sets another reply.
      s->launch_gets.push_back(id);
      return s->launch;
    }
    Result<api::Launches> List(std::int64_t, std::string_view, std::int64_t) override {
      return Fail("not faked");
    }
    Result<api::Launch> Merge(const api::LaunchMergeRequest&) override { return Fail("not faked"); }
    Result<api::Progress> Progress(std::int64_t) override { return Fail("not faked"); }
    Status Reopen(std::int64_t) override { return Fail("not faked"); }
    Result<api::List<api::StatusCount>> Statistic(std::int64_t) override {
      return Fail("not faked");
    }
    Server s;
  };

  struct Links_ : api::links::Service {
    explicit Links_(Server s) : s(std::move(s)) {}
    std::string GetJobRunURL(std::int64_t id) override {
      // The base is read at each call, so a test can change it after the facade was handed over.
      // For id 9 the path is /jobrun/9.
      return fmt::format("{}/jobrun/{}", s->base_url, id);
    }
    std::string GetLaunchURL(std::int64_t id) override {
      return fmt::format("{}/launch/{}", s->base_url, id);
    }
    Server s;
  };

  struct ProjectsService : api::projects::Service {
    explicit ProjectsService(Server s) : s(std::move(s)) {}
    Result<api::Project> Get(std::int64_t) override {
      s->calls.push_back("project");
      return s->project;
    }
    Result<api::Page<api::Project>> List(std::int64_t, std::int64_t) override {
      return Fail("not faked");
    }
    Server s;
  };

  // Both ways to open a session share one reply. Which way was taken shows in the recorded name
  // and in which request list grew.
  struct UploadService : api::upload::Service {
    explicit UploadService(Server s) : s(std::move(s)) {}
    Result<api::TestSessionResponse> CreateJobRunSession(
        const api::JobRunSessionRequest& request) override {
      s->calls.push_back("job-run-session");
      s->job_run_sessions.push_back(request);
      return s->session;
    }
    Result<api::TestSessionResponse> CreateManualSession(
        const api::ManualSessionRequest& request) override {
      s->calls.push_back("manual-session");
      s->manual_sessions.push_back(request);
      return s->session;
    }
    Result<api::ExternalRunResponse> GetJobRunByUID(std::int64_t, std::string_view,
                                                    std::string_view) override {
      // None of the three arguments is kept, so a test can see that a lookup happened but not what
      // it asked for.
      s->calls.push_back("lookup");
      return s->lookup;
    }
    Result<api::ExternalRunResponse> StartJobRun(
        const api::ExternalRunStartRequest& request) override {
      s->calls.push_back("start");
      s->starts.push_back(request);
      return s->start;
    }
    Result<api::ExternalRunResponse> StopJobRun(
        const api::ExternalRunStopRequest& request) override {
      s->calls.push_back("stop");
      s->stops.push_back(request);
      return s->stop;
    }
    Status Upload(std::int64_t session_id, const std::vector<std::string>& files,
                  const concurrency::Context&) override {
      s->calls.push_back("upload");
      // Just the paths are stored and no file is opened, so tests can use names that do not exist.
      // The context is ignored, so cancelling has no effect here.
      s->uploads.emplace_back(session_id, files);
      return s->upload;
    }
    Server s;
  };

  Server s_;
};

// A server error as the HTTP client reports one.
inline tl::unexpected<Error> HttpError(int status, std::string text = "") {
  // The default text carries the status, for example "GET /api: 404 refused", so an error made
  // without a text still has a message to compare.
  if (text.empty()) text = fmt::format("GET /api: {} refused", status);
  return Fail(std::move(text), ErrorKind::Http, status);
}

}  // namespace vantle::testing
