#include <fmt/format.h>

#include <optional>

#include "ci/providers.hpp"
#include "http/url.hpp"

namespace vantle::ci {
namespace {

// The decoded path of the job URL, nothing when it does not parse.
std::optional<std::string> JobPath(const std::string& job_url) {
  auto url = http::Url::Parse(job_url);
  if (!url) return std::nullopt;
  return url->DecodedPath();
}

class Circle final : public CI {
 public:
  explicit Circle(std::shared_ptr<const Holder> eh) : eh_(std::move(eh)) {}

  bool Detected() const override {
    return !eh_->Get("CIRCLECI").empty() && JobPath(JobURL()).has_value();
  }
  std::string JobName() const override {
    return fmt::format("{}/{}", eh_->Get("CIRCLE_USERNAME"), eh_->Get("CIRCLE_PROJECT_REPONAME"));
  }
  std::string JobRunBranch() const override { return eh_->Get("CIRCLE_BRANCH"); }
  std::string JobRunName() const override { return eh_->Get("CIRCLE_BUILD_NUM"); }
  std::string JobRunUID() const override { return eh_->Get("CIRCLE_WORKFLOW_JOB_ID"); }
  std::string JobRunURL() const override { return eh_->Get("CIRCLE_BUILD_URL"); }
  // The project's path, so the UID names the project rather than one build.
  std::string JobUID() const override {
    std::string path = JobPath(JobURL()).value_or("");
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    return path;
  }
  // The build URL without its trailing "/<build number>".
  std::string JobURL() const override {
    return TrimSuffix(eh_->Get("CIRCLE_BUILD_URL"), "/" + eh_->Get("CIRCLE_BUILD_NUM"));
  }
  std::string Type() const override { return "circleci"; }

 private:
  std::shared_ptr<const Holder> eh_;
};

}  // namespace

std::shared_ptr<CI> NewCircle(std::shared_ptr<const Holder> eh) {
  return std::make_shared<Circle>(std::move(eh));
}

}  // namespace vantle::ci
