#pragma once
// Gives a test a process environment of its own and puts the previous one back afterwards.

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace vantle::ci::testing {

using Env = std::map<std::string, std::string>;

class ScopedEnv {
 public:
  // Clears the environment, then sets `vars` (PATH stays, so helper programs are still found).
  explicit ScopedEnv(const Env& vars) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) saved_.emplace_back(*e);
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    clearenv();
    setenv("PATH", path.c_str(), 1);
    for (const auto& [name, value] : vars) setenv(name.c_str(), value.c_str(), 1);
  }

  ~ScopedEnv() {
    clearenv();
    for (const auto& entry : saved_) {
      auto eq = entry.find('=');
      if (eq == std::string::npos) continue;
      setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
  }

  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::string> saved_;
};

// The value of a variable, or "<unset>".
inline std::string EnvOrUnset(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "<unset>";
}

}  // namespace vantle::ci::testing
