/*
 * Covers the map that carries VANTLE variables from one environment to another. NewEnvironmentMap
 * collects them from the process, ToBase64 packs them as JSON in base64,
 * NewEnvironmentMapFromBase64 reverses that, and SetVantleEnvironment writes them back. Collecting
 * and applying filter by different rules, so each has its own test of what is left out.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ci/environment.hpp"
#include "support/scoped_env.hpp"

namespace vantle::ci {
namespace {

using testing::Env;
using testing::EnvOrUnset;
using ::testing::HasSubstr;
using testing::ScopedEnv;

TEST(EnvironmentMapTest, SelectsVantleVariablesButNeverTheTokenOrThePackedText) {
  // What counts is the bare prefix VANTLE, in upper case and at the start of the name. No
  // underscore is needed, so VANTLEX and VANTLE pass too, and an empty value is kept.
  ScopedEnv env(Env{
      {"VANTLE_JOB_NAME", "a=b"},
      {"VANTLE_LAUNCH_TAGS", "<web> & api"},
      {"VANTLE_JOB_RUN_NAME", "Déploiement #3"},
      {"VANTLE_EMPTY", ""},
      {"VANTLEX", "no underscore"},
      {"VANTLE", "bare"},
      {"XVANTLE_A", "prefixed"},
      {"vantle_lower", "other case"},
      {"VANTLE_TOKEN", "secret"},
      {"VANTLE_CI_ENV", "e30="},
      {"HOME", "/root"},
  });
  EXPECT_EQ(NewEnvironmentMap().Values, (std::map<std::string, std::string>{
                                            {"VANTLE_JOB_NAME", "a=b"},
                                            {"VANTLE_LAUNCH_TAGS", "<web> & api"},
                                            {"VANTLE_JOB_RUN_NAME", "Déploiement #3"},
                                            {"VANTLE_EMPTY", ""},
                                            {"VANTLEX", "no underscore"},
                                            {"VANTLE", "bare"},
                                        }));
}

TEST(EnvironmentMapTest, PrintsOneLinePerVariable) {
  // Output follows the map's key order, so VANTLE_CI_TYPE is printed first although it is given
  // second.
  EnvironmentVariables vars{{{"VANTLE_JOB_NAME", "a=b"}, {"VANTLE_CI_TYPE", "github"}}};
  std::ostringstream out;
  vars.Print(out);
  EXPECT_EQ(out.str(), "VANTLE_CI_TYPE = github\nVANTLE_JOB_NAME = a=b\n");

  std::ostringstream empty;
  EnvironmentVariables{}.Print(empty);
  EXPECT_EQ(empty.str(), "");
}

TEST(PackTest, EscapesMarkupCharactersAndPadsBase64) {
  // An empty map packs to {}, two bytes of JSON, so the four base64 characters end in one "=".
  EXPECT_EQ(EnvironmentVariables{}.ToBase64().value(), "e30=");
  EnvironmentVariables vars{{{"VANTLE_LAUNCH_TAGS", "<web> & api"}}};
  // {"VANTLE_LAUNCH_TAGS":"\u003cweb\u003e \u0026 api"}
  EXPECT_EQ(vars.ToBase64().value(),
            "eyJWQU5UTEVfTEFVTkNIX1RBR1MiOiJcdTAwM2N3ZWJcdTAwM2UgXHUwMDI2IGFwaSJ9");
}

TEST(PackTest, RoundTripKeepsEveryValue) {
  // An equals sign, quotes, a tab, a line break, a non-ASCII letter and an empty value all have to
  // survive both the JSON and the base64 step.
  EnvironmentVariables vars{{
      {"VANTLE_JOB_NAME", "a=b"},
      {"VANTLE_JOB_URL", "https://dev.azure.com/fabrikamfiber/"},
      {"VANTLE_JOB_RUN_NAME", "Déploiement \"#3\"\ttab\nnewline"},
      {"VANTLE_LAUNCH_TAGS", "<web> & api"},
      {"VANTLE_EMPTY", ""},
  }};
  auto packed = vars.ToBase64();
  ASSERT_TRUE(packed.has_value());
  auto unpacked = NewEnvironmentMapFromBase64(*packed);
  ASSERT_TRUE(unpacked.has_value()) << unpacked.error().what();
  EXPECT_EQ(unpacked->Values, vars.Values);
}

TEST(UnpackTest, ReportsTheDecodersError) {
  // Offsets count from 0: the blank in the first input is byte 3, and the data after the padding
  // in "e30=e30=" starts at byte 4. From "bm9wZQ==" on, the base64 is valid and the JSON step
  // refuses the content.
  const struct {
    std::string packed;
    std::string want;
  } cases[] = {
      {"not base64!", "illegal base64 data at input byte 3"},
      {"e30", "illegal base64 data at input byte 0"},  // padding missing
      {"=e30", "illegal base64 data at input byte 0"},
      {"e30=e30=", "illegal base64 data at input byte 4"},
      {"bm9wZQ==", "invalid packed environment"},           // "nope"
      {"WyJWQU5UTEVfQSJd", "cannot unmarshal array"},       // ["VANTLE_A"]
      {"bnVsbA==", "cannot unmarshal null"},                // null
      {"eyJWQU5UTEVfQSI6MX0=", "cannot unmarshal number"},  // {"VANTLE_A":1}
  };
  for (const auto& c : cases) {
    auto result = NewEnvironmentMapFromBase64(c.packed);
    ASSERT_FALSE(result.has_value()) << c.packed;
    EXPECT_THAT(result.error().what(), HasSubstr(c.want)) << c.packed;
  }
}

TEST(UnpackTest, AcceptsLineBreaksInsideTheText) {
  // Line breaks are skipped, but other blanks are not: the space in "not base64!" is an error in
  // the test above.
  auto result = NewEnvironmentMapFromBase64("eyJWQU5UTEVf\r\nQSI6ImIifQ==\n");  // {"VANTLE_A":"b"}
  ASSERT_TRUE(result.has_value()) << result.error().what();
  EXPECT_EQ(result->Values, (std::map<std::string, std::string>{{"VANTLE_A", "b"}}));
}

TEST(SetVantleEnvironmentTest, AppliesOnlyVantleVariablesReplacingExistingValues) {
  ScopedEnv env(Env{{"VANTLE_JOB_UID", "old"}, {"HOME", "/root"}});
  // Applying skips VANTLE_CI_ENV and names without the prefix, but it does set the token; only
  // collecting leaves that out.
  EnvironmentVariables vars{{
      {"VANTLE_JOB_UID", "new"},
      {"VANTLE_TOKEN", "from-an-older-pack"},
      {"VANTLE_CI_ENV", "e30="},
      {"HOME", "/elsewhere"},
      {"PATH", "/evil"},
  }};
  ASSERT_TRUE(vars.SetVantleEnvironment().has_value());
  EXPECT_EQ(EnvOrUnset("VANTLE_JOB_UID"), "new");
  EXPECT_EQ(EnvOrUnset("VANTLE_TOKEN"), "from-an-older-pack");
  EXPECT_EQ(EnvOrUnset("VANTLE_CI_ENV"), "<unset>");
  EXPECT_EQ(EnvOrUnset("HOME"), "/root");
  EXPECT_NE(EnvOrUnset("PATH"), "/evil");
}

TEST(SetVantleEnvironmentTest, StopsAtANameThatCannotBeSet) {
  ScopedEnv env({});
  // Variables are set in key order, so VANTLE_A is already in place when the equals sign in the
  // name VANTLE_B=C makes the next one fail. Nothing is rolled back, and VANTLE_D is not reached.
  EnvironmentVariables vars{{{"VANTLE_A", "1"}, {"VANTLE_B=C", "2"}, {"VANTLE_D", "3"}}};
  auto status = vars.SetVantleEnvironment();
  ASSERT_FALSE(status.has_value());
  EXPECT_THAT(status.error().what(), HasSubstr("VANTLE_B=C"));
  EXPECT_EQ(EnvOrUnset("VANTLE_A"), "1");
  EXPECT_EQ(EnvOrUnset("VANTLE_D"), "<unset>");
}

}  // namespace
}  // namespace vantle::ci
