/*
 * Feeds the answers of a detected CI into the configuration store and the process environment.
 * InitEnv drives it: variables from a packed environment are set, a provider is detected and
 * prepared, GetDefaults fills the store, and CiEnv exports the same answers. CiEnv keeps variables
 * that already hold a value, so the packed ones must be set before it runs.
 */
#include "ci/defaults.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "ci/environment.hpp"
#include "common/text.hpp"
#include "config/store.hpp"

namespace vantle::ci {

// A job named "org/app" with run "42" gets the launch name "org/app #42".
std::map<std::string, std::string> GetDefaults(const CI& ci) {
  return {
      {"launch-name", fmt::format("{} #{}", ci.JobName(), ci.JobRunName())},
      {"ci-type", ci.Type()},
      {"job-uid", ci.JobUID()},
      {"job-url", ci.JobURL()},
      {"job-name", ci.JobName()},
      {"job-run-url", ci.JobRunURL()},
      {"job-run-uid", ci.JobRunUID()},
      {"job-run-name", ci.JobRunName()},
      {"job-run-branch", ci.JobRunBranch()},
  };
}

Status CiEnv(const CI& ci) {
  const std::pair<std::string_view, std::string (CI::*)() const> exports[] = {
      {"VANTLE_CI_TYPE", &CI::Type},
      {"VANTLE_JOB_UID", &CI::JobUID},
      {"VANTLE_JOB_URL", &CI::JobURL},
      {"VANTLE_JOB_NAME", &CI::JobName},
      {"VANTLE_JOB_RUN_UID", &CI::JobRunUID},
      {"VANTLE_JOB_RUN_URL", &CI::JobRunURL},
      {"VANTLE_JOB_RUN_NAME", &CI::JobRunName},
      {"VANTLE_JOB_RUN_BRANCH", &CI::JobRunBranch},
  };
  for (const auto& [name, answer] : exports) {
    if (!GetEnv(name).empty()) continue;  // a value given by the user or a packed environment wins
    std::string value = (ci.*answer)();
    // setenv reads a C string and would silently cut the value at a NUL.
    if (value.find('\0') != std::string::npos) {
      return Fail(fmt::format("setenv {}: invalid argument", Quote(name)));
    }
    // The overwrite flag matters for a variable that is set but empty, which the check above lets
    // through.
    if (setenv(std::string(name).c_str(), value.c_str(), 1) != 0) {
      return Fail(fmt::format("setenv {}: {}", Quote(name), std::strerror(errno)));
    }
  }
  return Ok();
}

Status InitEnv(config::Store& store) {
  // A packed environment comes first, so its values beat what the CI itself reports.
  if (!GetEnv(kVantleCIEnv).empty()) {
    VANTLE_TRY_ASSIGN(auto packed, NewEnvironmentMapFromVantleEnvironment());
    VANTLE_TRY(packed.SetVantleEnvironment());
  }

  VANTLE_TRY_ASSIGN(std::shared_ptr<CI> detected, NewDetector()->Auto());
  // Running outside a CI is a success: the store stays untouched, while packed variables remain
  // set.
  if (detected == nullptr) return Ok();

  for (auto& [key, value] : GetDefaults(*detected)) store.SetDefault(key, value);
  return CiEnv(*detected);
}

}  // namespace vantle::ci
