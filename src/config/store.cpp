/*
 * Keeps option values in layers and answers a lookup from the first layer that has the key,
 * converting the stored text or list to the type asked for. Configuration text passes through the
 * YAML loader and the Flattener, which turns nested mappings into dotted keys for the file layer.
 * The typed getters go through Get, which takes the lock and normalizes the key before GetLocked
 * searches. The Decoder fills fields through those getters and stops at its first error. Flags
 * must be bound and the environment switched on before the lookups that should see them.
 */
#include "config/store.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include "common/read_file.hpp"
#include "common/system_error.hpp"
#include "common/text.hpp"

namespace vantle::config {
namespace {

// Setters and lookups both pass keys through here, so "HTTP-Limit" and "http-limit" name one
// setting.
std::string NormalizeKey(std::string_view key) {
  return ToLower(key);
}

// Option names have a few levels at most; the limit stops a mapping that holds an alias of itself
// (which the YAML loader accepts) from recursing until the stack runs out.
constexpr int kMaxNesting = 32;

// The loader shares an aliased node instead of copying it, so a few hundred bytes of aliases of
// aliases stand for billions of settings once flattened. These bounds stop the flattening long
// before memory runs out, far above what any real configuration holds (a file is at most 1 MiB).
constexpr std::size_t kMaxExpandedValues = 100000;
constexpr std::size_t kMaxExpandedBytes = std::size_t{16} << 20;

std::string Where(const YAML::Mark& mark) {
  if (mark.is_null()) return "";
  return fmt::format("line {}, column {}: ", mark.line + 1, mark.column + 1);
}

// Flattens a YAML mapping into lower-case keys; nested mappings become "outer.inner". A key given
// twice (in any case, or once nested and once dotted) is an error naming it.
class Flattener {
 public:
  // Use one instance per document: the expansion totals and the taken names build up over its
  // whole life.
  explicit Flattener(std::map<std::string, Value>& out) : out_(out) {}

  // Recurses with the dotted name so far as `prefix`, empty at the root. Entries are written to
  // the output as they are met, so after a failure the output may be partly filled and must be
  // discarded.
  Status Map(const YAML::Node& node, const std::string& prefix, int depth = 0) {
    if (depth >= kMaxNesting)
      return Fail(
          fmt::format("yaml: key {} is nested more than {} levels deep (a recursive alias?)",
                      Quote(prefix), kMaxNesting));
    // Catches a key repeated within this one mapping. The full names in taken_ would miss a
    // repeated outer key whose inner keys differ, such as "a" holding "x" and later "A" holding
    // "y".
    std::set<std::string> seen;
    for (const auto& item : node) {
      // Charged for each entry, whatever its type, so aliases that expand to empty mappings or
      // nulls still use up the budget.
      VANTLE_TRY(Count(1, 0));
      // A key that is itself a list or mapping makes the conversion throw; ReadConfigText turns
      // that into a failure.
      std::string key = NormalizeKey(item.first.as<std::string>());
      if (!seen.insert(key).second) return Duplicate(item.first, prefix, key);
      if (!prefix.empty()) key = prefix + "." + key;
      const YAML::Node& value = item.second;
      switch (value.Type()) {
        case YAML::NodeType::Scalar:
          VANTLE_TRY(Put(item.first, key, value.as<std::string>()));
          break;
        case YAML::NodeType::Sequence: {
          std::vector<std::string> list;
          for (const auto& element : value) {
            if (!element.IsScalar())
              return Fail(fmt::format("key {}: list elements must be plain values", Quote(key)));
            // Charged before the element is copied, so a long aliased list fails before it has
            // taken the memory.
            VANTLE_TRY(Count(1, element.Scalar().size()));
            list.push_back(element.as<std::string>());
          }
          VANTLE_TRY(Put(item.first, key, std::move(list)));
          break;
        }
        case YAML::NodeType::Map:
          VANTLE_TRY(Map(value, key, depth + 1));
          break;
        default:
          // null: absent, but the key still counts as given.
          if (!taken_.insert(key).second) return Duplicate(item.first, "", key);
          break;
      }
    }
    return Ok();
  }

