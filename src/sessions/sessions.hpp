#pragma once
// Upload sessions: how results get a session on the server and how it ends.
//
// On a CI machine (ci-type set) the job run is started on the server, which gives its launch, a
// session is opened in that job run, and closing the session stops the job run with "passed".
// Elsewhere a launch is found or created and a "manual" session is opened in it. Every step prints
// one progress line through Out(), a replaceable stream, so `job-run env` can silence it.

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/service.hpp"
#include "common/error.hpp"
#include "concurrency/context.hpp"
#include "config/store.hpp"

namespace re2 {
class RE2;
}  // namespace re2

namespace vantle::sessions {

// What an upload is for: filled from the configuration store by key (the job-run flags and the CI
// defaults feed it).
struct Context {
  std::int64_t ProjectID = 0;              // project-id
  std::int64_t LaunchID = 0;               // launch-id: launch to upload into / to ask for
  std::string LaunchName;                  // launch-name: name of a launch to create
  std::vector<std::string> LaunchTags;     // launch-tags: tags of a launch to create
  std::string CIType;                      // ci-type: non-empty selects the CI uploader
  std::int64_t JobID = 0;                  // job-id
  std::string JobUID;                      // job-uid: the CI's identity of the job
  std::string JobURL;                      // job-url
  std::string JobName;                     // job-name
  std::vector<std::string> JobParameters;  // job-parameters: names of environment variables
  std::int64_t JobRunID = 0;               // job-run-id
  std::string JobRunUID;                   // job-run-uid: the CI's identity of this run
  std::string JobRunName;                  // job-run-name
  std::string JobRunURL;                   // job-run-url
  std::string JobRunBranch;                // job-run-branch
  // session-vars-exclude: regular expressions of environment variable names a session leaves out
  std::vector<std::string> SessionVarsExclude;
  // token: the API token, so that no session variable or printed line carries it
  std::string Token;

  template <class V>
  void Visit(V& v) {
    v("project-id", ProjectID);
    v("launch-id", LaunchID);
    v("launch-name", LaunchName);
    v("launch-tags", LaunchTags);
    v("ci-type", CIType);
    v("job-id", JobID);
    v("job-uid", JobUID);
    v("job-url", JobURL);
    v("job-name", JobName);
    v("job-parameters", JobParameters);
    v("job-run-id", JobRunID);
    v("job-run-uid", JobRunUID);
    v("job-run-name", JobRunName);
    v("job-run-url", JobRunURL);
    v("job-run-branch", JobRunBranch);
    v("session-vars-exclude", SessionVarsExclude);
    v("token", Token);
  }
};

// Where a session's results go, for the run report; 0 or empty where it does not apply.
struct SessionFacts {
  std::int64_t SessionID = 0;
  std::int64_t LaunchID = 0;
  std::int64_t JobRunID = 0;  // only for a session in a job run
  std::string ReportLink;
};

// An open upload session.
class ISession {
 public:
  virtual ~ISession() = default;
  // The session's identities and report link (no server call); none for a session that has none.
  virtual SessionFacts Facts() const { return {}; }
  // Ends the session; called once, after the last upload has returned.
  virtual Status Close() = 0;
  // Uploads the files into the session in one request; the upload service's error unchanged.
  // Cancelling `cancel` aborts the request. Safe to call from several threads at once.
  virtual Status UploadFiles(const std::vector<std::string>& files,
                             const concurrency::Context& cancel) = 0;
  // UploadFiles that is never aborted.
  Status UploadFiles(const std::vector<std::string>& files) {
    return UploadFiles(files, concurrency::Context::Background());
  }
};

// Obtains a session.
class IUploader {
 public:
  virtual ~IUploader() = default;
  // Opens a session, printing each step; a failure prints its line and returns the server's error.
  virtual Result<std::shared_ptr<ISession>> GetSession() = 0;
};

class CISession;

// A job run the server knows, started or found by this process. Always held by a shared_ptr
// (CIUploader makes it so): its sessions keep it alive.
class CIJobRun : public std::enable_shared_from_this<CIJobRun> {
 public:
  std::int64_t ProjectID = 0;
  std::int64_t LaunchID = 0;
  std::int64_t JobID = 0;
  std::int64_t JobRunID = 0;
  std::string JobUID;
  std::string JobRunUID;
  std::vector<std::string> SessionVarsExclude;  // from the context
  std::string Token;                            // from the context: kept out of variables and lines
  std::shared_ptr<api::ServiceV1> Vantle;

  // Opens a session in this job run. Fails when an exclude expression is invalid (before any
  // request), when the launch cannot be fetched, with "launch is closed" when it is closed, or with
  // the server's error when the session cannot be created.
  Result<std::shared_ptr<CISession>> GetSession();
  // "VANTLE_LAUNCH_ID=..\nVANTLE_LAUNCH_URL=..\nVANTLE_JOB_RUN_ID=..\nVANTLE_JOB_RUN_URL=.." (no
  // final line feed), for a shell to evaluate: a link holding characters the shell would act on
  // is written in single quotes.
  std::string GetEnvString() const;
  // Stops the job run with status "passed" and prints the report link; the server's error on
  // failure.
  Status Close();
};

// A session inside a job run.
class CISession : public ISession {
 public:
  CISession(std::shared_ptr<CIJobRun> job_run, std::int64_t session_id)
      : JobRun(std::move(job_run)), SessionID(session_id) {}
  // Prints "Session [<id>] finished" and stops the job run.
  Status Close() override;
  SessionFacts Facts() const override;
  using ISession::UploadFiles;
  Status UploadFiles(const std::vector<std::string>& files,
                     const concurrency::Context& cancel) override;

