#pragma once
// The providers that read nothing but environment variables, and the AWS CodeBuild provider.

#include <memory>
#include <string>
#include <string_view>

#include "ci/ci.hpp"
#include "common/text.hpp"

namespace vantle::ci {

// Azure Pipelines: detected by SYSTEM_DEFINITIONID.
std::shared_ptr<CI> NewAzure(std::shared_ptr<const Holder> eh);
// Bitbucket Pipelines: detected by BITBUCKET_PIPELINE_UUID.
std::shared_ptr<CI> NewBitbucket(std::shared_ptr<const Holder> eh);
// CircleCI: detected by CIRCLECI together with a CIRCLE_BUILD_URL that parses as a URL.
std::shared_ptr<CI> NewCircle(std::shared_ptr<const Holder> eh);
// Drone: detected by DRONE_SYSTEM_HOST.
std::shared_ptr<CI> NewDrone(std::shared_ptr<const Holder> eh);
// GitHub Actions: detected by GITHUB_ACTIONS.
std::shared_ptr<CI> NewGithub(std::shared_ptr<const Holder> eh);
// GitLab CI: detected by GITLAB_CI.
std::shared_ptr<CI> NewGitlab(std::shared_ptr<const Holder> eh);
// Jenkins: detected by JENKINS_URL.
std::shared_ptr<CI> NewJenkins(std::shared_ptr<const Holder> eh);

// Query escaping is shared with the rest of the program.
using vantle::QueryEscape;

// `text` without `suffix` at its end, removed once; unchanged when it does not end with it.
std::string TrimSuffix(std::string_view text, std::string_view suffix);

}  // namespace vantle::ci
