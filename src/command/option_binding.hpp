#pragma once
// How the configuration store reads the command line: each parsed option is bound under its long
// name through an adapter, so the parser itself knows nothing of the store.

#include "cli/command.hpp"
#include "cli/option.hpp"
#include "config/store.hpp"

namespace vantle::command {

// A parsed option as a source of the store: its command-line value when given, else its default,
// in a form the store's conversions read back (numbers in decimal, flags as true or false,
// durations as duration text).
class OptionSource final : public config::FlagSource {
 public:
  explicit OptionSource(const cli::Option& option) : option_(&option) {}
  bool Changed() const override { return option_->Changed(); }
  config::Value Current() const override;
  config::Value DefaultValue() const override;

 private:
  const cli::Option* option_;
};

// Binds one option to `store` under its long name. The adapter lives as long as the process, so
// the store may read the option for as long as the option itself lives.
void BindOption(config::Store& store, const cli::Option& option);

// Binds every option the command sees, its own and the inherited global ones. The parser's own
// help switch is not a setting.
void BindOptions(config::Store& store, const cli::Command& cmd);

}  // namespace vantle::command
