#include "cli/option.hpp"

#include <charconv>

#include <fmt/format.h>

#include "common/text.hpp"

namespace vantle::cli {
namespace {

Result<std::int64_t> ParseInt(std::string_view text) {
  std::string_view digits = text;
  // std::from_chars accepts a minus sign but no plus, so "+5" is parsed as "5". Error texts quote
  // the input as it was typed.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  // Leftover characters are checked before the range. "12x" stops early and is not an integer,
  // whereas for 9223372036854775808, one above the maximum, from_chars consumes all the digits and
  // the range error below applies.
  if (digits.empty() || ptr != end) return Fail(fmt::format("{} is not an integer", Quote(text)));
  if (ec == std::errc::result_out_of_range) {
    return Fail(fmt::format("{} is out of range", Quote(text)));
  }
  return value;
}

// Case does not matter, so "TRUE" and "T" work; "yes" is rejected.
Result<bool> ParseBool(std::string_view text) {
  const std::string lower = ToLower(text);
  if (lower == "true" || lower == "t" || lower == "1") return true;
  if (lower == "false" || lower == "f" || lower == "0") return false;
  return Fail(fmt::format("{} is not a flag value (true or false)", Quote(text)));
}

// A list value splits at commas; an empty text adds nothing.
std::vector<std::string> SplitList(std::string_view text) {
  if (text.empty()) return {};
  return Split(text, ",");
}

}  // namespace

Option::Option(OptionType type, std::string name, std::string shorthand, Stored def,
               std::string help)
    : type_(type),
      name_(std::move(name)),
      shorthand_(std::move(shorthand)),
      help_(std::move(help)),
      default_(def),
      value_(std::move(def)) {}

std::unique_ptr<Option> Option::Int(std::string name, std::string shorthand, std::int64_t def,
                                    std::string help) {
  return std::unique_ptr<Option>(
      new Option(OptionType::Int, std::move(name), std::move(shorthand), def, std::move(help)));
}

std::unique_ptr<Option> Option::Bool(std::string name, std::string shorthand, bool def,
                                     std::string help) {
  return std::unique_ptr<Option>(
      new Option(OptionType::Bool, std::move(name), std::move(shorthand), def, std::move(help)));
}

std::unique_ptr<Option> Option::Text(std::string name, std::string shorthand, std::string def,
                                     std::string help) {
  return std::unique_ptr<Option>(new Option(OptionType::Text, std::move(name), std::move(shorthand),
                                            std::move(def), std::move(help)));
}

std::unique_ptr<Option> Option::TextList(std::string name, std::string shorthand,
                                         std::vector<std::string> def, std::string help) {
  return std::unique_ptr<Option>(new Option(OptionType::TextList, std::move(name),
                                            std::move(shorthand), std::move(def), std::move(help)));
}

std::unique_ptr<Option> Option::Dur(std::string name, std::string shorthand, Duration def,
                                    std::string help) {
  return std::unique_ptr<Option>(new Option(OptionType::Duration, std::move(name),
                                            std::move(shorthand), def, std::move(help)));
}

// Each parsing case returns before it assigns, so a malformed value leaves the value, the changed
// mark and the listeners untouched.
Status Option::Set(std::string_view text) {
  switch (type_) {
    case OptionType::Int: {
      auto parsed = ParseInt(text);
      if (!parsed) return Fail(parsed.error());
      value_ = *parsed;
      break;
    }
    case OptionType::Bool: {
      auto parsed = ParseBool(text);
      if (!parsed) return Fail(parsed.error());
      value_ = *parsed;
      break;
    }
    case OptionType::Text:
      value_ = std::string(text);
      break;
    case OptionType::TextList: {
      // The first use on the command line replaces the default; later uses add to it.
      std::vector<std::string> list;
      // changed_ still tells about earlier uses at this point. With the default {a}, "b,c" gives
      // {b,c} and a later "d" gives {b,c,d}. An empty text as the first use clears the default.
      if (changed_) list = ListValue();
      for (auto& piece : SplitList(text)) list.push_back(std::move(piece));
      value_ = std::move(list);
      break;
    }
    case OptionType::Duration: {
      auto parsed = ParseDuration(text);
      if (!parsed) return Fail(parsed.error());
      value_ = *parsed;
      break;
    }
  }
  // This is set after the switch because the list case reads the old state, and before the
  // listeners so that they see the option as changed.
  changed_ = true;
  for (const auto& fn : listeners_) fn(*this);
  return Ok();
}

// The flag's empty word makes help leave out the type column entry. The return after the switch
// covers a value outside the enumeration.
std::string Option::TypeName() const {
  switch (type_) {
    case OptionType::Int:
      return "int";
    case OptionType::Bool:
      return "";
    case OptionType::Text:
      return "string";
    case OptionType::TextList:
      return "strings";
    case OptionType::Duration:
      return "duration";
  }
  return "";
}

std::string Option::DefaultText() const {
  // A replacement text wins whatever the default is, even when that text is empty.
  if (shown_default_) return *shown_default_;
  struct Visitor {
    std::string operator()(std::int64_t i) const { return i == 0 ? "" : std::to_string(i); }
    std::string operator()(bool b) const { return b ? "true" : ""; }
    std::string operator()(const std::string& s) const { return s.empty() ? "" : Quote(s); }
    std::string operator()(const std::vector<std::string>& l) const {
      return l.empty() ? "" : "[" + Join(l, ",") + "]";
    }
    std::string operator()(Duration d) const { return d.count() == 0 ? "" : FormatDuration(d); }
  };
  // The stored default is visited, not the current value, so help reads the same after options
  // have been parsed. The visitor needs one overload for each alternative of the variant.
  return std::visit(Visitor{}, default_);
}

void Option::OnChange(std::function<void(const Option&)> fn) {
  // The immediate call gives a mirrored variable the current value before any parsing. The
  // function is kept for later Set calls, so whatever it captures by reference must stay alive as
  // long as those can happen.
  fn(*this);
  listeners_.push_back(std::move(fn));
}

}  // namespace vantle::cli
