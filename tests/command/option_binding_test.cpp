// The binding between parsed options and the configuration store.

#include "command/option_binding.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantle::command {
namespace {

using cli::Option;

// What the configuration store reads from an option: the default until the option is given, the
// given value afterwards, in a form the store's conversions read back.
TEST(OptionSourceTest, StoreSeesDefaultUntilGivenThenTheValue) {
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
    const OptionSource source(o);
    EXPECT_FALSE(source.Changed()) << o.Name();
    EXPECT_EQ(source.Current(), c.default_value) << o.Name();
    EXPECT_EQ(o.DefaultText(), c.help_default) << o.Name();
    EXPECT_EQ(o.TypeName(), c.type_name) << o.Name();
    ASSERT_TRUE(o.Set(c.given)) << o.Name();
    EXPECT_TRUE(source.Changed()) << o.Name();
    EXPECT_EQ(source.Current(), c.current) << o.Name();
    EXPECT_EQ(source.DefaultValue(), c.default_value) << o.Name();
  }
}

TEST(OptionSourceTest, DurationTextReadsBackToTheSameValue) {
  auto o = Option::Dur("timeout", "", Duration::zero(), "");
  const OptionSource source(*o);
  for (const char* text : {"1h30m", "2.5s", "12us", "1m30.5s", "80ns", "25h0m0.000000001s"}) {
    ASSERT_TRUE(o->Set(text)) << text;
    auto back = ParseDuration(std::get<std::string>(source.Current()));
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, o->DurationValue()) << text;
  }
}

// Binding a command's options lets the store read each under its long name, given values over
// defaults, and rebinding (every run binds anew) keeps reading the same options.
TEST(BindOptionsTest, StoreReadsTheCommandsOptionsByName) {
  cli::Command root("root");
  ASSERT_TRUE(root.AddPersistentOption(Option::Text("endpoint", "", "http://a", "")));
  cli::Command& attached = root.AddCommand(std::make_unique<cli::Command>("child"));
  ASSERT_TRUE(attached.AddOption(Option::Int("limit", "l", 2, "")));

  config::Store store;
  BindOptions(store, attached);
  BindOptions(store, attached);
  EXPECT_EQ(store.GetString("endpoint").value(), "http://a");
  EXPECT_EQ(store.GetInt("limit").value(), 2);
  EXPECT_FALSE(store.GivenByUser("limit"));

  ASSERT_TRUE(attached.FindOption("limit")->Set("7"));
  EXPECT_EQ(store.GetInt("limit").value(), 7);
  EXPECT_TRUE(store.GivenByUser("limit"));
  EXPECT_FALSE(store.IsSet("help")) << "the help switch is not a setting";
}

}  // namespace
}  // namespace vantle::command
