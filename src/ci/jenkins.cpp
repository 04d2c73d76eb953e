/*
 * Answers the questions about a CI job from the variables Jenkins sets for a build, read through
 * the shared holder on each call.
 */
#include "ci/providers.hpp"

namespace vantle::ci {
namespace {

class Jenkins final : public CI {
 public:
  explicit Jenkins(std::shared_ptr<const Holder> eh) : eh_(std::move(eh)) {}

  bool Detected() const override { return !eh_->Get("JENKINS_URL").empty(); }
  std::string JobName() const override { return eh_->Get("JOB_BASE_NAME"); }
  // Jenkins has no branch variable of its own (multibranch jobs come from a plugin).
  std::string JobRunBranch() const override { return ""; }
  // By default "#42" for build 42, where the build number below is a plain "42".
  std::string JobRunName() const override { return eh_->Get("BUILD_DISPLAY_NAME"); }
  std::string JobRunUID() const override { return eh_->Get("BUILD_NUMBER"); }
  std::string JobRunURL() const override { return eh_->Get("BUILD_URL"); }
  // JOB_NAME includes the folders, as in "team/app", so jobs with the same base name "app" stay
  // apart.
  std::string JobUID() const override { return eh_->Get("JOB_NAME"); }
  std::string JobURL() const override { return eh_->Get("JOB_URL"); }
  std::string Type() const override { return "jenkins"; }

 private:
  std::shared_ptr<const Holder> eh_;
};

}  // namespace

std::shared_ptr<CI> NewJenkins(std::shared_ptr<const Holder> eh) {
  return std::make_shared<Jenkins>(std::move(eh));
}

}  // namespace vantle::ci
