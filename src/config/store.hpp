#pragma once
// The process-wide layered configuration store. Every option of every command is read from it by
// key. Precedence, highest first:
//   1. explicit values (positional arguments stored under a name)
//   2. a command-line option given on this command line
//   3. the environment variable VANTLE_<KEY> (upper case, "-" -> "_"; set but empty counts as
//   unset)
//   4. the configuration file (a YAML mapping)
//   5. defaults set while loading (the CI defaults)
//   6. the option's built-in default
// Keys are case-insensitive. Values are texts or lists of texts; they are converted to the field's
// type when a record is filled (numbers, flags, duration text, lists split at commas).

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/duration.hpp"
#include "common/error.hpp"

namespace vantle::config {

// A stored value: one text or a list of texts.
using Value = std::variant<std::string, std::vector<std::string>>;

// An option bound into the store. Implemented by the command-line parser's options.
class FlagSource {
 public:
  virtual ~FlagSource() = default;
  virtual bool Changed() const = 0;        // given on this command line
  virtual Value Current() const = 0;       // the parsed value (the default when not given)
  virtual Value DefaultValue() const = 0;  // the built-in default
};

// The largest configuration file read: far more than any set of options needs.
inline constexpr std::size_t kMaxConfigFileBytes = std::size_t{1} << 20;

class Store {
 public:
  // Level 1: a value set explicitly (by NamedArgs).
  void SetExplicit(std::string_view key, Value value);
  // Levels 2 and 6: the option's command-line value when given, else its built-in default.
  // Binding the same key again replaces the earlier binding.
  void BindFlag(std::string_view key, const FlagSource* flag);
  // Level 3: switch the environment lookup on (prefix "VANTLE", "-" -> "_").
  void SetAutomaticEnv(bool on);
  // Level 4: the configuration file. ReadConfigFile parses it as YAML whatever its name; it must be
  // a regular file (links followed) of at most kMaxConfigFileBytes. The error text is the parser's
  // or the reader's message; a key given twice is an error naming it, and aliases may not expand
  // the file beyond 100,000 values or 16 MiB.
  void SetConfigFile(std::string path);
  const std::string& ConfigFile() const { return config_file_; }
  Status ReadConfigFile();
  Status ReadConfigText(std::string_view yaml);  // the same, from text (tests, fuzzing)
  // Level 5: a default set while loading.
  void SetDefault(std::string_view key, Value value);

  // The effective value of a key, or nothing when no level has it.
  std::optional<Value> Get(std::string_view key) const;
  // True when the user named the key's value: set explicitly or given on this command line.
  bool GivenByUser(std::string_view key) const;
  bool IsSet(std::string_view key) const { return Get(key).has_value(); }

  // Typed reads with weak conversion. A key no level has gives the type's zero value.
  Result<std::string> GetString(std::string_view key) const;
  Result<std::int64_t> GetInt(std::string_view key) const;
  Result<bool> GetBool(std::string_view key) const;
  Result<Duration> GetDuration(std::string_view key) const;
  Result<std::vector<std::string>> GetStringSlice(std::string_view key) const;

  // Every key known to any level with its effective value, keys in lower case.
  std::map<std::string, Value> AllSettings() const;

  // VANTLE_<KEY> for a key.
  static std::string EnvName(std::string_view key);

  // Forget every layer (tests).
  void Reset();

 private:
  std::optional<Value> GetLocked(const std::string& key) const;

  mutable std::mutex mu_;
  std::map<std::string, Value> explicit_;
  std::map<std::string, const FlagSource*> flags_;
  bool automatic_env_ = false;
  std::string config_file_;
  std::map<std::string, Value> file_;
  std::map<std::string, Value> defaults_;
};

// The process-wide store.
Store& GetStore();

// Fills an options record field by field from the store. A record declares its fields as
//   template <class V> void Visit(V& v) { v("launch-id", LaunchID); v("name", Name); }
// with field types std::string, std::int64_t, int, bool, Duration or std::vector<std::string>.
// The first conversion error is kept and returned by Finish().
class Decoder {
 public:
  explicit Decoder(const Store& store) : store_(store) {}
  void operator()(std::string_view key, std::string& field);
  void operator()(std::string_view key, std::int64_t& field);
  void operator()(std::string_view key, int& field);
  void operator()(std::string_view key, bool& field);
  void operator()(std::string_view key, Duration& field);
  void operator()(std::string_view key, std::vector<std::string>& field);
  Status Finish() { return error_ ? Status(tl::unexpected(*error_)) : Ok(); }

 private:
  template <class T, class Getter>
  void Read(std::string_view key, T& field, Getter get);
  const Store& store_;
  std::optional<Error> error_;
};

template <class Record>
Status Unmarshal(const Store& store, Record& record) {
  Decoder d(store);
  record.Visit(d);
  return d.Finish();
}

}  // namespace vantle::config
