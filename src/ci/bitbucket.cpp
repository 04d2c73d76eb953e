/*
 * Answers the CI questions for Bitbucket from environment variables read through the Holder at
 * each call, with no tool call and no stored state. The repository's full name identifies the job
 * and the pipeline UUID identifies the run.
 */
#include <fmt/format.h>

#include "ci/providers.hpp"

namespace vantle::ci {
namespace {

class Bitbucket final : public CI {
 public:
  explicit Bitbucket(std::shared_ptr<const Holder> eh) : eh_(std::move(eh)) {}

  bool Detected() const override { return !eh_->Get("BITBUCKET_PIPELINE_UUID").empty(); }
  std::string JobName() const override { return eh_->Get("BITBUCKET_REPO_FULL_NAME"); }
  std::string JobRunBranch() const override { return eh_->Get("BITBUCKET_BRANCH"); }
  // Name and UID of a run are the same value, the one Detected requires to be non-empty.
  std::string JobRunName() const override { return eh_->Get("BITBUCKET_PIPELINE_UUID"); }
  std::string JobRunUID() const override { return eh_->Get("BITBUCKET_PIPELINE_UUID"); }
  // Extends JobURL, so a change to the job address moves the run address too.
  std::string JobRunURL() const override {
    return fmt::format("{}/results/{}", JobURL(), eh_->Get("BITBUCKET_PIPELINE_UUID"));
  }
  std::string JobUID() const override { return eh_->Get("BITBUCKET_REPO_FULL_NAME"); }
  std::string JobURL() const override {
    return fmt::format("{}/pipelines", eh_->Get("BITBUCKET_GIT_HTTP_ORIGIN"));
  }
  std::string Type() const override { return "bitbucket"; }

 private:
  std::shared_ptr<const Holder> eh_;
};

}  // namespace

std::shared_ptr<CI> NewBitbucket(std::shared_ptr<const Holder> eh) {
  return std::make_shared<Bitbucket>(std::move(eh));
}

}  // namespace vantle::ci
