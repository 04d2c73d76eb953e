#pragma once
// One command-line option: its names, type, help text, default and parsed value.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/duration.hpp"
#include "common/error.hpp"

namespace vantle::cli {

// The value types an option can hold.
enum class OptionType { Int, Bool, Text, TextList, Duration };

// An option of a command.
class Option final {
 public:
  using Stored = std::variant<std::int64_t, bool, std::string, std::vector<std::string>, Duration>;

  // Factories, one per value type. `shorthand` is one character or empty.
  static std::unique_ptr<Option> Int(std::string name, std::string shorthand, std::int64_t def,
                                     std::string help);
  static std::unique_ptr<Option> Bool(std::string name, std::string shorthand, bool def,
                                      std::string help);
  static std::unique_ptr<Option> Text(std::string name, std::string shorthand, std::string def,
                                      std::string help);
  static std::unique_ptr<Option> TextList(std::string name, std::string shorthand,
                                          std::vector<std::string> def, std::string help);
  static std::unique_ptr<Option> Dur(std::string name, std::string shorthand, Duration def,
                                     std::string help);

  const std::string& Name() const { return name_; }
  const std::string& Shorthand() const { return shorthand_; }
  const std::string& Help() const { return help_; }
  void SetHelp(std::string help) { help_ = std::move(help); }
  OptionType Type() const { return type_; }
  // Every type but a flag needs a value ("--name value"); a flag may stand alone.
  bool TakesValue() const { return type_ != OptionType::Bool; }

  // Parses one value given on the command line. A list option splits the text at commas and
  // appends the pieces; its first use replaces the default. Fails on a malformed value, leaving the
  // option unchanged.
  Status Set(std::string_view text);

  // Given on this command line.
  bool Changed() const { return changed_; }
  // The parsed value (the default when not given).
  const Stored& Value() const { return value_; }
  // The built-in default.
  const Stored& Default() const { return default_; }
  std::int64_t IntValue() const { return std::get<std::int64_t>(value_); }
  bool BoolValue() const { return std::get<bool>(value_); }
  const std::string& TextValue() const { return std::get<std::string>(value_); }
  const std::vector<std::string>& ListValue() const {
    return std::get<std::vector<std::string>>(value_);
  }
  Duration DurationValue() const { return std::get<Duration>(value_); }

  // The type word shown in help ("int", "string", "strings", "duration"; empty for a flag).
  std::string TypeName() const;
  // The default as help shows it, or empty when the default is the type's zero value.
  std::string DefaultText() const;
  // Shows `text` in help in place of the default; an empty text shows none, for a help text that
  // names its default itself.
  void SetDefaultText(std::string text) { shown_default_ = std::move(text); }
  // How the default comes about, for documents written outside a run (the manual page): a default
  // drawn anew in every process shows its rule there, while help shows the value drawn this time.
  // DefaultText() unless a rule was set.
  std::string DefaultRule() const { return default_rule_ ? *default_rule_ : DefaultText(); }
  void SetDefaultRule(std::string rule) { default_rule_ = std::move(rule); }

  // Calls `fn` now and after every successful Set, so a variable can mirror the option's value.
  void OnChange(std::function<void(const Option&)> fn);

 private:
  Option(OptionType type, std::string name, std::string shorthand, Stored def, std::string help);

  OptionType type_;
  std::string name_;
  std::string shorthand_;
  std::string help_;
  Stored default_;
  Stored value_;
  bool changed_ = false;
  std::optional<std::string> shown_default_;
  std::optional<std::string> default_rule_;
  std::vector<std::function<void(const Option&)>> listeners_;
};

}  // namespace vantle::cli
