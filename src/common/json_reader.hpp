#pragma once
// Reading JSON values into records, shared by every reader of server replies and result files:
// keys match exactly first and then without regard to letter case, JSON null counts as absent,
// and a value of the wrong kind fails with an error naming the field and the type it needed
// ("json: cannot unmarshal string into field Launch.id of type int64").

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace vantle {

using JsonValue = nlohmann::ordered_json;

// The value under `key` in an object: the exact key if present, else the first key in document
// order that equals it without regard to ASCII letter case; nullptr when neither exists or when
// `object` is not an object. A null value is returned as it is.
const JsonValue* FindJsonKey(const JsonValue& object, std::string_view key);

// The kind of a value as the errors name it: "string", "bool", "object", "array", "null", or
// "number <value>" ("number 1.5").
std::string JsonKind(const JsonValue& value);

// "json: cannot unmarshal <kind of value> into <target>" (target: "field Launch.id of type int64",
// "a list").
Error CannotUnmarshal(const JsonValue& value, std::string_view target);

// Typed reads of one scalar. Null leaves `out` unchanged; another kind fails with CannotUnmarshal
// into "<target> of type string|int64|bool", leaving `out` unchanged. An integer must fit in 64
// signed bits (a fraction or a larger number fails).
Status ReadJsonScalar(const JsonValue& value, std::string& out, std::string_view target);
Status ReadJsonScalar(const JsonValue& value, std::int64_t& out, std::string_view target);
Status ReadJsonScalar(const JsonValue& value, bool& out, std::string_view target);

// Calls `read_element(element)` (returning Status) for each element of an array, stopping at the
// first failure. Null reads as an empty array; another kind fails with CannotUnmarshal into
// `target`.
template <class ReadElement>
Status ForEachJsonElement(const JsonValue& value, std::string_view target,
                          ReadElement read_element) {
  if (value.is_null()) return Ok();
  if (!value.is_array()) return Fail(CannotUnmarshal(value, target));
  for (const JsonValue& element : value) VANTLE_TRY(read_element(element));
  return Ok();
}

// Reads the fields of one record from a JSON object; errors name fields as "<record>.<key>".
class JsonObjectReader {
 public:
  // Fails with CannotUnmarshal into "value of type <record>" unless `value` is an object or null
  // (a null record has no fields).
  static Result<JsonObjectReader> Open(const JsonValue& value, std::string_view record);

  // The value under `key` (see FindJsonKey), nullptr when absent or null.
  const JsonValue* Find(std::string_view key) const;

  // "field <record>.<key>", or "field <key>" for a reader without a record name.
  std::string FieldName(std::string_view key) const;

  // Reads a scalar field when present and not null (see ReadJsonScalar).
  template <class T>
  Status Read(std::string_view key, T& out) const {
    const JsonValue* value = Find(key);
    if (value == nullptr) return Ok();
    return ReadJsonScalar(*value, out, FieldName(key));
  }

  // Reads the array under `key`, when present and not null, into `out` (replacing what it held):
  // each element that is not null through `decode` (a Result<T> from a JsonValue), stopping at the
  // first failure. A value that is not an array fails naming the field and "array".
  template <class T, class Decode>
  Status ReadList(std::string_view key, std::vector<T>& out, Decode decode) const {
    const JsonValue* value = Find(key);
    if (value == nullptr) return Ok();
    if (!value->is_array()) return Fail(WrongType(key, "array"));
    out.clear();
    for (const JsonValue& element : *value) {
      if (element.is_null()) continue;
      VANTLE_TRY_ASSIGN(auto item, decode(element));
      out.push_back(std::move(item));
    }
    return Ok();
  }

  // The error for a field whose value is not of `type`.
  Error WrongType(std::string_view key, std::string_view type) const;

 private:
  JsonObjectReader(const JsonValue& object, std::string_view record)
      : object_(&object), record_(record) {}

  const JsonValue* object_;
  std::string record_;
};

// The deepest nesting of arrays and objects accepted in JSON text from outside. Real replies and
// records stay far below it; deeper text would make the JSON library recurse until the stack runs
// out (copying a deep value when the object holding it grows).
inline constexpr int kMaxJsonNesting = 512;

// Fails with "JSON nested deeper than 512 levels" when arrays and objects in the text (outside
// strings) nest deeper than kMaxJsonNesting; the text is not otherwise checked.
Status CheckJsonNesting(std::string_view text);

// Parses JSON text from outside: nesting is bounded first (CheckJsonNesting), and the error is the
// parser's message in plain words. Every reader of server replies, result records and packed
// environments goes through one of these.
Result<JsonValue> ParseJson(std::string_view text);
Result<nlohmann::json> ParsePlainJson(std::string_view text);

}  // namespace vantle
