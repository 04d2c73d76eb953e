#pragma once
// The small part of the query language that the stand-in understands: "true" (or nothing), or
// conditions `field op value` joined by "and", where op is "=", "!=" or "~=" (contains) and value
// is a number, true/false, or a text in double quotes (a bare word is taken as text).

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace vantle::standin {

// A parsed query; matches records (JSON objects) by their keys.
class QueryFilter {
 public:
  // Parses the text; an error text names what could not be read.
  static tl::expected<QueryFilter, std::string> Parse(const std::string& text);

  // True when every condition holds for the record; a missing key never matches.
  bool Matches(const nlohmann::ordered_json& record) const;

 private:
  struct Condition {
    std::string field;
    std::string op;
    nlohmann::ordered_json value;
  };
  std::vector<Condition> conditions_;
};

}  // namespace vantle::standin
