/*
 * Answers the questions about a CI job from GitLab's variables, with the project as the job and
 * the pipeline as its run.
 */
#include <fmt/format.h>

#include "ci/providers.hpp"

namespace vantle::ci {
namespace {

class Gitlab final : public CI {
 public:
  explicit Gitlab(std::shared_ptr<const Holder> eh) : eh_(std::move(eh)) {}

  bool Detected() const override { return !eh_->Get("GITLAB_CI").empty(); }
  std::string JobName() const override { return eh_->Get("CI_PROJECT_NAME"); }
  std::string JobRunBranch() const override { return eh_->Get("CI_COMMIT_REF_NAME"); }
  // Name and identity of a run are both the pipeline's id, so jobs of one pipeline report the same
  // run.
  std::string JobRunName() const override { return eh_->Get("CI_PIPELINE_ID"); }
  std::string JobRunUID() const override { return eh_->Get("CI_PIPELINE_ID"); }
  std::string JobRunURL() const override { return eh_->Get("CI_PIPELINE_URL"); }
  // The id stays when a project is renamed, unlike the name.
  std::string JobUID() const override { return eh_->Get("CI_PROJECT_ID"); }
  std::string JobURL() const override {
    return fmt::format("{}/pipelines", eh_->Get("CI_PROJECT_URL"));
  }
  std::string Type() const override { return "gitlab"; }

 private:
  std::shared_ptr<const Holder> eh_;
};

}  // namespace

std::shared_ptr<CI> NewGitlab(std::shared_ptr<const Holder> eh) {
  return std::make_shared<Gitlab>(std::move(eh));
}

}  // namespace vantle::ci
