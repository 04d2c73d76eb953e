#include "command/option_binding.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <variant>

#include "common/text.hpp"

namespace vantle::command {
namespace {

config::Value AsConfigValue(const cli::Option::Stored& v) {
  struct Visitor {
    config::Value operator()(std::int64_t i) const { return std::to_string(i); }
    config::Value operator()(bool b) const { return FormatBool(b); }
    config::Value operator()(const std::string& s) const { return s; }
    config::Value operator()(const std::vector<std::string>& l) const { return l; }
    config::Value operator()(Duration d) const { return FormatDuration(d); }
  };
  return std::visit(Visitor{}, v);
}

// The adapter of an option, made on its first binding and reused when it is bound again (each run
// binds the options of its command anew). An adapter holds nothing but the option's address.
const OptionSource& SourceOf(const cli::Option& option) {
  static std::mutex mu;
  static std::map<const cli::Option*, std::unique_ptr<OptionSource>> sources;
  std::lock_guard lock(mu);
  auto& source = sources[&option];
  if (!source) source = std::make_unique<OptionSource>(option);
  return *source;
}

}  // namespace

config::Value OptionSource::Current() const {
  return AsConfigValue(option_->Value());
}

config::Value OptionSource::DefaultValue() const {
  return AsConfigValue(option_->Default());
}

void BindOption(config::Store& store, const cli::Option& option) {
  store.BindFlag(option.Name(), &SourceOf(option));
}

void BindOptions(config::Store& store, const cli::Command& cmd) {
  for (const cli::Option* option : cmd.AllOptions()) {
    if (option->Name() == "help") continue;
    BindOption(store, *option);
  }
}

}  // namespace vantle::command