 private:
  // The limits are inclusive: 100000 values pass and one more fails.
  Status Count(std::size_t values, std::size_t bytes) {
    values_ += values;
    bytes_ += bytes;
    if (values_ > kMaxExpandedValues || bytes_ > kMaxExpandedBytes) {
      return Fail(fmt::format(
          "yaml: the configuration holds more than {} values or {} MiB once its aliases are "
          "expanded",
          kMaxExpandedValues, kMaxExpandedBytes >> 20));
    }
    return Ok();
  }

  // Stores one finished setting under its full name. Map has already counted the entry and any
  // list elements, so only the key and a plain value's text are added: "http-limit" with "100"
  // adds 13 bytes.
  Status Put(const YAML::Node& key_node, const std::string& key, Value value) {
    VANTLE_TRY(Count(0, key.size() + (std::holds_alternative<std::string>(value)
                                          ? std::get<std::string>(value).size()
                                          : 0)));
    if (!taken_.insert(key).second) return Duplicate(key_node, "", key);
    out_[key] = std::move(value);
    return Ok();
  }

  // Takes either a prefix with the bare key or an empty prefix with the full name; "server" with
  // "port" is reported as "server.port".
  static Status Duplicate(const YAML::Node& key_node, const std::string& prefix,
                          const std::string& key) {
    return Fail(fmt::format("yaml: {}duplicate key {}", Where(key_node.Mark()),
                            Quote(prefix.empty() ? key : prefix + "." + key)));
  }

  std::map<std::string, Value>& out_;
  // Full names given so far, including null ones that never reach out_.
  std::set<std::string> taken_;
  std::size_t values_ = 0;
  std::size_t bytes_ = 0;
};

// A list of a and b becomes "a,b"; the join does not mark commas inside an element.
std::string AsText(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return Join(std::get<std::vector<std::string>>(v), ",");
}

// A list of exactly one element counts as a plain value; an empty or longer list is an error that
// names the wanted type.
Result<std::string> ScalarText(const Value& v, std::string_view type) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  const auto& list = std::get<std::vector<std::string>>(v);
  if (list.size() == 1) return list[0];
  return Fail(fmt::format("cannot use the list {} as {}", FormatList(list), type));
}

}  // namespace

void Store::SetExplicit(std::string_view key, Value value) {
  std::lock_guard lock(mu_);
  explicit_[NormalizeKey(key)] = std::move(value);
}

// Only the pointer is kept and later lookups call through it, so the flag must be non-null and
// outlive its binding.
void Store::BindFlag(std::string_view key, const FlagSource* flag) {
  std::lock_guard lock(mu_);
  flags_[NormalizeKey(key)] = flag;
}

void Store::SetAutomaticEnv(bool on) {
  std::lock_guard lock(mu_);
  automatic_env_ = on;
}

void Store::SetConfigFile(std::string path) {
  std::lock_guard lock(mu_);
  config_file_ = std::move(path);
}

Status Store::ReadConfigFile() {
  // Links are followed (a file kept with other dotfiles works); anything but a regular file of a
  // sensible size is refused, so a FIFO, a device or a huge file cannot stall or exhaust the run.
  VANTLE_TRY_ASSIGN(auto text, ReadSmallRegularFile(config_file_, kMaxConfigFileBytes));
  // The text parser does not know the path, so it is added to the message here.
  auto parsed = ReadConfigText(text);
  if (!parsed) return Fail(fmt::format("{} (in {})", parsed.error().message, config_file_));
  return Ok();
}

