/*
 * Answers the questions about a CI job from Drone's environment variables, reading them through
 * the shared holder at each call rather than storing them.
 */
#include "ci/providers.hpp"

namespace vantle::ci {
namespace {

class Drone final : public CI {
 public:
  explicit Drone(std::shared_ptr<const Holder> eh) : eh_(std::move(eh)) {}

  bool Detected() const override { return !eh_->Get("DRONE_SYSTEM_HOST").empty(); }
  std::string JobName() const override { return eh_->Get("DRONE_REPO"); }
  std::string JobRunBranch() const override { return eh_->Get("DRONE_BRANCH"); }
  std::string JobRunName() const override { return eh_->Get("DRONE_BUILD_NUMBER"); }
  std::string JobRunUID() const override { return eh_->Get("CI_BUILD_NUMBER"); }
  std::string JobRunURL() const override { return eh_->Get("DRONE_BUILD_LINK"); }
  // The repository serves as both name and identity, so builds of one repository share one job.
  std::string JobUID() const override { return eh_->Get("DRONE_REPO"); }
  // The build link without the build number at its end; the "/" before it stays.
  std::string JobURL() const override {
    // A link that does not end with the number comes back whole.
    return TrimSuffix(eh_->Get("DRONE_BUILD_LINK"), eh_->Get("CI_BUILD_NUMBER"));
  }
  std::string Type() const override { return "drone"; }

 private:
  std::shared_ptr<const Holder> eh_;
};

}  // namespace

std::shared_ptr<CI> NewDrone(std::shared_ptr<const Holder> eh) {
  return std::make_shared<Drone>(std::move(eh));
}

}  // namespace vantle::ci
