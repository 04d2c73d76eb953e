/*
 * Turns a query text into a flat list of conditions and tests JSON records against it. Tokenize
 * cuts the text up, Parse reads the tokens in groups of three with an "and" between groups, and
 * Matches stops at the first condition that fails.
 */
#include "query_filter.hpp"

#include <cctype>
#include <cstdlib>

namespace vantle::standin {
namespace {

// Splits the query into tokens: words, numbers, operators and quoted texts (quotes kept).
tl::expected<std::vector<std::string>, std::string> Tokenize(const std::string& text) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '"') {
      std::string token = "\"";
      ++i;
      while (i < text.size() && text[i] != '"') {
        // A backslash is dropped and the character after it kept, so \" does not end the text.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        token += text[i++];
      }
      if (i == text.size()) return tl::unexpected<std::string>("unterminated text in query");
      ++i;
      // The quotes stay on so that ValueOf can tell the text "5" from the number 5.
      tokens.push_back(token + "\"");
    } else if (c == '=' || c == '!' || c == '~') {
      std::string op(1, c);
      if (c != '=' && (i + 1 >= text.size() || text[i + 1] != '=')) {
        return tl::unexpected<std::string>("unknown operator in query");
      }
      if (c != '=') op += text[++i];
      ++i;
      tokens.push_back(op);
    } else if (c == '&' && i + 1 < text.size() && text[i + 1] == '&') {
      tokens.emplace_back("and");
      i += 2;
    } else {
      std::string word;
      // At least one character is taken here, as the branches above caught blanks, quotes and
      // operators, so the outer loop moves on.
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) &&
             text[i] != '=' && text[i] != '!' && text[i] != '~' && text[i] != '"') {
        word += text[i++];
      }
      tokens.push_back(word);
    }
  }
  return tokens;
}

nlohmann::ordered_json ValueOf(const std::string& token) {
  if (token.size() >= 2 && token.front() == '"') return token.substr(1, token.size() - 2);
  if (token == "true") return true;
  if (token == "false") return false;
  char* end = nullptr;
  long long number = std::strtoll(token.c_str(), &end, 10);
  // The number must use up the whole token: 12 becomes a number, 12a stays text.
  if (!token.empty() && end && *end == '\0') return number;
  return token;
}

std::string AsText(const nlohmann::ordered_json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

tl::expected<QueryFilter, std::string> QueryFilter::Parse(const std::string& text) {
  auto tokens = Tokenize(text);
  if (!tokens) return tl::unexpected<std::string>(tokens.error());
  QueryFilter filter;
  // A filter without conditions matches every record.
  if (tokens->empty() || (tokens->size() == 1 && (*tokens)[0] == "true")) return filter;
  std::size_t i = 0;
  while (true) {
    if (i + 3 > tokens->size()) return tl::unexpected<std::string>("incomplete condition in query");
    Condition condition{(*tokens)[i], (*tokens)[i + 1], ValueOf((*tokens)[i + 2])};
    if (condition.op != "=" && condition.op != "!=" && condition.op != "~=") {
      return tl::unexpected<std::string>("expected an operator after " + condition.field);
    }
    filter.conditions_.push_back(std::move(condition));
    i += 3;
    if (i == tokens->size()) break;
    if ((*tokens)[i] != "and" && (*tokens)[i] != "AND") {
      return tl::unexpected<std::string>("expected 'and' in query, got " + (*tokens)[i]);
    }
    ++i;
  }
  return filter;
}

bool QueryFilter::Matches(const nlohmann::ordered_json& record) const {
  for (const auto& condition : conditions_) {
    auto it = record.find(condition.field);
    if (it == record.end()) return false;
    bool holds = false;
    if (condition.op == "~=") {
      holds = AsText(*it).find(AsText(condition.value)) != std::string::npos;
    } else {
      // The comparison as text lets a stored number 5 equal a quoted "5", and the other way round.
      bool equal = (*it == condition.value) || AsText(*it) == AsText(condition.value);
      holds = condition.op == "=" ? equal : !equal;
    }
    if (!holds) return false;
  }
  return true;
}

}  // namespace vantle::standin
