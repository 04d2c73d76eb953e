#pragma once
// The CI step of configuration loading: a packed environment applied, the CI detected, its
// identities turned into option defaults and exported VANTLE_ variables.

#include <map>
#include <string>

#include "ci/ci.hpp"
#include "common/error.hpp"

namespace vantle::config {
class Store;
}  // namespace vantle::config

namespace vantle::ci {

// The option defaults of a detected CI, by option key: launch-name ("<job name> #<run name>"),
// ci-type, job-uid, job-url, job-name, job-run-url, job-run-uid, job-run-name, job-run-branch.
std::map<std::string, std::string> GetDefaults(const CI& ci);

// Exports VANTLE_CI_TYPE, VANTLE_JOB_UID, VANTLE_JOB_URL, VANTLE_JOB_NAME, VANTLE_JOB_RUN_UID,
// VANTLE_JOB_RUN_URL, VANTLE_JOB_RUN_NAME and VANTLE_JOB_RUN_BRANCH from the CI, each only when it
// is unset or empty. Returns the first error of setting one.
Status CiEnv(const CI& ci);

// The CI step: applies VANTLE_CI_ENV when set, then sets the defaults of the detected CI in the
// configuration store `store` and exports its variables. Fails on a bad packed environment, a
// provider that cannot gather its answers, or a variable that cannot be set.
Status InitEnv(config::Store& store);

}  // namespace vantle::ci
