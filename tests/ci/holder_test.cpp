#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ci/ci.hpp"
#include "support/scoped_env.hpp"

namespace vantle::ci {
namespace {

using testing::Env;
using testing::ScopedEnv;

struct ExpandCase {
  std::string raw;
  std::string want;
};

TEST(ExpandEnvTest, ExpandsReferencesInOnePass) {
  const std::map<std::string, std::string, std::less<>> vars = {
      {"HOME", "/home/runner"}, {"HOME_DIR", "/srv"}, {"REF", "$HOME"},
      {"A B", "spaced"},        {"#", "hash"},        {"1", "first"},
  };
  auto lookup = [&](std::string_view name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
  const ExpandCase cases[] = {
      {"$HOME/x", "/home/runner/x"},
      {"${HOME}x", "/home/runnerx"},
      {"$HOME_DIR/x", "/srv/x"},      // underscores belong to the name
      {"$HOME-x", "/home/runner-x"},  // "-" ends a name
      {"${A B}", "spaced"},           // braces take any name
      {"${#}", "hash"},               // one special character in braces
      {"$#x", "hashx"},
      {"$1x", "firstx"},  // a digit is a name of its own
      {"a$$b", "ab"},     // "$$" names the variable "$"
      {"$UNSET/x", "/x"},
      {"${}x", "x"},             // empty braces vanish with the dollar sign
      {"${HOME", "HOME"},        // unclosed: "${" is dropped, the rest stays
      {"$%x", "$%x"},            // not a reference
      {"price 5$", "price 5$"},  // a lone trailing dollar sign stays
      {"$", "$"},
      {"$REF", "$HOME"},  // replacements are not scanned again
      {"Déploiement & $HOME", "Déploiement & /home/runner"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandEnv(c.raw, lookup), c.want) << "raw: " << c.raw;
  }
}

TEST(DefaultEnvHolderTest, ReadsProcessEnvironmentWithExpansion) {
  ScopedEnv env(Env{
      {"HOME", "/home/u"},
      {"TARGET", "$HOME/x"},
      {"TRAILING", "cost$"},
      {"EMPTY", ""},
  });
  DefaultEnvHolder holder;
  EXPECT_EQ(holder.Get("TARGET"), "/home/u/x");
  EXPECT_EQ(holder.Get("TRAILING"), "cost$");
  EXPECT_EQ(holder.Get("EMPTY"), "");
  EXPECT_EQ(holder.Get("NOT_SET_ANYWHERE"), "");
}

}  // namespace
}  // namespace vantle::ci
