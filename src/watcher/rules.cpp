#include "watcher/rules.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include "common/process.hpp"
#include "common/text.hpp"
#include "logger/logger.hpp"

namespace vantle::watcher {
namespace {

using nlohmann::json;

const RE2& ResultRegexp() {
  static const RE2 re(R"(.*-result\.json)");
  return re;
}

const RE2& ContainerRegexp() {
  static const RE2 re(R"(.*-container\.json)");
  return re;
}

// ---- strict decoding of result and container records ----

// Decoding failures travel as this exception inside this file only; DecodeRecord turns it (and
// the parser's exceptions) into an error value.
struct DecodeFailure {
  std::string message;
};

[[noreturn]] void WrongType(std::string_view key, std::string_view want, const json& got) {
  throw DecodeFailure{
      fmt::format("cannot decode {}: expected {}, got {}", key, want, got.type_name())};
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The value under `key`: the exact key first, then one that differs only in letter case. Null and
// absent both give nullptr.
const json* Field(const json& object, std::string_view key) {
  auto exact = object.find(std::string(key));
  const json* found = exact != object.end() ? &*exact : nullptr;
  if (!found) {
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (EqualFold(it.key(), key)) {
        found = &it.value();
        break;
      }
    }
  }
  return found && !found->is_null() ? found : nullptr;
}

void ReadString(const json& object, std::string_view key, std::string& out) {
  if (const json* v = Field(object, key)) {
    if (!v->is_string()) WrongType(key, "a string", *v);
    out = v->get<std::string>();
  }
}

void ReadInt64(const json& object, std::string_view key, std::int64_t& out) {
  const json* v = Field(object, key);
  if (!v) return;
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<std::int64_t>();
  } else if (v->is_number_unsigned() &&
             v->get<std::uint64_t>() <=
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(v->get<std::uint64_t>());
  } else {
    WrongType(key, "a 64-bit integer", *v);
  }
}

void ReadUUID(const json& object, std::string_view key, std::string& out) {
  const json* v = Field(object, key);
  if (!v) return;
  if (!v->is_string()) WrongType(key, "a UUID string", *v);
  const auto& text = v->get_ref<const std::string&>();
  if (!IsUUID(text))
    throw DecodeFailure{fmt::format("cannot decode {}: invalid UUID {}", key, v->dump())};
  out = text;
}

const json& RequireObject(std::string_view key, const json& v) {
  if (!v.is_object()) WrongType(key, "an object", v);
  return v;
}

// Decodes an array under `key` element by element; null elements are passed over.
template <class T, class DecodeElement>
void ReadArray(const json& object, std::string_view key, std::vector<T>& out,
               DecodeElement decode) {
  const json* v = Field(object, key);
  if (!v) return;
  if (!v->is_array()) WrongType(key, "an array", *v);
  out.clear();
  for (const auto& element : *v) {
    if (element.is_null()) continue;
    out.push_back(decode(element));
  }
}

Attachment DecodeAttachment(const json& v) {
  RequireObject("attachments", v);
  Attachment a;
  ReadString(v, "name", a.Name);
  ReadString(v, "source", a.Source);
  ReadString(v, "type", a.Type);
  return a;
}

Parameter DecodeParameter(std::string_view key, const json& v) {
  RequireObject(key, v);
  Parameter p;
  ReadString(v, "name", p.Name);
  if (const json* value = Field(v, "value")) p.Value = value->dump();
  return p;
}

Link DecodeLink(const json& v) {
  RequireObject("links", v);
  Link l;
  ReadString(v, "name", l.Name);
  ReadString(v, "type", l.Type);
  ReadString(v, "url", l.Url);
  return l;
}

// Test frameworks nest steps a few levels deep; the limit keeps a hostile or broken record from
// recursing until the stack runs out. Such a record counts as undecodable.
constexpr int kMaxStepNesting = 256;

Step DecodeStep(std::string_view key, const json& v, int depth = 0) {
  if (depth >= kMaxStepNesting)
    throw DecodeFailure{
        fmt::format("cannot decode {}: steps nested more than {} levels", key, kMaxStepNesting)};
  RequireObject(key, v);
  Step s;
  ReadString(v, "name", s.Name);
  ReadString(v, "status", s.Status);
  ReadArray(v, "attachments", s.Attachments, DecodeAttachment);
  ReadInt64(v, "start", s.Start);
  ReadInt64(v, "stop", s.Stop);
  ReadArray(v, "steps", s.Steps,
            [depth](const json& e) { return DecodeStep("steps", e, depth + 1); });
  ReadArray(v, "parameters", s.Parameters,
            [](const json& e) { return DecodeParameter("parameters", e); });
  return s;
}

// Parses the text and decodes a non-null object with `fill`; null leaves the record untouched.
template <class Fill>
vantle::Status DecodeObject(std::string_view text, Fill fill) {
  try {
    json doc = json::parse(text);
    if (doc.is_null()) return Ok();
    if (!doc.is_object()) WrongType("record", "an object", doc);
    fill(doc);
  } catch (const DecodeFailure& failure) {
    return Fail(failure.message);
  } catch (const json::exception& e) {
    return Fail(PlainLibraryMessage(e.what()));
  }
  return Ok();
}

// ---- attachment extraction ----

void CollectSteps(const std::vector<Step>& steps, std::vector<std::string>& sources) {
  for (const auto& step : steps) {
    for (const auto& a : step.Attachments) sources.push_back(a.Source);
    CollectSteps(step.Steps, sources);
  }
}

// The rule map of the collected sources, each joined to the record's directory with the record as
// parent.
RuleMapPtr ListSources(const std::string& rule_name, const FileEntryPtr& entry,
                       const std::vector<std::string>& sources) {
  std::map<std::string, FileEntryPtr> listed;
  const std::string dir = DirName(entry->Path());
  for (const auto& source : sources) {
    logger::Tracef("Adding new file to skips: {}", source);
    listed.emplace(CleanPath(dir + "/" + source), entry);
  }
  return NewRuleMap(rule_name, std::move(listed));
}

RuleMapPtr GetAttachmentsFromResult(const std::string& rule_name, const FileEntryPtr& entry) {
  logger::Tracef("extracting attachments from {}", entry->Path());
  ResultRecord record;
  std::vector<std::string> sources;
  if (entry->OpenAs(record)) {
    for (const auto& a : record.Attachments) sources.push_back(a.Source);
    CollectSteps(record.Steps, sources);
  }
  return ListSources(rule_name, entry, sources);
}

RuleMapPtr GetAttachmentsFromContainer(const std::string& rule_name, const FileEntryPtr& entry) {
  logger::Tracef("extracting attachments from {}", entry->Path());
  ContainerRecord record;
  std::vector<std::string> sources;
  if (entry->OpenAs(record)) {
    CollectSteps(record.Befores, sources);
    CollectSteps(record.Afters, sources);
  }
  return ListSources(rule_name, entry, sources);
}

RuleMapPtr ParentsFirst(const std::string& rule_name, const FileEntryPtr& entry) {
  if (entry->GetType() == ResultType) return GetAttachmentsFromResult(rule_name, entry);
  if (entry->GetType() == ContainerType) return GetAttachmentsFromContainer(rule_name, entry);
  return std::make_shared<RuleMap>();
}

class NamedRule : public Rule {
 public:
  NamedRule(std::string name, RuleType type, watcher::Applicable applicable, watcher::Apply apply)
      : name_(std::move(name)),
        type_(type),
        applicable_(std::move(applicable)),
        apply_(std::move(apply)) {}

