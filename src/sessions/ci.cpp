// The CI path: start or find the job run, open a session in it, stop it at the end.

#include "sessions/internal.hpp"

namespace vantle::sessions {
namespace {

constexpr const char* kStoppedStatus = "passed";

std::shared_ptr<CIJobRun> NewJobRun(const api::ExternalRunResponse& reply, const Context& ctx,
                                    std::shared_ptr<api::ServiceV1> vantle) {
  auto run = std::make_shared<CIJobRun>();
  run->ProjectID = reply.ProjectID;
  run->LaunchID = reply.LaunchID;
  run->JobID = reply.JobID;
  run->JobRunID = reply.JobRunID;
  run->JobUID = ctx.JobUID;
  run->JobRunUID = ctx.JobRunUID;
  run->SessionVarsExclude = ctx.SessionVarsExclude;
  run->Token = ctx.Token;
  run->Vantle = std::move(vantle);
  return run;
}

// Whether `value`, written bare after "NAME=", would make a shell assign something else or do
// more than assign: a blank, a quote, an expansion or escape, an operator, a line break or any
// other control character, or a tilde that the shell expands (at the start, or after ':' or '=').
bool ChangesAnAssignment(std::string_view value) {
  constexpr std::string_view kSpecial = " '\"$`\\;&|<>(){}";
  for (std::size_t i = 0; i < value.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(value[i]);
    if (kSpecial.find(value[i]) != std::string_view::npos || ch < 0x20 || ch == 0x7f) return true;
    if (value[i] == '~' && (i == 0 || value[i - 1] == ':' || value[i - 1] == '=')) return true;
  }
  return false;
}

// A value for a NAME=value line: bare, as `$GITHUB_ENV`, `docker --env-file` and dotenv readers
// take it, unless a shell evaluating the line would change it (ChangesAnAssignment); then in single
// quotes, so an odd endpoint can neither break the assignment nor run anything.
std::string ShellValue(std::string_view value) {
  if (!ChangesAnAssignment(value)) return std::string(value);
  std::string quoted = "'";
  for (char ch : value) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return quoted + "'";
}

}  // namespace

Result<std::shared_ptr<CIJobRun>> CIUploader::CreateJobRun() {
  auto account = vantle_->Account()->Get();
  if (!account) {
    Print(ctx_.Token, "Can not fetch information about account\n");
    return Fail(account.error());
  }
  Printf(ctx_.Token, "User {}\n", account->Username);

  auto project = vantle_->Projects()->Get(ctx_.ProjectID);
  if (!project) {
    Printf(ctx_.Token, "Cannot access to project with id [{}]\n", ctx_.ProjectID);
    return Fail(project.error());
  }
  Printf(ctx_.Token, "Project {}\n", ProjectSummary(*project));

  // A job the server does not know yet is created by the start request; only its parameter
  // defaults are missing then.
  api::List<api::JobParameter> job_params;
  auto job = vantle_->Jobs()->GetByExternalID(ctx_.ProjectID, ctx_.JobUID);
  if (!job) {
    Printf(ctx_.Token, "Cannot find job by uid [{}]\n", ctx_.JobUID);
  } else {
    job_params = job->Parameters;
  }

  api::ExternalRunStartRequest request =
      ExternalJobRunRequest(ctx_, ExternalParameters(ctx_, job_params));
  Printf(ctx_.Token, "Job {}\n", JobSummary(request.Job));
  Printf(ctx_.Token, "Job Run {}\n", JobRunSummary(request.JobRun));
  Printf(ctx_.Token, "Job Run params [{}]\n", ParamsSummary(request.JobRun.Parameters));

  auto reply = vantle_->Upload()->StartJobRun(request);
  if (!reply) {
    Printf(ctx_.Token, "Cannot start job run with request [{}]\n", DumpRequest(request));
    return Fail(reply.error());
  }
  return NewJobRun(*reply, ctx_, vantle_);
}

Result<std::shared_ptr<CIJobRun>> CIUploader::CurrentJobRun() {
  auto reply = vantle_->Upload()->GetJobRunByUID(ctx_.ProjectID, ctx_.JobUID, ctx_.JobRunUID);
  if (!reply) {
    Printf(ctx_.Token,
           "Cannot find current job run by project id [{}], job uid [{}], job run uid [{}]\n",
           ctx_.ProjectID, ctx_.JobUID, ctx_.JobRunUID);
    return Fail(reply.error());
  }
  return NewJobRun(*reply, ctx_, vantle_);
}

Result<std::shared_ptr<ISession>> CIUploader::GetSession() {
  // An invalid exclude expression is refused before the job run is started.
  VANTLE_TRY(SessionVarsFilter::New(ctx_.SessionVarsExclude));
  VANTLE_TRY_ASSIGN(auto run, CreateJobRun());
  VANTLE_TRY_ASSIGN(auto session, run->GetSession());
  return std::shared_ptr<ISession>(std::move(session));
}

Result<std::shared_ptr<CISession>> CIJobRun::GetSession() {
  VANTLE_TRY_ASSIGN(auto variables, SessionVariables(SessionVarsExclude, Token));
  auto launch = Vantle->Launches()->Get(LaunchID);
  if (!launch) {
    Printf(Token, "Cannot get information about launch with id [{}]\n", LaunchID);
    return Fail(launch.error());
  }
  Printf(Token, "Launch [{}] name [{}]\n", launch->ID, launch->Name);
  if (launch->Closed) {
    Print(Token, "Cannot upload results to a closed launch\n");
    return Fail("launch is closed");
  }

  api::JobRunSessionRequest request;
  request.ProjectID = ProjectID;
  request.JobUID = JobUID;
  request.JobRunUID = JobRunUID;
  request.JobRunID = JobRunID;
  request.Environment = std::move(variables);
  Printf(Token, "Session variables [{}]\n", SessionVariablesSummary(request.Environment));

  auto reply = Vantle->Upload()->CreateJobRunSession(request);
  if (!reply) {
    Printf(Token, "Cannot create session with request [{}]\n", DumpRequest(request));
    return Fail(reply.error());
  }
  Printf(Token, "Session [{}] started\n", reply->ID);
  Printf(Token, "Report link: {}\n", Vantle->Links()->GetJobRunURL(JobRunID));
  return std::make_shared<CISession>(shared_from_this(), reply->ID);
}

std::string CIJobRun::GetEnvString() const {
  auto links = Vantle->Links();
  return fmt::format(
      "VANTLE_LAUNCH_ID={}\nVANTLE_LAUNCH_URL={}\nVANTLE_JOB_RUN_ID={}\n"
      "VANTLE_JOB_RUN_URL={}",
      LaunchID, ShellValue(links->GetLaunchURL(LaunchID)), JobRunID,
      ShellValue(links->GetJobRunURL(JobRunID)));
}

Status CIJobRun::Close() {
  api::ExternalRunStopRequest request;
  request.ProjectID = ProjectID;
  request.JobUID = JobUID;
  request.JobRunUID = JobRunUID;
  // The job run's verdict comes from its results on the server, not from this process.
  request.Status = kStoppedStatus;
  auto reply = Vantle->Upload()->StopJobRun(request);
  if (!reply) {
    Printf(Token, "Job Run [{}] stopped with error\n", JobRunID);
    return Fail(reply.error());
  }
  Printf(Token, "Job Run [{}] stopped\n", JobRunID);
  Printf(Token, "Report link: {}\n", Vantle->Links()->GetJobRunURL(JobRunID));
  return Ok();
}

SessionFacts CISession::Facts() const {
  return {SessionID, JobRun->LaunchID, JobRun->JobRunID,
          JobRun->Vantle->Links()->GetJobRunURL(JobRun->JobRunID)};
}

Status CISession::Close() {
  Printf(JobRun->Token, "Session [{}] finished\n", SessionID);
  return JobRun->Close();
}

Status CISession::UploadFiles(const std::vector<std::string>& files,
                              const concurrency::Context& cancel) {
  return JobRun->Vantle->Upload()->Upload(SessionID, files, cancel);
}

}  // namespace vantle::sessions