Status Store::ReadConfigText(std::string_view yaml) {
  // Parsing fills a local map without the lock. A failure returns before file_ is touched, so the
  // settings of an earlier read survive.
  std::map<std::string, Value> parsed;
  try {
    YAML::Node root = YAML::Load(std::string(yaml));
    if (root.IsNull()) {
      // An empty file holds no settings.
    } else if (!root.IsMap()) {
      return Fail("yaml: the configuration must be a mapping of option names to values");
    } else {
      VANTLE_TRY(Flattener(parsed).Map(root, ""));
    }
  } catch (const YAML::DeepRecursion& e) {
    // The loader words its depth limit "bad file".
    return Fail(fmt::format("yaml: {}nested more than {} levels deep", Where(e.mark), e.depth()));
  } catch (const YAML::Exception& e) {
    return Fail("yaml: " + PlainLibraryMessage(e.what()));
  }
  std::lock_guard lock(mu_);
  // Replaces the whole layer: keys absent from the new text are gone, not merged.
  file_ = std::move(parsed);
  return Ok();
}

void Store::SetDefault(std::string_view key, Value value) {
  std::lock_guard lock(mu_);
  defaults_[NormalizeKey(key)] = std::move(value);
}

// "http-limit" becomes VANTLE_HTTP_LIMIT. Only dashes are replaced, so a dotted key keeps its
// dots.
std::string Store::EnvName(std::string_view key) {
  std::string name = "VANTLE_" + ToUpper(key);
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

// The caller must hold mu_ and pass a normalized key. With a built-in default of 100, 50 in the
// file and 20 in the environment, the result is 20; giving the option as 10 on the command line
// makes it 10.
std::optional<Value> Store::GetLocked(const std::string& key) const {
  // 1. explicit values
  if (auto it = explicit_.find(key); it != explicit_.end()) return it->second;
  // 2. a command-line option given on this command line
  auto flag = flags_.find(key);
  if (flag != flags_.end() && flag->second->Changed()) return flag->second->Current();
  // 3. the environment (set but empty counts as unset)
  if (automatic_env_) {
    const char* env = std::getenv(EnvName(key).c_str());
    if (env != nullptr && *env != '\0') return Value(std::string(env));
  }
  // 4. the configuration file
  if (auto it = file_.find(key); it != file_.end()) return it->second;
  // 5. defaults set while loading (CI defaults)
  if (auto it = defaults_.find(key); it != defaults_.end()) return it->second;
  // 6. the option's built-in default
  if (flag != flags_.end()) return flag->second->DefaultValue();
  return std::nullopt;
}

std::optional<Value> Store::Get(std::string_view key) const {
  std::lock_guard lock(mu_);
  return GetLocked(NormalizeKey(key));
}

// A value from the environment, the file or a default does not count. InitCfg relies on this to
// tell a file the user named from the default one, which may be missing.
bool Store::GivenByUser(std::string_view key) const {
  std::lock_guard lock(mu_);
  const std::string normalized = NormalizeKey(key);
  if (explicit_.count(normalized) != 0) return true;
  auto flag = flags_.find(normalized);
  return flag != flags_.end() && flag->second->Changed();
}

// An unset key gives an empty string rather than an error, so callers cannot tell it from an empty
// value.
Result<std::string> Store::GetString(std::string_view key) const {
  auto v = Get(key);
  if (!v) return std::string();
  return AsText(*v);
}

Result<std::int64_t> Store::GetInt(std::string_view key) const {
  auto v = Get(key);
  if (!v) return std::int64_t{0};
  VANTLE_TRY_ASSIGN(const std::string text, ScalarText(*v, "an integer"));
  std::string trimmed = TrimSpace(text);
  if (trimmed.empty()) return std::int64_t{0};
  std::int64_t out = 0;
  const char* begin = trimmed.data();
  // std::from_chars does not accept a leading plus sign, so "+5" would fail without this skip.
  if (*begin == '+') begin++;
  auto [ptr, ec] = std::from_chars(begin, trimmed.data() + trimmed.size(), out);
  if (ec == std::errc::result_out_of_range)
    return Fail(fmt::format("the value {} is out of range for an integer", Quote(text)));
  // The end check refuses trailing text: "10s" parses as 10 but stops at the "s".
  if (ec != std::errc() || ptr != trimmed.data() + trimmed.size()) {
    return Fail(fmt::format("cannot parse {} as an integer", Quote(text)));
  }
  return out;
}

Result<bool> Store::GetBool(std::string_view key) const {
  auto v = Get(key);
  if (!v) return false;
  VANTLE_TRY_ASSIGN(const std::string text, ScalarText(*v, "a flag"));
  const std::string t = TrimSpace(text);
  if (t.empty()) return false;
  // Spellings are matched exactly; "yes", "on" and "tRUE" are errors, not false.
  if (t == "1" || t == "t" || t == "T" || t == "true" || t == "TRUE" || t == "True") return true;
  if (t == "0" || t == "f" || t == "F" || t == "false" || t == "FALSE" || t == "False")
    return false;
  return Fail(fmt::format("cannot parse {} as a flag (true or false)", Quote(text)));
}

Result<Duration> Store::GetDuration(std::string_view key) const {
  auto v = Get(key);
  if (!v) return Duration(0);
  VANTLE_TRY_ASSIGN(const std::string text, ScalarText(*v, "a duration"));
  const std::string t = TrimSpace(text);
  if (t.empty()) return Duration(0);
  return ParseDuration(t);
}

Result<std::vector<std::string>> Store::GetStringSlice(std::string_view key) const {
  auto v = Get(key);
  if (!v) return std::vector<std::string>{};
  if (const auto* list = std::get_if<std::vector<std::string>>(&*v)) return *list;
  const std::string& text = std::get<std::string>(*v);
  // Without this check the empty text would go to Split instead of giving an empty list.
  if (text.empty()) return std::vector<std::string>{};
  return Split(text, ",");
}

// The layers supply only the names; each value is resolved by GetLocked with full precedence, so
// the order of the add_keys calls does not matter. A variable in the environment shows up only
// when some layer knows its key.
std::map<std::string, Value> Store::AllSettings() const {
  std::lock_guard lock(mu_);
  std::map<std::string, Value> all;
  auto add_keys = [&](const auto& layer) {
    for (const auto& [key, unused] : layer) {
      if (all.count(key) == 0) {
        if (auto v = GetLocked(key)) all[key] = *v;
      }
    }
  };
  add_keys(explicit_);
  add_keys(flags_);
  add_keys(file_);
  add_keys(defaults_);
  return all;
}

// Flag bindings go too, so they must be bound again before further lookups can see them.
void Store::Reset() {
  std::lock_guard lock(mu_);
  explicit_.clear();
  flags_.clear();
  automatic_env_ = false;
  config_file_.clear();
  file_.clear();
  defaults_.clear();
}

Store& GetStore() {
  static Store store;
  return store;
}

template <class T, class Getter>
void Decoder::Read(std::string_view key, T& field, Getter get) {
  // An unset key leaves the field as it was, so the initial values in the struct act as defaults.
  // After the first error the remaining fields are skipped.
  if (error_ || !store_.IsSet(key)) return;
  auto value = get();
  if (!value) {
    error_ = Error(fmt::format("'{}' {}", key, value.error().message));
    return;
  }
  field = static_cast<T>(*value);
}

void Decoder::operator()(std::string_view key, std::string& field) {
  Read(key, field, [&] { return store_.GetString(key); });
}
void Decoder::operator()(std::string_view key, std::int64_t& field) {
  Read(key, field, [&] { return store_.GetInt(key); });
}
void Decoder::operator()(std::string_view key, int& field) {
  Read(key, field, [&]() -> Result<std::int64_t> {
    auto v = store_.GetInt(key);
    // Checked before Read narrows the value: 2147483648 fits the 64-bit result but not the field,
    // and the cast would silently change it.
    if (v && (*v < INT32_MIN || *v > INT32_MAX))
      return Fail(fmt::format("the value {} is out of range", *v));
    return v;
  });
}
void Decoder::operator()(std::string_view key, bool& field) {
  Read(key, field, [&] { return store_.GetBool(key); });
}
void Decoder::operator()(std::string_view key, Duration& field) {
  Read(key, field, [&] { return store_.GetDuration(key); });
}
void Decoder::operator()(std::string_view key, std::vector<std::string>& field) {
  Read(key, field, [&] { return store_.GetStringSlice(key); });
}

}  // namespace vantle::config