  bool Applicable(const FileEntryPtr& entry) const override { return applicable_(entry); }
  RuleMapPtr Apply(const FileEntryPtr& entry) const override {
    logger::Tracef("applying rule {} to {}", name_, entry->Path());
    return apply_(name_, entry);
  }
  RuleType Type() const override { return type_; }
  const std::string& Name() const override { return name_; }

 private:
  std::string name_;
  RuleType type_;
  watcher::Applicable applicable_;
  watcher::Apply apply_;
};

bool IsHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

bool IsUUID(std::string_view text) {
  if (text.size() == 32) return std::all_of(text.begin(), text.end(), IsHex);
  if (text.size() == 45) {
    if (!EqualFold(text.substr(0, 9), "urn:uuid:")) return false;
    text.remove_prefix(9);
  } else if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return false;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); i++) {
    bool hyphen_slot = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_slot ? text[i] != '-' : !IsHex(text[i])) return false;
  }
  return true;
}

vantle::Status DecodeRecord(std::string_view text, ResultRecord& target) {
  return DecodeObject(text, [&](const json& doc) {
    ResultRecord r = target;
    ReadString(doc, "name", r.Name);
    ReadString(doc, "fullName", r.FullName);
    ReadString(doc, "stage", r.Stage);
    ReadString(doc, "status", r.Status);
    if (const json* details = Field(doc, "statusDetails")) {
      RequireObject("statusDetails", *details);
      ReadString(*details, "message", r.Details.Message);
      ReadString(*details, "trace", r.Details.Trace);
    }
    ReadInt64(doc, "start", r.Start);
    ReadInt64(doc, "stop", r.Stop);
    ReadUUID(doc, "uuid", r.UUID);
    ReadString(doc, "historyId", r.HistoryID);
    ReadString(doc, "testCaseId", r.TestCaseID);
    ReadString(doc, "description", r.Description);
    ReadArray(doc, "attachments", r.Attachments, DecodeAttachment);
    ReadArray(doc, "parameters", r.Parameters,
              [](const json& e) { return DecodeParameter("parameters", e); });
    ReadArray(doc, "labels", r.Labels, [](const json& e) { return DecodeParameter("labels", e); });
    ReadArray(doc, "links", r.Links, DecodeLink);
    ReadArray(doc, "steps", r.Steps, [](const json& e) { return DecodeStep("steps", e); });
    target = std::move(r);
  });
}

