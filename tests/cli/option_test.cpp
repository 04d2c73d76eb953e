/*
 * Checks how an option takes text. Refused text leaves the value and the changed mark alone, while
 * accepted text replaces or extends the value and is passed on to listeners.
 */
#include "cli/option.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantle::cli {
namespace {

using ::testing::ElementsAre;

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
    // Read before Set, so the check below holds for int, bool and duration options alike without
    // naming each default.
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
  // Empty text is accepted but adds no element, so the list still ends at c.
  ASSERT_TRUE(o->Set(""));
  EXPECT_THAT(o->ListValue(), ElementsAre("a", "b", "c"));
}

TEST(OptionSet, ListenersSeeTheDefaultThenEveryValue) {
  auto o = Option::Text("log", "", "INFO", "");
  std::vector<std::string> seen;
  // Registering already calls the listener with the current value, which is why INFO is seen
  // before the first Set.
  o->OnChange([&seen](const Option& opt) { seen.push_back(opt.TextValue()); });
  ASSERT_TRUE(o->Set("debug"));
  ASSERT_TRUE(o->Set("trace"));
  EXPECT_THAT(seen, ElementsAre("INFO", "debug", "trace"));
}

}  // namespace
}  // namespace vantle::cli
