#include "cli/option.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantle::cli {
namespace {

using ::testing::ElementsAre;

// What the configuration store reads from an option: the default until the option is given, the
// given value afterwards, in a form the store's conversions read back.
TEST(OptionSource, StoreSeesDefaultUntilGivenThenTheValue) {
  struct Case {
    std::unique_ptr<Option> option;
    std::string given;
    config::Value default_value;
    config::Value current;
    std::string help_default;
    std::string type_name;
  };
  using Strings = std::vector<std::string>;
  Case cases[] = {
      {Option::Int("limit", "", 100, ""), "-7", std::string("100"), std::string("-7"), "100",
       "int"},
      {Option::Bool("insecure", "i", false, ""), "true", std::string("false"), std::string("true"),
       "", ""},
      {Option::Text("output", "o", "table", ""), "json", std::string("table"), std::string("json"),
       "\"table\"", "string"},
      {Option::TextList("tags", "", {"x"}, ""), "a,b", Strings{"x"}, Strings{"a", "b"}, "[x]",
       "strings"},
      {Option::Dur("timeout", "", std::chrono::seconds(600), ""), "1h2m3.5s", std::string("10m0s"),
       std::string("1h2m3.5s"), "10m0s", "duration"},
      {Option::Dur("wait", "", Duration::zero(), ""), "350ms", std::string("0s"),
       std::string("350ms"), "", "duration"},
  };
  for (auto& c : cases) {
    Option& o = *c.option;
    EXPECT_FALSE(o.Changed()) << o.Name();
    EXPECT_EQ(o.Current(), c.default_value) << o.Name();
    EXPECT_EQ(o.DefaultText(), c.help_default) << o.Name();
    EXPECT_EQ(o.TypeName(), c.type_name) << o.Name();
    ASSERT_TRUE(o.Set(c.given)) << o.Name();
    EXPECT_TRUE(o.Changed()) << o.Name();
    EXPECT_EQ(o.Current(), c.current) << o.Name();
    EXPECT_EQ(o.DefaultValue(), c.default_value) << o.Name();
  }
}

TEST(OptionSource, DurationTextReadsBackToTheSameValue) {
  auto o = Option::Dur("timeout", "", Duration::zero(), "");
  for (const char* text : {"1h30m", "2.5s", "12us", "1m30.5s", "80ns", "25h0m0.000000001s"}) {
    ASSERT_TRUE(o->Set(text)) << text;
    auto back = ParseDuration(std::get<std::string>(o->Current()));
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, o->DurationValue()) << text;
  }
}

TEST(OptionSet, MalformedValuesLeaveTheOptionUnchanged) {
  struct Case {
    std::unique_ptr<Option> option;
    std::string bad;
  };
  Case cases[] = {
      {Option::Int("n", "", 5, ""), "abc"},
      {Option::Int("n", "", 5, ""), "1.5"},
      {Option::Int("n", "", 5, ""), ""},
      {Option::Int("n", "", 5, ""), "99999999999999999999"},
      {Option::Bool("b", "", false, ""), "yes"},
      {Option::Dur("d", "", std::chrono::seconds(1), ""), "30"},
      {Option::Dur("d", "", std::chrono::seconds(1), ""), "10 minutes"},
  };
  for (auto& c : cases) {
    const auto before = c.option->Value();
    EXPECT_FALSE(c.option->Set(c.bad)) << c.option->Name() << " " << c.bad;
    EXPECT_FALSE(c.option->Changed());
    EXPECT_EQ(c.option->Value(), before);
  }
}

TEST(OptionSet, ListReplacesItsDefaultOnFirstUseAndGrowsAfter) {
  auto o = Option::TextList("exclude", "", {"default"}, "");
  ASSERT_TRUE(o->Set("a,b"));
  EXPECT_THAT(o->ListValue(), ElementsAre("a", "b"));
  ASSERT_TRUE(o->Set("c"));
  ASSERT_TRUE(o->Set(""));
  EXPECT_THAT(o->ListValue(), ElementsAre("a", "b", "c"));
}

TEST(OptionSet, ListenersSeeTheDefaultThenEveryValue) {
  auto o = Option::Text("log", "", "INFO", "");
  std::vector<std::string> seen;
  o->OnChange([&seen](const Option& opt) { seen.push_back(opt.TextValue()); });
  ASSERT_TRUE(o->Set("debug"));
  ASSERT_TRUE(o->Set("trace"));
  EXPECT_THAT(seen, ElementsAre("INFO", "debug", "trace"));
}

}  // namespace
}  // namespace vantle::cli