vantle::Status DecodeRecord(std::string_view text, ContainerRecord& target) {
  return DecodeObject(text, [&](const json& doc) {
    ContainerRecord c = target;
    ReadUUID(doc, "uuid", c.UUID);
    ReadArray(doc, "children", c.Children, [](const json& e) {
      if (!e.is_string() || !IsUUID(e.get_ref<const std::string&>())) {
        throw DecodeFailure{fmt::format("cannot decode children: invalid UUID {}", e.dump())};
      }
      return e.get<std::string>();
    });
    ReadArray(doc, "befores", c.Befores, [](const json& e) { return DecodeStep("befores", e); });
    ReadArray(doc, "afters", c.Afters, [](const json& e) { return DecodeStep("afters", e); });
    ReadInt64(doc, "start", c.Start);
    ReadInt64(doc, "stop", c.Stop);
    target = std::move(c);
  });
}

RuleList RuleMap::GetList() const {
  std::lock_guard lock(mu_);
  return ignored_;
}

std::optional<ListedPath> RuleMap::InList(const std::string& path) const {
  std::lock_guard lock(mu_);
  for (const auto& [rule_name, paths] : ignored_) {
    auto it = paths.find(path);
    if (it != paths.end())
      return ListedPath{it->second, SkipError{"skipped by rule: " + rule_name, false}};
  }
  return std::nullopt;
}

void RuleMap::MergeRules(const RuleMap& other) {
  if (&other == this) return;
  RuleList incoming = other.GetList();  // copied first so the two locks are never held together
  std::lock_guard lock(mu_);
  for (auto& [rule_name, paths] : incoming) {
    auto& mine = ignored_[rule_name];
    for (auto& [path, parent] : paths) mine.emplace(path, std::move(parent));
  }
}

RuleMapPtr NewRuleMap(const std::string& rule_name, std::map<std::string, FileEntryPtr> paths) {
  RuleList list;
  list.emplace(rule_name, std::move(paths));
  return std::make_shared<RuleMap>(std::move(list));
}

RulePtr NewRule(std::string name, RuleType type, Applicable applicable, Apply apply) {
  return std::make_shared<NamedRule>(std::move(name), type, std::move(applicable),
                                     std::move(apply));
}

Applicable ResultsOnly() {
  return [](const FileEntryPtr& entry) {
    return RE2::PartialMatch(BaseName(entry->Path()), ResultRegexp());
  };
}

bool ResultsAndContainers(const FileEntryPtr& entry) {
  const std::string base = BaseName(entry->Path());
  return RE2::PartialMatch(base, ResultRegexp()) || RE2::PartialMatch(base, ContainerRegexp());
}

Applicable StatusOnly(std::vector<std::string> statuses) {
  return [statuses = std::move(statuses)](const FileEntryPtr& entry) {
    if (!ResultsOnly()(entry)) return false;
    ResultRecord record;
    if (auto decoded = entry->OpenAs(record); !decoded) {
      logger::Error(decoded.error().message);
      return false;
    }
    return std::find(statuses.begin(), statuses.end(), record.Status) != statuses.end();
  };
}

RulePtr SkipAttachmentsForPassedTests() {
  return NewRule(std::string(kSkipPassedAttachmentsRule), RuleType::Skip, StatusOnly({"passed"}),
                 GetAttachmentsFromResult);
}

RulePtr ParentsFirstRule() {
  return NewRule(std::string(kParentsFirstRule), RuleType::Delay, ResultsAndContainers,
                 ParentsFirst);
}

}  // namespace vantle::watcher
