#pragma once
// Gives a test the process environment it needs and puts the previous one back when the scope
// ends, also when an assertion ends the test early. Everything the test changes meanwhile, with
// this helper or with a plain setenv, is undone: the whole environment is restored.
//
//   ScopedEnv env("VANTLE_LAUNCH_ID", "7");            // one variable (nullptr: unset)
//   ScopedEnv ci(Env{{"GITHUB_ACTIONS", "true"}});     // only PATH and these
//   ScopedEnv bare(Env{}, KeepPath::No);               // nothing at all

#include <cstdlib>
#include <map>
#include <string>

namespace vantle::testing {

using Env = std::map<std::string, std::string>;

enum class KeepPath : bool { No, Yes };

class ScopedEnv {
 public:
  // Sets `name` to `value`, or unsets it when `value` is null.
  ScopedEnv(const char* name, const char* value);
  // Replaces the environment by `vars`; PATH stays unless told otherwise, so helper programs are
  // still found.
  explicit ScopedEnv(const Env& vars, KeepPath keep_path = KeepPath::Yes);
  ~ScopedEnv();

  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env saved_;
};

// The whole process environment as a map.
Env CurrentEnv();

// The value of a variable, or "<unset>".
std::string EnvOrUnset(const char* name);

}  // namespace vantle::testing
