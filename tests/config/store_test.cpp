/*
 * Checks how Store ranks its sources, parses YAML text and converts values. Each test builds local
 * stores, so the environment is the only state shared between tests, and ScopedEnv limits changes
 * to it to a scope. Values enter through SetExplicit, BindFlag, the environment, ReadConfigText
 * and SetDefault, and are read back with the getters, AllSettings or Unmarshal. Unmarshal calls a
 * record's Visit, which pairs each key with the field to fill. Syntax, duplicates and size bounds
 * are reported by ReadConfigText, wrong types only when a value is converted.
 */
#include "config/store.hpp"

#include <cstdlib>
#include <optional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

using namespace std::chrono_literals;

namespace vantle::config {
namespace {

// A bound option as the command-line parser would present it.
class FakeFlag : public FlagSource {
 public:
  FakeFlag(Value def, std::optional<Value> given)
      : default_(std::move(def)), given_(std::move(given)) {}
  // A flag feeds two levels: a given value ranks above the environment, while its default ranks
  // below even the CI default. Changed tells them apart.
  bool Changed() const override { return given_.has_value(); }
  Value Current() const override { return given_ ? *given_ : default_; }
  Value DefaultValue() const override { return default_; }

 private:
  Value default_;
  std::optional<Value> given_;
};

using vantle::testing::ScopedEnv;

// The type of each field passed to the visitor selects the conversion. The initial 3 in small is
// no zero value, so a field that was wrongly cleared would be noticed.
struct Record {
  std::int64_t limit = 0;
  int small = 3;
  bool insecure = false;
  Duration timeout{};
  std::vector<std::string> excludes, list_text;
  template <class V>
  void Visit(V& v) {
    v("limit", limit);
    v("small", small);
    v("insecure", insecure);
    v("timeout", timeout);
    v("exclude-files", excludes);
    v("list-text", list_text);
  }
};

// Reads just one of three typed keys.
struct OneKey {
  std::string key;
  std::int64_t i = 0;
  Duration d{};
  bool b = false;
  template <class V>
  void Visit(V& v) {
    // Offering a single key keeps the other conversions out, so an error can come only from the
    // type under test.
    if (key == "http-limit") v("http-limit", i);
    if (key == "http-timeout") v("http-timeout", d);
    if (key == "insecure") v("insecure", b);
  }
};

TEST(Store, PrecedenceFromExplicitDownToBuiltInDefault) {
  struct Case {
    const char* name;
    // nullopt leaves a level out, whereas an empty env string sets the variable to nothing; the
    // fourth row expects that to count as unset and the file to win.
    std::optional<std::string> explicit_value, flag, env, file, ci_default;
    std::string want;
  } cases[] = {
      {"explicit wins", "exp", "flag", "env", "file", "ci", "exp"},
      {"flag beats env", {}, "flag", "env", "file", "ci", "flag"},
      {"env beats file", {}, {}, "env", "file", "ci", "env"},
      {"empty env is unset", {}, {}, "", "file", "ci", "file"},
      {"file beats CI default", {}, {}, {}, "file", "ci", "file"},
      {"CI default beats built-in", {}, {}, {}, {}, "ci", "ci"},
      {"built-in default last", {}, {}, {}, {}, {}, "builtin"},
  };
  for (const auto& c : cases) {
    Store store;
    // The flag is bound in each row, so "builtin" is always available as the last resort.
    FakeFlag flag(Value(std::string("builtin")),
                  c.flag ? std::optional<Value>(*c.flag) : std::nullopt);
    store.BindFlag("project-id", &flag);
    if (c.explicit_value) store.SetExplicit("project-id", *c.explicit_value);
    ScopedEnv env("VANTLE_PROJECT_ID", c.env ? c.env->c_str() : nullptr);
    store.SetAutomaticEnv(true);
    if (c.file) {
      ASSERT_TRUE(store.ReadConfigText("project-id: " + *c.file).has_value());
    }
    // The lowest level is filled last, so a store in which the latest call wins would return "ci"
    // in the first row.
    if (c.ci_default) store.SetDefault("project-id", *c.ci_default);
    EXPECT_EQ(*store.GetString("project-id"), c.want) << c.name;
  }
}

TEST(Store, KeysAreCaseInsensitiveAndEnvNeedsAutomaticLookup) {
  Store store;
  ASSERT_TRUE(store.ReadConfigText("Endpoint: https://file\nHTTP-Limit: 7\n").has_value());
  EXPECT_EQ(*store.GetString("endpoint"), "https://file");
  EXPECT_EQ(*store.GetInt("http-limit"), 7);
  ScopedEnv env("VANTLE_ENDPOINT", "https://env");
  // The variable is set, but automatic lookup is still off, so the file's value stands.
  EXPECT_EQ(*store.GetString("endpoint"), "https://file");
  store.SetAutomaticEnv(true);
  EXPECT_EQ(*store.GetString("ENDPOINT"), "https://env");
  // The name is the prefix VANTLE_ plus the key in upper case with dashes turned into underscores.
  EXPECT_EQ(Store::EnvName("http-timeout"), "VANTLE_HTTP_TIMEOUT");
}

TEST(Store, ConvertsWeaklyWhenRecordsAreFilled) {
  Store store;
  // A list may be a YAML sequence or a single text split at its commas; both forms must fill a
  // vector of strings.
  ASSERT_TRUE(store
                  .ReadConfigText("limit: 8\ninsecure: true\ntimeout: 30s\n"
                                  "exclude-files: [a, b]\nlist-text: x,y\n")
                  .has_value());
  Record record;
  ASSERT_TRUE(Unmarshal(store, record).has_value());
  EXPECT_EQ(record.limit, 8);
  EXPECT_EQ(record.small, 3) << "a key no level has leaves the field alone";
  EXPECT_TRUE(record.insecure);
  EXPECT_EQ(record.timeout, 30s);
  EXPECT_EQ(record.excludes, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(record.list_text, (std::vector<std::string>{"x", "y"}));
}

TEST(Store, ConversionErrorsNameTheKey) {
  struct Case {
    const char* yaml;
    const char* key;
    const char* message;
  } cases[] = {
      {"http-limit: abc", "http-limit", "'http-limit' cannot parse \"abc\" as an integer"},
      {"http-timeout: 30", "http-timeout", "'http-timeout' time: missing unit in duration \"30\""},
      {"insecure: maybe", "insecure",
       "'insecure' cannot parse \"maybe\" as a flag (true or false)"},
  };
  for (const auto& c : cases) {
    Store store;
    // Parsing succeeds for all three texts, since the expected type is unknown until a record asks
    // for the key.
    ASSERT_TRUE(store.ReadConfigText(c.yaml).has_value());
    OneKey record{c.key};
    auto st = Unmarshal(store, record);
    ASSERT_FALSE(st.has_value()) << c.yaml;
    EXPECT_EQ(st.error().message, c.message);
  }
}

TEST(Store, RejectsTextThatIsNotAYamlMapping) {
  Store store;
  EXPECT_FALSE(store.ReadConfigText("endpoint: [unclosed").has_value());
  EXPECT_FALSE(store.ReadConfigText("just text").has_value());
  // Empty text means no settings and is accepted, unlike a document that is a lone scalar.
  EXPECT_TRUE(store.ReadConfigText("").has_value());
}

// A mapping that holds an alias of itself once made the loader recurse until the stack ran out.
TEST(Store, RejectsAMappingThatContainsItself) {
  Store store;
  // In the first text, a holds b, which is a again, so the keys run a.b.b.b and on without end.
  // The depth limit is what stops the walk.
  for (const char* yaml : {"a: &x\n  b: *x\n", "a: &x\n 0b& x:  *x\nc: *x\nc x: 0\nb&: 0\n"}) {
    auto st = store.ReadConfigText(yaml);
    ASSERT_FALSE(st.has_value()) << yaml;
    EXPECT_THAT(st.error().message, ::testing::HasSubstr("nested more than 32 levels")) << yaml;
  }
  auto deep = store.ReadConfigText("a:\n  b:\n    c: 1\n");
  EXPECT_TRUE(deep.has_value());
}

// "The last one wins" would let a second `endpoint:` further down silently send the token
// elsewhere; a key is given once, in any case, nested or dotted.
TEST(Store, AKeyGivenTwiceIsAnErrorNamingIt) {
  struct Case {
    const char* yaml;
    const char* error;
  };
  // The position is that of the second occurrence, counted from 1: in "{x: 1, x: [2]}" the second
  // x is the eighth character. The key is reported in lower case with its full dotted path, and a
  // key without a value counts too.
  const Case cases[] = {
      {"endpoint: a\ntoken: t\nendpoint: b\n",
       "yaml: line 3, column 1: duplicate key \"endpoint\""},
      {"Endpoint: a\nENDPOINT: b\n", "yaml: line 2, column 1: duplicate key \"endpoint\""},
      {"endpoint:\nendpoint: b\n", "yaml: line 2, column 1: duplicate key \"endpoint\""},
      {"a:\n  b: 1\na.b: 2\n", "yaml: line 3, column 1: duplicate key \"a.b\""},
      {"a:\n  b: 1\n  B: 2\n", "yaml: line 3, column 3: duplicate key \"a.b\""},
      {"{x: 1, x: [2]}", "yaml: line 1, column 8: duplicate key \"x\""},
  };
  for (const Case& c : cases) {
    Store store;
    auto st = store.ReadConfigText(c.yaml);
    ASSERT_FALSE(st.has_value()) << c.yaml;
    EXPECT_EQ(st.error().message, c.error) << c.yaml;
  }
  Store store;
  // "ab" must not be confused with "a.b", and an alias used as a value is no repeated key.
  ASSERT_TRUE(store.ReadConfigText("a:\n  b: 1\nab: 2\nc: &x 1\nd: *x\n"));
  EXPECT_EQ(std::get<std::string>(*store.Get("d")), "1") << "an alias of a value still works";
}

// Aliases of aliases of mappings: a few hundred bytes stand for billions of settings. They are
// refused once the expansion passes the bound, quickly and without the memory it would take.
TEST(Store, RefusesAliasesThatExpandBeyondTheBound) {
  // Each level refers four times to the one before, so level i stands for 4^i copies of the base.
  // With 30 levels the last one alone stands for 4^29 copies.
  auto bomb = [](const char* base, int levels) {
    std::string yaml = std::string("l0: &l0 ") + base + "\n";
    for (int i = 1; i < levels; ++i) {
      // Doubled braces are fmt's escape for the literal braces of a YAML mapping.
      yaml += fmt::format("l{0}: &l{0} {{a: *l{1}, b: *l{1}, c: *l{1}, d: *l{1}}}\n", i, i - 1);
    }
    return yaml;
  };
  // The "{}" case holds no scalar, so empty mappings have to count as well. The last case has 1 +
  // 4 + ... + 4^8 = 87381 strings, fewer than 100000, but at 4000 bytes each they make about 350
  // MB, so it aims at the size bound.
  for (const std::string& yaml : {bomb("{x: 1, y: 2}", 30), bomb("{}", 30), bomb("[1, 2, 3]", 30),
                                  bomb(("{k: " + std::string(4000, 'v') + "}").c_str(), 9)}) {
    Store store;
    auto st = store.ReadConfigText(yaml);
    ASSERT_FALSE(st.has_value()) << yaml.substr(0, 80);
    EXPECT_EQ(st.error().message,
              "yaml: the configuration holds more than 100000 values or 16 MiB once its aliases "
              "are expanded");
  }
  Store store;
  // Four levels give 1 + 4 + 16 + 64 = 85 copies of one setting, far below the bound.
  EXPECT_TRUE(store.ReadConfigText(bomb("{x: 1}", 4)).has_value()) << "a few repeats are fine";
}

TEST(Store, NestingDeeperThanTheParserAllowsIsAnErrorWithItsPlace) {
  Store store;
  // The second text never closes its braces, so the depth error has to come before the end of the
  // input is reached.
  for (const std::string& yaml : {"a: " + std::string(100000, '[') + std::string(100000, ']'),
                                  "a: " + std::string(100000, '{')}) {
    auto st = store.ReadConfigText(yaml);
    ASSERT_FALSE(st.has_value());
    EXPECT_THAT(st.error().message,
                ::testing::MatchesRegex("yaml: line 1, column [0-9]+: nested more than [0-9]+ "
                                        "levels deep"));
  }
}

TEST(Store, AllSettingsListsEffectiveValues) {
  Store store;
  // The flag was not given, yet its default must be listed, because it is the value in effect for
  // "log".
  FakeFlag flag(Value(std::string("INFO")), std::nullopt);
  store.BindFlag("log", &flag);
  ASSERT_TRUE(store.ReadConfigText("endpoint: https://a\ntoken: t1\n").has_value());
  // Both the file and this call set token; the listing must hold the winner, t2.
  store.SetExplicit("token", std::string("t2"));
  auto all = store.AllSettings();
  EXPECT_EQ(std::get<std::string>(all.at("endpoint")), "https://a");
  EXPECT_EQ(std::get<std::string>(all.at("token")), "t2");
  EXPECT_EQ(std::get<std::string>(all.at("log")), "INFO");
}

}  // namespace
}  // namespace vantle::config
