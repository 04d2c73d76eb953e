// Session variables from the environment, and the job and job-run parameters of a start request.

#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <re2/re2.h>

#include "common/secrets.hpp"
#include "common/text.hpp"
#include "sessions/internal.hpp"

// Gathers the process environment into session variables and builds the parameters and body of a
// job-run start request. EnvVars takes the snapshot both paths read: SessionVariables runs it
// through a SessionVarsFilter, which drops excluded names and masks secret-named values, while
// ExternalParameters looks parameter values up in it. ExternalJobRunRequest then moves those
// parameters into the request. The environment is read afresh on each call.
extern char** environ;

namespace vantle::sessions {
namespace {

// Names and values must be shorter than this to be sent.
constexpr std::size_t kMaxVariableBytes = 256;
constexpr std::string_view kTokenVariable = "VANTLE_TOKEN";

}  // namespace

std::map<std::string, std::string> EnvVars(std::string_view token) {
  std::map<std::string, std::string> vars;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = text.substr(0, eq);
    std::string_view value = text.substr(eq + 1);
    if (name.size() >= kMaxVariableBytes || value.size() >= kMaxVariableBytes) continue;
    // The API token must never travel as a session variable, whatever variable carries it, alone
    // or inside a longer value ("Bearer <token>").
    if (name == kTokenVariable || (!token.empty() && value.find(token) != std::string_view::npos)) {
      continue;
    }
    // Proxy and database URLs often carry a password: the URL is worth sending, the password not.
    vars[std::string(name)] = RedactUrlPasswords(value);
  }
  return vars;
}

ExternalParams ExternalParameters(const Context& ctx,
                                  const api::List<api::JobParameter>& job_params) {
  const std::map<std::string, std::string> env = EnvVars(ctx.Token);
  auto from_env = [&env](const std::string& name) -> std::string {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };

  std::map<std::string, std::string> job;
  std::map<std::string, std::string> job_run;
  if (!ctx.JobRunBranch.empty()) {
    job["Branch"] = ctx.JobRunBranch;
    job_run["Branch"] = ctx.JobRunBranch;
  }
  for (const std::string& name : ctx.JobParameters) {
    std::string value = from_env(name);
    if (value.empty()) continue;
    job[name] = value;
    job_run[name] = value;
  }
  // The server's own parameters: its defaults describe the job, the environment gives this run.
  for (const api::JobParameter& param : job_params) {
    job[param.Name] = param.DefaultValue;
    std::string value = from_env(param.Name);
    if (!value.empty()) job_run[param.Name] = value;
  }

  ExternalParams params;
  for (const auto& [name, value] : job) {
    params.Job.push_back(api::ExternalJobParameter{name, value, false});
  }
  for (const auto& [name, value] : job_run) {
    params.JobRun.push_back(api::ExternalJobRunParameter{name, value});
  }
  return params;
}

api::ExternalRunStartRequest ExternalJobRunRequest(const Context& ctx, ExternalParams params) {
  api::ExternalRunStartRequest request;
  request.ProjectID = ctx.ProjectID;
  request.Ci.Type = ctx.CIType;
  request.Job.ID = ctx.JobID;
  request.Job.UID = ctx.JobUID;
  request.Job.Name = ctx.JobName;
  request.Job.URL = ctx.JobURL;
  request.Job.Parameters = std::move(params.Job);
  request.JobRun.ID = ctx.JobRunID;
  request.JobRun.UID = ctx.JobRunUID;
  request.JobRun.Name = ctx.JobRunName;
  request.JobRun.URL = ctx.JobRunURL;
  request.JobRun.Parameters = std::move(params.JobRun);
  request.Launch.ID = ctx.LaunchID;
  request.Launch.Name = ctx.LaunchName;
  if (!ctx.LaunchTags.empty()) request.Launch.Tags = api::List<std::string>(ctx.LaunchTags);
  request.Launch.AutoClose = false;
  return request;
}

Result<SessionVarsFilter> SessionVarsFilter::New(const std::vector<std::string>& excludes) {
  RE2::Options options;
  // RE2 would otherwise log a bad pattern itself; the error is returned to the caller instead.
  options.set_log_errors(false);
  SessionVarsFilter filter;
  for (const std::string& pattern : excludes) {
    // RE2 objects cannot be copied, so copies of the filter share the compiled expressions.
    auto re = std::make_shared<const RE2>(pattern, options);
    if (!re->ok()) {
      return Fail(fmt::format("invalid session-vars-exclude expression {}: {}", Quote(pattern),
                              re->error()));
    }
    filter.excludes_.push_back(std::move(re));
  }
  return filter;
}

bool SessionVarsFilter::Excluded(std::string_view name) const {
  for (const auto& re : excludes_) {
    // The expression may match any part of the name: PAT also excludes PATH, ^PAT$ does not.
    if (RE2::PartialMatch(name, *re)) return true;
  }
  return false;
}

api::List<api::TestSessionVariable> SessionVarsFilter::Apply(
    const std::map<std::string, std::string>& env) const {
  api::List<api::TestSessionVariable> vars;
  for (const auto& [name, value] : env) {
    if (Excluded(name)) continue;
    // The name stays: it tells the report which secrets the run had, never their values.
    vars.push_back(
        api::TestSessionVariable{name, IsSecretName(name) ? std::string(kMaskedValue) : value});
  }
  return vars;
}

Result<api::List<api::TestSessionVariable>> SessionVariables(
    const std::vector<std::string>& excludes, std::string_view token) {
  VANTLE_TRY_ASSIGN(auto filter, SessionVarsFilter::New(excludes));
  return filter.Apply(EnvVars(token));
}

}  // namespace vantle::sessions
