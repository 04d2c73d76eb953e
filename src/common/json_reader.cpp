/*
 * Turns JSON text into values and copies typed fields out of them, reporting failures as Error
 * values instead of exceptions. Text goes through a nesting scan before the library parser sees
 * it. Key lookup prefers the exact spelling and falls back to one that differs only in ASCII case.
 * Null is treated like an absent field: the scalar readers succeed on it without touching their
 * output, so a default set before the call survives.
 */
#include "common/json_reader.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "common/text.hpp"

namespace vantle {
namespace {

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal is given no end for `b` and would read past a
  // shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

std::string OfType(std::string_view target, std::string_view type) {
  return fmt::format("{} of type {}", target, type);
}

}  // namespace

// The result points into `object`, so it must not outlive it. A value that is not an object has no
// keys and gives nullptr.
const JsonValue* FindJsonKey(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  if (auto exact = object.find(std::string(key)); exact != object.end()) return &*exact;
  // With several spellings, the first in iteration order wins: asked for "id", an object holding
  // "ID" and then "Id" gives "ID".
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualIgnoringCase(it.key(), key)) return &it.value();
  }
  return nullptr;
}

std::string JsonKind(const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::object:
      return "object";
    case JsonValue::value_t::array:
      return "array";
    case JsonValue::value_t::string:
      return "string";
    case JsonValue::value_t::boolean:
      return "bool";
    case JsonValue::value_t::null:
      return "null";
    case JsonValue::value_t::number_float:
    case JsonValue::value_t::number_integer:
    case JsonValue::value_t::number_unsigned:
      return fmt::format("number {}", value.dump());
    default:
      return "value";
  }
}

Error CannotUnmarshal(const JsonValue& value, std::string_view target) {
  return Error(fmt::format("json: cannot unmarshal {} into {}", JsonKind(value), target));
}

Status ReadJsonScalar(const JsonValue& value, std::string& out, std::string_view target) {
  if (value.is_null()) return Ok();
  if (!value.is_string()) return Fail(CannotUnmarshal(value, OfType(target, "string")));
  out = value.get<std::string>();
  return Ok();
}

Status ReadJsonScalar(const JsonValue& value, std::int64_t& out, std::string_view target) {
  if (value.is_null()) return Ok();
  // Tested before is_number_integer(), which also holds for unsigned values. The bound refuses
  // 9223372036854775808, which the cast would turn negative.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Fail(CannotUnmarshal(value, OfType(target, "int64")));
    }
    out = static_cast<std::int64_t>(value.get<std::uint64_t>());
    return Ok();
  }
  // A number stored as a float fails even when it is whole, such as 1.0.
  if (!value.is_number_integer()) return Fail(CannotUnmarshal(value, OfType(target, "int64")));
  out = value.get<std::int64_t>();
  return Ok();
}

Status ReadJsonScalar(const JsonValue& value, bool& out, std::string_view target) {
  if (value.is_null()) return Ok();
  if (!value.is_boolean()) return Fail(CannotUnmarshal(value, OfType(target, "bool")));
  out = value.get<bool>();
  return Ok();
}

Result<JsonObjectReader> JsonObjectReader::Open(const JsonValue& value, std::string_view record) {
  // Null opens as a record without fields, since lookups in it find nothing.
  if (!value.is_object() && !value.is_null()) {
    return Fail(CannotUnmarshal(value, OfType("value", record)));
  }
  return JsonObjectReader(value, record);
}

const JsonValue* JsonObjectReader::Find(std::string_view key) const {
  const JsonValue* value = FindJsonKey(*object_, key);
  return value == nullptr || value->is_null() ? nullptr : value;
}

std::string JsonObjectReader::FieldName(std::string_view key) const {
  if (record_.empty()) return fmt::format("field {}", key);
  return fmt::format("field {}.{}", record_, key);
}

Error JsonObjectReader::WrongType(std::string_view key, std::string_view type) const {
  // Uses FindJsonKey rather than Find so that a field's own value is described; a missing key is
  // reported as null.
  const JsonValue* value = FindJsonKey(*object_, key);
  return CannotUnmarshal(value != nullptr ? *value : JsonValue(), OfType(FieldName(key), type));
}

Status CheckJsonNesting(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // In "a\"[" the skipped quote keeps the string open, so the bracket is not counted.
        ++i;  // the escaped character, a quote included
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Exactly kMaxJsonNesting open levels still pass; the next one fails.
      if (++depth > kMaxJsonNesting) {
        return Fail(fmt::format("JSON nested deeper than {} levels", kMaxJsonNesting));
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return Ok();
}

namespace {

template <class Json>
Result<Json> ParseBounded(std::string_view text) {
  // Must precede the parse, so that too deep a text never reaches it.
  VANTLE_TRY(CheckJsonNesting(text));
  try {
    return Json::parse(text);
  } catch (const typename Json::exception& e) {
    return Fail(PlainLibraryMessage(e.what()));
  }
}

}  // namespace

Result<JsonValue> ParseJson(std::string_view text) {
  return ParseBounded<JsonValue>(text);
}

Result<nlohmann::json> ParsePlainJson(std::string_view text) {
  return ParseBounded<nlohmann::json>(text);
}

}  // namespace vantle
