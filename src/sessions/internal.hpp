#pragma once
// Pieces of the session controller shared by its source files and reachable by its unit tests:
// the printed summaries, the parameter building and the source-like dumps of failed requests.

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "api/models.hpp"
#include "sessions/sessions.hpp"

namespace vantle::sessions {

// Writes one progress line (the caller's text, newline included) to Out(), with the API token
// `token` blanked out should any printed value carry it.
void Print(std::string_view token, std::string_view text);

template <class... Args>
void Printf(std::string_view token, fmt::format_string<Args...> f, Args&&... args) {
  Print(token, fmt::format(f, std::forward<Args>(args)...));
}

// "id [3] name [web] private".
std::string ProjectSummary(const api::Project& project);
// "id [1], uid [build], name [Build], url [u]": the id only when not 0, name and url only when set.
std::string JobSummary(const api::ExternalJob& job);
std::string JobRunSummary(const api::ExternalJobRun& job_run);
// "a=1,b=2"; empty without parameters.
std::string ParamsSummary(const api::List<api::ExternalJobRunParameter>& params);
// "A,B"; "empty" without variables.
std::string SessionVariablesSummary(const api::List<api::TestSessionVariable>& vars);

// The job's parameter defaults and this run's parameter values.
struct ExternalParams {
  api::List<api::ExternalJobParameter> Job;
  api::List<api::ExternalJobRunParameter> JobRun;
};

// Builds both parameter lists from the branch, the `job-parameters` variables of the environment
// and the server job's parameters (whose defaults win in the job list).
ExternalParams ExternalParameters(const Context& ctx,
                                  const api::List<api::JobParameter>& job_params);

// The job-run start request of the context with the given parameters.
api::ExternalRunStartRequest ExternalJobRunRequest(const Context& ctx, ExternalParams params);

// The session variables as a list for a session request (never filled when there are none):
// the environment less the excluded names and whatever carries `token`, secrets masked. Fails on
// an invalid expression.
Result<api::List<api::TestSessionVariable>> SessionVariables(
    const std::vector<std::string>& excludes, std::string_view token);

// Source-like dumps of request records: api.Type{Field:value, ...}, texts quoted. The session
// requests write every variable value as "***".
std::string DumpRequest(const api::ExternalRunStartRequest& request);
std::string DumpRequest(const api::LaunchCreateRequest& request);
std::string DumpRequest(const api::JobRunSessionRequest& request);
std::string DumpRequest(const api::ManualSessionRequest& request);

}  // namespace vantle::sessions
