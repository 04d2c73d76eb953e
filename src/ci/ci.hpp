#pragma once
// CI recognition: the provider interface, the environment reader and the detector.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vantle::ci {

// A CI system as seen from its environment. Every answer is computed afresh at each call.
class CI {
 public:
  virtual ~CI() = default;
  // True when this CI recognises the environment.
  virtual bool Detected() const = 0;
  // Gathers, once, what the answers need beyond the environment (the AWS provider asks its tool)
  // and fails when that cannot be had. The detector calls it on the provider it returns; answers
  // read before it succeeds lack what it gathers.
  virtual Status Prepare() { return Ok(); }
  // Name of the CI job (the pipeline, workflow or project that runs again and again).
  virtual std::string JobName() const = 0;
  // Branch of the current run; empty when the CI does not tell.
  virtual std::string JobRunBranch() const = 0;
  // Name of the current run.
  virtual std::string JobRunName() const = 0;
  // Identity of the current run.
  virtual std::string JobRunUID() const = 0;
  // Web address of the current run.
  virtual std::string JobRunURL() const = 0;
  // Identity of the job.
  virtual std::string JobUID() const = 0;
  // Web address of the job.
  virtual std::string JobURL() const = 0;
  // The CI type name ("github", "gitlab", ...), the value of the `ci-type` option.
  virtual std::string Type() const = 0;
};

// Reads environment variables for the providers.
class Holder {
 public:
  virtual ~Holder() = default;
  // The variable's value with references to other variables expanded; unset reads as empty.
  virtual std::string Get(std::string_view name) const = 0;
};

// The Holder over the process environment.
class DefaultEnvHolder final : public Holder {
 public:
  std::string Get(std::string_view name) const override;
};

// Expands "$NAME", "${NAME}" and "$<special>" references in `raw` with values from `lookup`, in one
// left-to-right pass: replacements are not scanned again. "${}" is dropped, an unclosed "${" loses
// those two characters, and a "$" before any other character or at the very end stays.
std::string ExpandEnv(std::string_view raw,
                      const std::function<std::string(std::string_view)>& lookup);

// The value of a process environment variable, empty when unset.
std::string GetEnv(std::string_view name);

// Recognises the CI the process runs under.
class Detector {
 public:
  virtual ~Detector() = default;
  // The first provider that recognises the environment, prepared (CI::Prepare), or nullptr when
  // none does. Fails with the provider's Prepare error.
  virtual Result<std::shared_ptr<CI>> Auto() const = 0;
};

// Runs an external program found on the search path and returns its whole standard output.
// Fails when it cannot start or ends with a non-zero status ("exit status 2").
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual Result<std::string> Output(const std::string& program,
                                     const std::vector<std::string>& args) const = 0;
};

// The ProcessRunner that spawns real processes with the process's environment.
std::shared_ptr<ProcessRunner> NewSystemRunner();

// A detector over amazon, azure, circleci, drone, github, gitlab, jenkins and bitbucket, in that
// order, all reading the process environment.
std::unique_ptr<Detector> NewDetector();

// The same over a given environment reader and process runner (for the AWS tool).
std::unique_ptr<Detector> NewDetector(std::shared_ptr<const Holder> eh,
                                      std::shared_ptr<ProcessRunner> runner);

}  // namespace vantle::ci
