/*
 * A ScopedEnv copies the whole process environment into saved_ before it changes anything, and its
 * destructor compares the environment of that moment with the copy. The environment belongs to the
 * whole process, so scopes have to end in reverse order and no other thread may use it meanwhile.
 */
#include "support/scoped_env.hpp"

extern char** environ;

namespace vantle::testing {

Env CurrentEnv() {
  Env env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text(*entry);
    auto eq = text.find('=');
    // Splits at the first '=' only: "A=b=c" gives the name "A" and the value "b=c".
    if (eq != std::string::npos) env.emplace(text.substr(0, eq), text.substr(eq + 1));
  }
  return env;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : saved_(CurrentEnv()) {
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::ScopedEnv(const Env& vars, KeepPath keep_path) : saved_(CurrentEnv()) {
  auto path = saved_.find("PATH");
  ::clearenv();
  if (keep_path == KeepPath::Yes) {
    ::setenv("PATH", path != saved_.end() ? path->second.c_str() : "/usr/bin:/bin", 1);
  }
  for (const auto& [name, value] : vars) ::setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  // Only what differs is touched, so the values the test did not change stay where they are.
  for (const auto& [name, value] : CurrentEnv()) {
    if (!saved_.contains(name)) ::unsetenv(name.c_str());
  }
  for (const auto& [name, value] : saved_) {
    const char* now = std::getenv(name.c_str());
    if (!now || value != now) ::setenv(name.c_str(), value.c_str(), 1);
  }
}

std::string EnvOrUnset(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "<unset>";
}

}  // namespace vantle::testing
