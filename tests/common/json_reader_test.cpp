// Reading JSON records: key lookup with the letter-case fallback, typed reads and their errors.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json_reader.hpp"

namespace vantle {
namespace {

// An exact key wins even when another spelling stands before it. The other spellings count only
// when there is no exact key, and a value that is not an object has no keys to find.
TEST(JsonReaderTest, FindsTheExactKeyBeforeOneInOtherCase) {
  struct Case {
    const char* object;
    const char* key;
    const char* expected;  // the found value as JSON text, or nullptr for none
  };
  const std::vector<Case> cases = {
      {R"({"Name":"other case","name":"exact"})", "name", R"("exact")"},
      {R"({"NAME":"first","Name":"second"})", "name", R"("first")"},
      {R"({"name":null,"NAME":"later"})", "name", "null"},
      {R"({"names":"x"})", "name", nullptr},
      {R"(["name"])", "name", nullptr},
  };
  for (const auto& c : cases) {
    // Kept in a variable because the found pointer may refer into it and is read further down.
    const JsonValue object = JsonValue::parse(c.object);
    const JsonValue* found = FindJsonKey(object, c.key);
    // A null pointer means the key is absent, while a key holding JSON null is found and dumps as
    // "null"; the third case depends on that difference.
    if (c.expected == nullptr) {
      EXPECT_EQ(found, nullptr) << c.object;
    } else {
      ASSERT_NE(found, nullptr) << c.object;
      EXPECT_EQ(found->dump(), c.expected) << c.object;
    }
  }
}

// The first two ids are the largest and smallest int64 values, and one above the largest must fail
// instead of wrapping. Messages quote the value for numbers only; other types are just named. The
// key "ID" is matched by its letters, yet the error says Launch.id, the name that was asked for.
TEST(JsonReaderTest, ReadsFieldsAndNamesTheFieldAndTypeOnMismatch) {
  struct Case {
    const char* object;
    const char* error;  // nullptr: the read succeeds
  };
  const std::vector<Case> cases = {
      {R"({"id":9223372036854775807})", nullptr},
      {R"({"id":-9223372036854775808})", nullptr},
      {R"({"id":null})", nullptr},
      {R"({"id":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field Launch.id of type int64"},
      {R"({"id":1.5})", "json: cannot unmarshal number 1.5 into field Launch.id of type int64"},
      {R"({"ID":"5"})", "json: cannot unmarshal string into field Launch.id of type int64"},
      {R"({"id":true})", "json: cannot unmarshal bool into field Launch.id of type int64"},
      {R"({"id":[1]})", "json: cannot unmarshal array into field Launch.id of type int64"},
  };
  for (const auto& c : cases) {
    const JsonValue object = JsonValue::parse(c.object);
    auto reader = JsonObjectReader::Open(object, "Launch");
    ASSERT_TRUE(reader) << c.object;
    // A starting value that no case contains, so a failed read that still wrote to the field would
    // show.
    std::int64_t id = 42;
    auto read = reader->Read("id", id);
    if (c.error == nullptr) {
      EXPECT_TRUE(read) << c.object << ": " << read.error().message;
    } else {
      ASSERT_FALSE(read) << c.object;
      EXPECT_EQ(read.error().message, c.error);
      EXPECT_EQ(id, 42) << "a failed read leaves the field as it was: " << c.object;
    }
  }
}

// Null opens like an object, while an array is refused with the type name given to Open.
TEST(JsonReaderTest, OpensOnlyObjectsAndNull) {
  EXPECT_TRUE(JsonObjectReader::Open(JsonValue(), "Step"));
  auto array = JsonObjectReader::Open(JsonValue::parse("[1]"), "Step");
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error().message, "json: cannot unmarshal array into value of type Step");

  // The type name is empty here, so the message names the field without a prefix. It uses the
  // asked key "start" although the record spells it "Start", and takes the expected type from the
  // caller.
  const JsonValue start = JsonValue::parse(R"({"Start":"soon"})");
  auto reader = JsonObjectReader::Open(start, "");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->WrongType("start", "int64").message,
            "json: cannot unmarshal string into field start of type int64");
}

// The callback's error ends the walk and is returned unchanged: "a" is stored, 2 is not a string,
// and "c" is not visited, which leaves one entry in seen.
TEST(JsonReaderTest, WalksArrayElementsUntilTheFirstFailure) {
  std::vector<std::string> seen;
  auto read = ForEachJsonElement(JsonValue::parse(R"(["a",2,"c"])"), "a list",
                                 [&seen](const JsonValue& element) -> Status {
                                   std::string text;
                                   // Returns from the callback before the push, so the failing
                                   // element is not recorded.
                                   VANTLE_TRY(ReadJsonScalar(element, text, "value"));
                                   seen.push_back(text);
                                   return Ok();
                                 });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "json: cannot unmarshal number 2 into value of type string");
  EXPECT_EQ(seen, std::vector<std::string>{"a"});

  auto not_array = ForEachJsonElement(JsonValue::parse(R"({"a":1})"), "a list",
                                      [](const JsonValue&) { return Ok(); });
  ASSERT_FALSE(not_array);
  EXPECT_EQ(not_array.error().message, "json: cannot unmarshal object into a list");
  // A null value passes as a list without elements.
  EXPECT_TRUE(ForEachJsonElement(JsonValue(), "a list", [](const JsonValue&) { return Ok(); }));
}

}  // namespace
}  // namespace vantle

namespace vantle {
namespace {

std::string Nested(int depth, std::string_view open, std::string_view close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += "1";
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// Text nested 60,000 deep inside an object that grows after it crashed the process while parsing
// (the library copies the deep value recursively); nesting is bounded before any parsing, for
// both readers, while the bound itself, brackets inside strings and escaped quotes are fine.
TEST(JsonReaderTest, NestingIsBoundedBeforeParsing) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"arrays deep inside a growing object", "{\"a\":" + Nested(60000, "[", "]") + ",\"b\":1}",
       false},
      {"objects one past the bound", Nested(kMaxJsonNesting + 1, "{\"k\":", "}"), false},
      {"objects at the bound", Nested(kMaxJsonNesting, "{\"k\":", "}"), true},
      {"steps 300 levels deep, two brackets each", Nested(300, "{\"s\":[", "]}"), false},
      {"brackets inside strings",
       "{\"a\":\"" + std::string(100000, '[') + "\\\"" + std::string(1000, '{') + "\",\"b\":[1]}",
       true},
  };
  for (const Case& c : cases) {
    auto ordered = ParseJson(c.text);
    auto plain = ParsePlainJson(c.text);
    EXPECT_EQ(ordered.has_value(), c.accepted) << c.name;
    EXPECT_EQ(plain.has_value(), c.accepted) << c.name;
    if (!c.accepted) {
      ASSERT_FALSE(ordered) << c.name;
      EXPECT_EQ(ordered.error().message, "JSON nested deeper than 512 levels") << c.name;
      EXPECT_FALSE(CheckJsonNesting(c.text)) << c.name;
    }
  }
}

}  // namespace
}  // namespace vantle
