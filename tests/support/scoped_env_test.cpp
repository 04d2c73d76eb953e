// The scoped environment puts back the whole environment, whatever the test changed in between.

#include "support/scoped_env.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vantle::testing {
namespace {

// Copies the value, since a later setenv may invalidate the pointer from getenv, and keeps an
// unset variable apart from an empty one.
std::optional<std::string> Get(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ScopedEnv, PutsBackEveryChangeMadeInItsScope) {
  ::setenv("SCOPED_ENV_KEPT", "before", 1);
  ::setenv("SCOPED_ENV_CHANGED", "before", 1);
  ::setenv("SCOPED_ENV_REMOVED", "before", 1);
  ::unsetenv("SCOPED_ENV_ADDED");
  // Taken after the setup above, so the three "before" values are part of what must come back.
  const Env before = CurrentEnv();
  {
    ScopedEnv env("SCOPED_ENV_SET", "by the helper");
    EXPECT_EQ(Get("SCOPED_ENV_SET"), "by the helper");
    // A test that calls setenv itself is covered too.
    ::setenv("SCOPED_ENV_CHANGED", "during", 1);
    ::unsetenv("SCOPED_ENV_REMOVED");
    ::setenv("SCOPED_ENV_ADDED", "during", 1);
  }
  // Comparing whole maps also shows that SCOPED_ENV_SET and SCOPED_ENV_ADDED are gone, so only the
  // other three need removing below.
  EXPECT_EQ(CurrentEnv(), before);
  for (const char* name : {"SCOPED_ENV_KEPT", "SCOPED_ENV_CHANGED", "SCOPED_ENV_REMOVED"}) {
    ::unsetenv(name);
  }
}

TEST(ScopedEnv, ANullValueUnsetsTheVariableForTheScope) {
  ::setenv("SCOPED_ENV_PRESENT", "value", 1);
  {
    ScopedEnv env("SCOPED_ENV_PRESENT", nullptr);
    EXPECT_EQ(Get("SCOPED_ENV_PRESENT"), std::nullopt);
  }
  EXPECT_EQ(Get("SCOPED_ENV_PRESENT"), "value");
  ::unsetenv("SCOPED_ENV_PRESENT");
}

TEST(ScopedEnv, ReplacesTheWholeEnvironmentKeepingPathUnlessTold) {
  const Env before = CurrentEnv();
  // Has to be an ASSERT, because before.at("PATH") below throws when there is no PATH.
  ASSERT_TRUE(before.contains("PATH"));
  struct Case {
    KeepPath keep_path;
    Env want;
  };
  const Case cases[] = {
      {KeepPath::Yes, {{"PATH", before.at("PATH")}, {"ONLY_THIS", "1"}}},
      {KeepPath::No, {{"ONLY_THIS", "1"}}},
  };
  for (const Case& c : cases) {
    {
      ScopedEnv env(Env{{"ONLY_THIS", "1"}}, c.keep_path);
      // Compares the full environment, so a leftover variable fails the test just as a missing one
      // does.
      EXPECT_EQ(CurrentEnv(), c.want);
    }
    EXPECT_EQ(CurrentEnv(), before);
  }
}

TEST(ScopedEnv, NestedScopesUnwindInOrder) {
  ::unsetenv("SCOPED_ENV_NESTED");
  {
    ScopedEnv outer("SCOPED_ENV_NESTED", "outer");
    {
      // The copy in inner holds "outer", while the copy in outer has no such variable. Unwinding
      // therefore gives "outer" first and then unset.
      ScopedEnv inner("SCOPED_ENV_NESTED", "inner");
      EXPECT_EQ(Get("SCOPED_ENV_NESTED"), "inner");
    }
    EXPECT_EQ(Get("SCOPED_ENV_NESTED"), "outer");
  }
  EXPECT_EQ(Get("SCOPED_ENV_NESTED"), std::nullopt);
}

}  // namespace
}  // namespace vantle::testing
