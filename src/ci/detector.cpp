/*
 * Picks the CI the process runs in by asking the known providers one after another and preparing
 * the first that recognises its environment.
 */
#include <vector>

#include "ci/amazon.hpp"
#include "ci/ci.hpp"
#include "ci/providers.hpp"

namespace vantle::ci {
namespace {

class ProviderDetector final : public Detector {
 public:
  explicit ProviderDetector(std::vector<std::shared_ptr<CI>> list) : list_(std::move(list)) {}

  Result<std::shared_ptr<CI>> Auto() const override {
    for (const auto& ci : list_) {
      if (!ci->Detected()) continue;
      // A failed Prepare ends the search with its error; later providers are not tried.
      VANTLE_TRY(ci->Prepare());
      return ci;
    }
    // An empty pointer, not an error, tells the caller that no provider matched.
    return std::shared_ptr<CI>();
  }

 private:
  std::vector<std::shared_ptr<CI>> list_;  // asked in this order; the first detected wins
};

}  // namespace

std::unique_ptr<Detector> NewDetector(std::shared_ptr<const Holder> eh,
                                      std::shared_ptr<ProcessRunner> runner) {
  return std::make_unique<ProviderDetector>(std::vector<std::shared_ptr<CI>>{
      NewAmazon(eh, std::move(runner)),
      NewAzure(eh),
      NewCircle(eh),
      NewDrone(eh),
      NewGithub(eh),
      NewGitlab(eh),
      NewJenkins(eh),
      NewBitbucket(eh),
  });
}

std::unique_ptr<Detector> NewDetector() {
  return NewDetector(std::make_shared<DefaultEnvHolder>(), NewSystemRunner());
}

}  // namespace vantle::ci
