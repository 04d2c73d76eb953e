/*
 * Answers the questions about a CI job from the GitHub Actions variables, joining several where no
 * single one names the job or run, and reads them afresh through the holder on each call.
 */
#include <fmt/format.h>

#include "ci/providers.hpp"

namespace vantle::ci {
namespace {

class Github final : public CI {
 public:
  explicit Github(std::shared_ptr<const Holder> eh) : eh_(std::move(eh)) {}

  bool Detected() const override { return !eh_->Get("GITHUB_ACTIONS").empty(); }
  std::string JobName() const override {
    return fmt::format("{} - {}", eh_->Get("GITHUB_REPOSITORY"), eh_->Get("GITHUB_WORKFLOW"));
  }
  // GITHUB_REF is the full ref, such as "refs/heads/main", and is passed on uncut.
  std::string JobRunBranch() const override { return eh_->Get("GITHUB_REF"); }
  std::string JobRunName() const override {
    return fmt::format("{} #{}", eh_->Get("GITHUB_JOB"), eh_->Get("GITHUB_RUN_NUMBER"));
  }
  std::string JobRunUID() const override { return eh_->Get("GITHUB_RUN_ID"); }
  std::string JobRunURL() const override {
    return fmt::format("{}/{}/actions/runs/{}", eh_->Get("GITHUB_SERVER_URL"),
                       eh_->Get("GITHUB_REPOSITORY"), eh_->Get("GITHUB_RUN_ID"));
  }
  // The workflow is part of the identity, so two workflows of one repository count as two jobs.
  std::string JobUID() const override {
    return fmt::format("{}_{}", eh_->Get("GITHUB_REPOSITORY"), eh_->Get("GITHUB_WORKFLOW"));
  }
  // The workflow's run list, filtered by the workflow's name.
  std::string JobURL() const override {
    // The quotes keep a workflow name with spaces together as one search term; escaping comes
    // afterwards and covers them too.
    std::string query = fmt::format("workflow:\"{}\"", eh_->Get("GITHUB_WORKFLOW"));
    return fmt::format("{}/{}/actions?query={}", eh_->Get("GITHUB_SERVER_URL"),
                       eh_->Get("GITHUB_REPOSITORY"), QueryEscape(query));
  }
  std::string Type() const override { return "github"; }

 private:
  std::shared_ptr<const Holder> eh_;
};

}  // namespace

std::shared_ptr<CI> NewGithub(std::shared_ptr<const Holder> eh) {
  return std::make_shared<Github>(std::move(eh));
}

}  // namespace vantle::ci
