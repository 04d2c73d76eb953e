#include "ci/defaults.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "ci/environment.hpp"
#include "common/stdlog.hpp"
#include "common/text.hpp"
#include "config/store.hpp"

namespace vantle::ci {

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
    if (value.find('\0') != std::string::npos) {
      return Fail(fmt::format("setenv {}: invalid argument", Quote(name)));
    }
    if (setenv(std::string(name).c_str(), value.c_str(), 1) != 0) {
      return Fail(fmt::format("setenv {}: {}", Quote(name), std::strerror(errno)));
    }
  }
  return Ok();
}

void InitEnv() {
  // A packed environment comes first, so its values beat what the CI itself reports.
  if (!GetEnv(kVantleCIEnv).empty()) {
    auto packed = NewEnvironmentMapFromVantleEnvironment();
    if (!packed) StdFatal(packed.error().what());
    if (auto applied = packed->SetVantleEnvironment(); !applied) StdFatal(applied.error().what());
  }

  auto detected = NewDetector()->Auto();
  if (!detected || *detected == nullptr) return;
  const CI& ci = **detected;

  auto& store = config::GetStore();
  for (auto& [key, value] : GetDefaults(ci)) store.SetDefault(key, value);

  if (auto exported = CiEnv(ci); !exported) StdFatal(exported.error().what());
}

}  // namespace vantle::ci
