/*
 * Answers the CI questions for Azure from environment variables alone, so it keeps the default
 * Prepare, which does nothing. Each call reads the shared Holder again and nothing is cached.
 */
#include <fmt/format.h>

#include "ci/providers.hpp"

namespace vantle::ci {
namespace {

class Azure final : public CI {
 public:
  explicit Azure(std::shared_ptr<const Holder> eh) : eh_(std::move(eh)) {}

  // The definition id also ends JobUID and JobURL, so a detected provider has that part filled.
  bool Detected() const override { return !eh_->Get("SYSTEM_DEFINITIONID").empty(); }
  std::string JobName() const override { return eh_->Get("BUILD_DEFINITIONNAME"); }
  std::string JobRunBranch() const override { return eh_->Get("BUILD_SOURCEBRANCHNAME"); }
  std::string JobRunName() const override { return eh_->Get("BUILD_BUILDNUMBER"); }
  std::string JobRunUID() const override { return eh_->Get("BUILD_BUILDID"); }
  // The address takes BUILD_BUILDID, the value JobRunUID returns, and not the build number shown
  // as the run's name.
  std::string JobRunURL() const override {
    return fmt::format("{}/{}/_build/results?buildId={}", eh_->Get("SYSTEM_COLLECTIONURI"),
                       eh_->Get("SYSTEM_TEAMPROJECTID"), eh_->Get("BUILD_BUILDID"));
  }
  // Project "p1" with definition 12 gives "p1_12".
  std::string JobUID() const override {
    return fmt::format("{}_{}", eh_->Get("SYSTEM_TEAMPROJECTID"), eh_->Get("SYSTEM_DEFINITIONID"));
  }
  std::string JobURL() const override {
    return fmt::format("{}/{}/_build?definitionId={}", eh_->Get("SYSTEM_COLLECTIONURI"),
                       eh_->Get("SYSTEM_TEAMPROJECTID"), eh_->Get("SYSTEM_DEFINITIONID"));
  }
  std::string Type() const override { return "azure"; }

 private:
  std::shared_ptr<const Holder> eh_;
};

}  // namespace

std::shared_ptr<CI> NewAzure(std::shared_ptr<const Holder> eh) {
  return std::make_shared<Azure>(std::move(eh));
}

}  // namespace vantle::ci