  std::shared_ptr<CIJobRun> JobRun;
  std::int64_t SessionID = 0;
};

// The CI path: job runs and their sessions.
class CIUploader : public IUploader {
 public:
  CIUploader(Context ctx, std::shared_ptr<api::ServiceV1> vantle)
      : ctx_(std::move(ctx)), vantle_(std::move(vantle)) {}
  // Starts the job run of the context: account, project and job are looked up and printed first.
  // A job unknown to the server is reported and the run still starts, without its parameters.
  Result<std::shared_ptr<CIJobRun>> CreateJobRun();
  // Finds the job run of the context by project, job UID and job-run UID. The server's error is
  // returned unchanged (status 404 when it knows no such job run).
  Result<std::shared_ptr<CIJobRun>> CurrentJobRun();
  // CreateJobRun, then a session in it. A started job run stays started if the session fails.
  Result<std::shared_ptr<ISession>> GetSession() override;

 private:
  Context ctx_;
  std::shared_ptr<api::ServiceV1> vantle_;
};

// A session directly in a launch.
class ManualSession : public ISession {
 public:
  ManualSession(std::int64_t launch_id, std::int64_t session_id,
                std::shared_ptr<api::ServiceV1> vantle)
      : LaunchID(launch_id), SessionID(session_id), Vantle(std::move(vantle)) {}
  // Prints where the report is; no server call, always succeeds. The launch stays open.
  Status Close() override;
  SessionFacts Facts() const override;
  using ISession::UploadFiles;
  Status UploadFiles(const std::vector<std::string>& files,
                     const concurrency::Context& cancel) override;

  std::int64_t LaunchID = 0;
  std::int64_t SessionID = 0;
  std::shared_ptr<api::ServiceV1> Vantle;
  std::string Token;  // blanked out of the lines it prints
};

// The manual path: an existing launch (launch-id), or a new one.
class ManualUploader : public IUploader {
 public:
  ManualUploader(Context ctx, std::shared_ptr<api::ServiceV1> vantle)
      : ctx_(std::move(ctx)), vantle_(std::move(vantle)) {}
  Result<std::shared_ptr<ISession>> GetSession() override;

 private:
  Context ctx_;
  std::shared_ptr<api::ServiceV1> vantle_;
};

// The CI uploader when ci-type is set, else the manual one.
std::shared_ptr<IUploader> NewUploader(Context ctx, std::shared_ptr<api::ServiceV1> vantle);
std::shared_ptr<CIUploader> NewCIUploader(Context ctx, std::shared_ptr<api::ServiceV1> vantle);
std::shared_ptr<ManualUploader> NewManualUploader(Context ctx,
                                                  std::shared_ptr<api::ServiceV1> vantle);

// The upload context as the configuration store holds it; the store's conversion error.
Result<Context> ContextFromStore(const config::Store& store);

// Fills the upload context from the store and opens a session: a job-run session when `ci-type`
// is set, else a manual one. Returns the store's or the session controller's error.
Result<std::shared_ptr<ISession>> PrepareUploaderSession(const config::Store& store,
                                                         std::shared_ptr<api::ServiceV1> vantle);

// Refuses an invalid `session-vars-exclude` expression of the store, for commands that talk to the
// server before they open the session.
Status CheckSessionVarsExclude(const config::Store& store);

// The session variables: every environment entry whose name and value are both shorter than 256
// bytes, except VANTLE_TOKEN and any variable whose value holds the API token `token` (alone or
// inside a longer text); the password of every "scheme://user:password@" in a value is "***".
std::map<std::string, std::string> EnvVars(std::string_view token);

// What a new session is told about the environment: the variables whose names match none of the
// exclude expressions, each secret-named one with the value "***".
class SessionVarsFilter {
 public:
  // Compiles the exclude expressions (RE2, found anywhere in the name unless anchored). Fails,
  // naming the expression, when one is invalid.
  static Result<SessionVarsFilter> New(const std::vector<std::string>& excludes);

  bool Excluded(std::string_view name) const;
  // The session variables of `env` (EnvVars(token)), in name order.
  api::List<api::TestSessionVariable> Apply(const std::map<std::string, std::string>& env) const;

 private:
  std::vector<std::shared_ptr<const re2::RE2>> excludes_;
};

// The stream every progress line goes to: standard output unless replaced.
std::ostream& Out();
// Replaces the stream; nullptr restores standard output. Not for use while a session is opening.
void SetOutput(std::ostream* out);

// Discards the progress lines while it lives, then restores the previous stream.
class SilencedOutput {
 public:
  SilencedOutput();
  ~SilencedOutput();
  SilencedOutput(const SilencedOutput&) = delete;
  SilencedOutput& operator=(const SilencedOutput&) = delete;

 private:
  std::ostream* previous_;
};

}  // namespace vantle::sessions
