#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "summary/summary.hpp"

namespace vantle::summary {
namespace {

// One field of a record, as the record readers match keys: the exact key wins, else the first key
// that equals it without regard to letter case.
template <class T>
struct Field {
  T value{};
  int match = 0;  // 0: not seen, 1: seen in another case, 2: exact

  void Offer(std::string_view key, std::string_view name, T v) {
    const int quality = key == name ? 2 : ToLower(key) == ToLower(name) ? 1 : 0;
    if (quality > match) {
      value = std::move(v);
      match = quality;
    }
  }
};

// What the summary reads of one result record.
struct RecordFields {
  Field<std::string> name;
  Field<std::string> full_name;
  Field<std::string> status;
  Field<std::string> history_id;
  Field<std::int64_t> start;
  Field<std::string> message;
  Field<bool> flaky;
};

// Reads the fields as the parser meets them, keeping no tree: a record of any size or depth costs
// only its largest value.
class FieldsReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit FieldsReader(RecordFields& fields) : fields_(fields) {}

  bool null() override { return true; }
  bool boolean(bool v) override {
    if (InDetails()) fields_.flaky.Offer(key_, "flaky", v);
    return true;
  }
  bool number_integer(number_integer_t v) override {
    if (AtTop()) fields_.start.Offer(key_, "start", v);
    return true;
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (v <= static_cast<number_unsigned_t>(INT64_MAX)) {
      return number_integer(static_cast<number_integer_t>(v));
    }
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t& v) override {
    if (AtTop()) {
      fields_.name.Offer(key_, "name", v);
      fields_.full_name.Offer(key_, "fullName", v);
      fields_.status.Offer(key_, "status", v);
      fields_.history_id.Offer(key_, "historyId", v);
    } else if (InDetails()) {
      fields_.message.Offer(key_, "message", v);
    }
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    // The record itself must be an object.
    if (depth_ == 0) top_is_object_ = true;
    if (depth_ == 1) details_ = ToLower(key_) == "statusdetails";
    ++depth_;
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;
    ++depth_;
    return true;
  }
  bool end_array() override { return Close(); }
  bool key(string_t& k) override {
    key_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool TopIsObject() const { return top_is_object_; }

 private:
  bool AtTop() const { return depth_ == 1; }
  bool InDetails() const { return depth_ == 2 && details_; }
  bool Close() {
    --depth_;
    if (depth_ <= 1) details_ = false;
    return true;
  }

  RecordFields& fields_;
  std::string key_;
  int depth_ = 0;
  bool details_ = false;
  bool top_is_object_ = false;
};

// The fields of the record at `path`; none when it cannot be opened as a regular file or is no
// JSON object. The open never waits: a named pipe put in a record's place is refused.
std::optional<RecordFields> ReadRecord(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  RecordFields fields;
  FieldsReader reader(fields);
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(file, &reader);
  } catch (const std::exception&) {
    parsed = false;
  }
  std::fclose(file);
  if (!parsed || !reader.TopIsObject()) return std::nullopt;
  return fields;
}

// The outcome of one test, kept while the records are read.
struct Outcome {
  std::size_t index = 0;  // of the record among the paths
  std::int64_t start = 0;
  TestStatus status = TestStatus::Unknown;
  bool flaky = false;
};

Outcome OutcomeOf(std::size_t index, const RecordFields& fields) {
  return Outcome{index, fields.start.value, TestStatusOf(fields.status.value), fields.flaky.value};
}

void Count(const Outcome& outcome, TestCounts& counts) {
  // A test that passed only after failed attempts counts once, as flaky; a test marked flaky
  // that did not pass in the end counts under its status, so no failure hides behind the mark.
  if (outcome.flaky && outcome.status == TestStatus::Passed) {
    ++counts.Flaky;
    return;
  }
  switch (outcome.status) {
    case TestStatus::Passed:
      ++counts.Passed;
      break;
    case TestStatus::Failed:
      ++counts.Failed;
      break;
    case TestStatus::Broken:
      ++counts.Broken;
      break;
    case TestStatus::Skipped:
      ++counts.Skipped;
      break;
    case TestStatus::Unknown:
      ++counts.Unknown;
      break;
  }
}

bool IsFailure(TestStatus status) {
  return status == TestStatus::Failed || status == TestStatus::Broken;
}

}  // namespace

TestTally ReadTests(const std::vector<std::string>& paths) {
  // One outcome per test: records without a historyId stand alone, attempts of one test keep the
  // one that started last (the later record on a tie).
  std::vector<Outcome> outcomes;
  std::unordered_map<std::string, std::size_t> by_history;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto fields = ReadRecord(paths[i]);
    if (!fields) continue;
    const Outcome outcome = OutcomeOf(i, *fields);
    const std::string& history = fields->history_id.value;
    if (history.empty()) {
      outcomes.push_back(outcome);
      continue;
    }
    auto [it, fresh] = by_history.try_emplace(history, outcomes.size());
    if (fresh) {
      outcomes.push_back(outcome);
    } else if (outcome.start >= outcomes[it->second].start) {
      outcomes[it->second] = outcome;
    }
  }
  std::sort(outcomes.begin(), outcomes.end(),
            [](const Outcome& a, const Outcome& b) { return a.index < b.index; });

  TestTally tally;
  for (const Outcome& outcome : outcomes) {
    Count(outcome, tally.Counts);
    if (!IsFailure(outcome.status)) continue;
    ++tally.FailuresTotal;
    if (tally.Failures.size() >= kMaxListed) continue;
    // Names and messages are read again only for the tests listed, so a run of many failures
    // keeps none of their texts.
    auto fields = ReadRecord(paths[outcome.index]);
    if (!fields) continue;
    std::string name = !fields->name.value.empty() ? fields->name.value : fields->full_name.value;
    tally.Failures.push_back(
        FailedTest{outcome.status, std::move(name), std::move(fields->message.value)});
  }
  return tally;
}

}  // namespace vantle::summary
