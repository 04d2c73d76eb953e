#pragma once
// Helpers that print values the way the program's messages expect them.

#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// A text in double quotes with escapes (the "%q" of message formats): \" \\ \n \t \r, other control
// and invalid UTF-8 bytes as \xNN, printable UTF-8 kept as it is.
std::string Quote(std::string_view text);

// A list in its plain form, "[a b c]" (the "%v" of a list of texts).
std::string FormatList(const std::vector<std::string>& items);

// "true" or "false" (the "%v" of a flag).
inline std::string FormatBool(bool b) {
  return b ? "true" : "false";
}

// Joins the items with the separator.
std::string Join(const std::vector<std::string>& items, std::string_view sep);

// Splits at every occurrence of the separator; an empty text gives one empty piece.
std::vector<std::string> Split(std::string_view text, std::string_view sep);

std::string ToUpper(std::string_view text);
std::string ToLower(std::string_view text);
std::string TrimSpace(std::string_view text);
bool HasPrefix(std::string_view text, std::string_view prefix);
bool HasSuffix(std::string_view text, std::string_view suffix);

// Escapes text for a URL query component: letters, digits and "-_.~" stay, a blank becomes "+",
// every other byte %XX in upper case.
std::string QueryEscape(std::string_view text);

// Number of Unicode characters (code points) in UTF-8 text; an invalid byte counts as one.
std::size_t CharCount(std::string_view text);

}  // namespace vantle

namespace vantle {
// The message of a JSON or YAML library exception without the library's own tag
// ("[json.exception.parse_error.101] ", "yaml-cpp: error at "), so what reaches the user says what
// is wrong in plain words ("parse error at line 1, column 3: ...", "line 2, column 1: ...").
std::string PlainLibraryMessage(std::string_view what);

// Escapes "<", ">" and "&" in JSON text as \u003c, \u003e and \u0026. Safe on any JSON text, since
// these characters can occur only inside strings.
std::string EscapeHTMLInJSON(std::string_view json_text);
}  // namespace vantle
