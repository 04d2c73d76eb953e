/*
 * Turns result and container records into rule maps: for each record, the paths of the attachments
 * it lists, with the record as their parent. A rule's predicate decides from the entry's type, and
 * for some rules its status, whether the rule applies; its apply function then decodes the record
 * strictly, collects the sources and files them under the rule's name. When strict decoding fails,
 * the map carries the reason and whatever paths a lenient walk of the JSON still finds. Maps are
 * merged rule by rule under a mutex, and a path keeps the first parent it was given under a rule.
 */
#include "watcher/rules.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "common/json_reader.hpp"
#include "common/paths.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "logger/logger.hpp"

namespace vantle::watcher {
namespace {

// ---- strict decoding of result and container records ----

using Json = JsonValue;

// An absent key is no error and leaves `out` as it was. A value that is present must pass IsUUID,
// and `out` is assigned only after that check, so a bad value never reaches the record.
Status ReadUUID(const JsonObjectReader& r, std::string_view key, std::string& out) {
  const Json* value = r.Find(key);
  if (value == nullptr) return Ok();
  std::string text;
  VANTLE_TRY(r.Read(key, text));
  if (!IsUUID(text))
    return Fail(fmt::format("cannot decode {}: invalid UUID {}", key, value->dump()));
  out = std::move(text);
  return Ok();
}

Result<Attachment> DecodeAttachment(const Json& value) {
  VANTLE_TRY_ASSIGN(auto r, JsonObjectReader::Open(value, "Attachment"));
  Attachment a;
  VANTLE_TRY(r.Read("name", a.Name));
  VANTLE_TRY(r.Read("source", a.Source));
  VANTLE_TRY(r.Read("type", a.Type));
  return a;
}

Result<Parameter> DecodeParameter(const Json& value) {
  VANTLE_TRY_ASSIGN(auto r, JsonObjectReader::Open(value, "Parameter"));
  Parameter p;
  VANTLE_TRY(r.Read("name", p.Name));
  // The value may be of any JSON type, so it is kept as JSON text: the number 5 becomes 5, while
  // the string abc keeps its quotes. Without the key, Value stays at its default.
  if (const Json* v = r.Find("value")) p.Value = v->dump();
  return p;
}

Result<Link> DecodeLink(const Json& value) {
  VANTLE_TRY_ASSIGN(auto r, JsonObjectReader::Open(value, "Link"));
  Link l;
  VANTLE_TRY(r.Read("name", l.Name));
  VANTLE_TRY(r.Read("type", l.Type));
  VANTLE_TRY(r.Read("url", l.Url));
  return l;
}

// Test frameworks nest steps a few levels deep; the limit keeps a hostile or broken record from
// recursing until the stack runs out. Such a record counts as undecodable.
constexpr int kMaxStepNesting = 256;

// `key` only names the list in the nesting error. Top-level steps start at depth 0 and each nested
// list adds one, so depths 0 to 255 decode and a step at depth 256 fails.
Result<Step> DecodeStep(std::string_view key, const Json& value, int depth = 0) {
  if (depth >= kMaxStepNesting) {
    return Fail(
        fmt::format("cannot decode {}: steps nested more than {} levels", key, kMaxStepNesting));
  }
  VANTLE_TRY_ASSIGN(auto r, JsonObjectReader::Open(value, "Step"));
  Step s;
  VANTLE_TRY(r.Read("name", s.Name));
  VANTLE_TRY(r.Read("status", s.Status));
  VANTLE_TRY(r.ReadList("attachments", s.Attachments, DecodeAttachment));
  VANTLE_TRY(r.Read("start", s.Start));
  VANTLE_TRY(r.Read("stop", s.Stop));
  // The lambda carries depth + 1 down; passing DecodeStep without it would restart the count at 0
  // on each level and the limit would never be reached.
  VANTLE_TRY(r.ReadList("steps", s.Steps,
                        [depth](const Json& e) { return DecodeStep("steps", e, depth + 1); }));
  VANTLE_TRY(r.ReadList("parameters", s.Parameters, DecodeParameter));
  return s;
}

// Parses the text and decodes a non-null object with `fill` (given a reader of the object, it
// returns Status); null leaves the record untouched.
template <class Fill>
vantle::Status DecodeObject(std::string_view text, std::string_view record, Fill fill) {
  VANTLE_TRY_ASSIGN(auto doc, ParseJson(text));
  if (doc.is_null()) return Ok();
  VANTLE_TRY_ASSIGN(auto reader, JsonObjectReader::Open(doc, record));
  return fill(reader);
}

// ---- attachment extraction ----

void CollectSteps(const std::vector<Step>& steps, std::vector<std::string>& sources) {
  // Depth first: a step's own sources come before those of its nested steps. The recursion has no
  // limit of its own and relies on the one DecodeStep enforces while decoding.
  for (const auto& step : steps) {
    for (const auto& a : step.Attachments) sources.push_back(a.Source);
    CollectSteps(step.Steps, sources);
  }
}

// The rule map of the collected sources, each joined to the record's directory with the record as
// parent.
RuleMapPtr ListSources(const std::string& rule_name, const FileEntryPtr& entry,
                       const std::vector<std::string>& sources) {
  // For a record in directory out, the source a.png is listed as out/a.png. Cleaning the joined
  // path gives different spellings of one file the same key, and PathParents then keeps it once.
  PathParents listed;
  const std::string dir = DirName(entry->Path());
  for (const auto& source : sources) {
    logger::Tracef("Adding new file to skips: {}", source);
    listed.Add(CleanPath(dir + "/" + source), entry);
  }
  return std::make_shared<RuleMap>(rule_name, std::move(listed));
}

// Nesting followed while looking for the sources of a record that does not decode.
constexpr int kMaxLenientDepth = 64;

// Every text under "source" of an object in an "attachments" list, anywhere in the value.
void CollectSourcesLeniently(const Json& value, std::vector<std::string>& sources, int depth = 0) {
  // Arrays and objects each use up a level, so a nested step costs two: the record is at depth 0,
  // its "steps" array at 1, a step in it at 2. Steps are therefore searched down to the 31st
  // level, at depth 62; deeper ones are dropped without an error.
  if (depth >= kMaxLenientDepth) return;
  if (value.is_array()) {
    for (const auto& element : value) CollectSourcesLeniently(element, sources, depth + 1);
    return;
  }
  if (!value.is_object()) return;
  for (const auto& [key, child] : value.items()) {
    if (key == "attachments" && child.is_array()) {
      for (const auto& a : child) {
        // Elements that are not objects, and sources that are missing or not text, are passed
        // over, so one broken attachment does not hide the others.
        const Json* source = a.is_object() ? FindJsonKey(a, "source") : nullptr;
        if (source != nullptr && source->is_string()) sources.push_back(source->get<std::string>());
      }
    }
    // Runs for the "attachments" list too, to reach lists nested inside it. No source is taken
    // twice that way, because a source counts only when its object is met as an element of such a
    // list.
    CollectSourcesLeniently(child, sources, depth + 1);
  }
}

// The record did not decode (`why`): what it would list, as far as its JSON can be read.
UnreadableRecord ReadUnreadable(const FileEntryPtr& entry, const vantle::Error& why) {
  // The reason is filled in first, so it is returned even when the file cannot be opened again or
  // its text is not JSON; Listed is then empty.
  UnreadableRecord unreadable{why.what(), {}};
  auto text = entry->Open();
  if (!text) return unreadable;
  auto doc = ParseJson(*text);
  if (!doc) return unreadable;
  std::vector<std::string> sources;
  CollectSourcesLeniently(*doc, sources);
  const std::string dir = DirName(entry->Path());
  for (const auto& source : sources) unreadable.Listed.push_back(CleanPath(dir + "/" + source));
  return unreadable;
}

// The rule map of the record's attachments, `collect` taking them from the decoded record; a
// record that does not decode lists nothing and says why.
template <class Record, class Collect>
RuleMapPtr GetAttachments(const std::string& rule_name, const FileEntryPtr& entry,
                          Collect collect) {
  logger::Tracef("extracting attachments from {}", entry->Path());
  Record record;
  std::vector<std::string> sources;
  // On failure `collect` is not run, so the rule's list stays empty and the paths found leniently
  // travel only in the unreadable part. The map is returned either way; the caller learns of the
  // failure from TakeUnreadable.
  const auto decoded = entry->OpenAs(record);
  if (decoded) collect(record, sources);
  RuleMapPtr map = ListSources(rule_name, entry, sources);
  if (!decoded) map->SetUnreadable(ReadUnreadable(entry, decoded.error()));
  return map;
}

RuleMapPtr GetAttachmentsFromResult(const std::string& rule_name, const FileEntryPtr& entry) {
  return GetAttachments<ResultRecord>(
      rule_name, entry, [](const ResultRecord& record, std::vector<std::string>& sources) {
        for (const auto& a : record.Attachments) sources.push_back(a.Source);
        CollectSteps(record.Steps, sources);
      });
}

// Containers have no attachment list of their own here; the sources come from the steps in Befores
// and Afters.
RuleMapPtr GetAttachmentsFromContainer(const std::string& rule_name, const FileEntryPtr& entry) {
  return GetAttachments<ContainerRecord>(
      rule_name, entry, [](const ContainerRecord& record, std::vector<std::string>& sources) {
        CollectSteps(record.Befores, sources);
        CollectSteps(record.Afters, sources);
      });
}

// Picks the collector by the entry's type, as the two record types keep their attachments in
// different places. Other types get a map with no rule in it.
RuleMapPtr ParentsFirst(const std::string& rule_name, const FileEntryPtr& entry) {
  if (entry->GetType() == ResultType) return GetAttachmentsFromResult(rule_name, entry);
  if (entry->GetType() == ContainerType) return GetAttachmentsFromContainer(rule_name, entry);
  return std::make_shared<RuleMap>();
}

// Builds a rule from two functions. Apply hands the rule's own name to the function, which is how
// ParentsFirst can serve both the delay rule and the keep rule and still file each list under the
// right name.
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
  // The cast matters: isxdigit is undefined for negative values, which a plain char can hold for
  // bytes above 127.
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

// Accepts four spellings, told apart by length: 32 bare hex digits, 36 characters with hyphens, 38
// with braces around that, and 45 with the "urn:uuid:" prefix in any letter case. The last two are
// cut down to the 36-character form and share its check; any other length, including empty text,
// is refused.
bool IsUUID(std::string_view text) {
  if (text.size() == 32) return std::all_of(text.begin(), text.end(), IsHex);
  if (text.size() == 45) {
    if (ToLower(text.substr(0, 9)) != "urn:uuid:") return false;
    text.remove_prefix(9);
  } else if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return false;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); i++) {
    // The hyphens of the 8-4-4-4-12 grouping fall at 8, 13, 18 and 23. Each must be there, and
    // every other position must be a hex digit.
    bool hyphen_slot = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_slot ? text[i] != '-' : !IsHex(text[i])) return false;
  }
  return true;
}

vantle::Status DecodeRecord(std::string_view text, ResultRecord& target) {
  return DecodeObject(text, "ResultRecord", [&target](const JsonObjectReader& doc) -> Status {
    // Fields are read into a copy that replaces the target only at the end, so a record that fails
    // halfway leaves the target unchanged. Starting from the target's values, not a blank record,
    // lets absent fields keep what it already held.
    ResultRecord r = target;
    VANTLE_TRY(doc.Read("name", r.Name));
    VANTLE_TRY(doc.Read("fullName", r.FullName));
    VANTLE_TRY(doc.Read("stage", r.Stage));
    VANTLE_TRY(doc.Read("status", r.Status));
    if (const Json* details = doc.Find("statusDetails")) {
      VANTLE_TRY_ASSIGN(auto reader, JsonObjectReader::Open(*details, "StatusDetails"));
      VANTLE_TRY(reader.Read("message", r.Details.Message));
      VANTLE_TRY(reader.Read("trace", r.Details.Trace));
    }
    VANTLE_TRY(doc.Read("start", r.Start));
    VANTLE_TRY(doc.Read("stop", r.Stop));
    VANTLE_TRY(ReadUUID(doc, "uuid", r.UUID));
    VANTLE_TRY(doc.Read("historyId", r.HistoryID));
    VANTLE_TRY(doc.Read("testCaseId", r.TestCaseID));
    VANTLE_TRY(doc.Read("description", r.Description));
    VANTLE_TRY(doc.ReadList("attachments", r.Attachments, DecodeAttachment));
    VANTLE_TRY(doc.ReadList("parameters", r.Parameters, DecodeParameter));
    // Labels have the same name and value shape as parameters, so their values are JSON text as
    // well, with strings in quotes.
    VANTLE_TRY(doc.ReadList("labels", r.Labels, DecodeParameter));
    VANTLE_TRY(doc.ReadList("links", r.Links, DecodeLink));
    VANTLE_TRY(
        doc.ReadList("steps", r.Steps, [](const Json& e) { return DecodeStep("steps", e); }));
    target = std::move(r);
    return Ok();
  });
}

vantle::Status DecodeRecord(std::string_view text, ContainerRecord& target) {
  return DecodeObject(text, "ContainerRecord", [&target](const JsonObjectReader& doc) -> Status {
    ContainerRecord c = target;
    VANTLE_TRY(ReadUUID(doc, "uuid", c.UUID));
    VANTLE_TRY(doc.ReadList("children", c.Children, [](const Json& e) -> Result<std::string> {
      // The type is tested first because get_ref throws on a value that is not a string. One bad
      // child fails the whole container.
      if (!e.is_string() || !IsUUID(e.get_ref<const std::string&>())) {
        return Fail(fmt::format("cannot decode children: invalid UUID {}", e.dump()));
      }
      return e.get<std::string>();
    }));
    VANTLE_TRY(
        doc.ReadList("befores", c.Befores, [](const Json& e) { return DecodeStep("befores", e); }));
    VANTLE_TRY(
        doc.ReadList("afters", c.Afters, [](const Json& e) { return DecodeStep("afters", e); }));
    VANTLE_TRY(doc.Read("start", c.Start));
    VANTLE_TRY(doc.Read("stop", c.Stop));
    target = std::move(c);
    return Ok();
  });
}

bool PathParents::Add(std::string_view path, FileEntryPtr parent) {
  // The slot is built in a callback, so copying the text into a block is left until the table asks
  // for a slot.
  return table_.Emplace(path, [&] { return Slot{Keep(path), std::move(parent)}; }).second;
}

// The result points into the table's own slot, so it must not be held across later changes. InList
// copies the parent while it still has the lock.
const FileEntryPtr* PathParents::Find(std::string_view path) const {
  const Slot* slot = table_.Find(path);
  return slot == nullptr ? nullptr : &slot->Parent;
}

// Stores a path as a four-byte length followed by its bytes, with no terminator, and returns where
// the length starts. The blocks are separate allocations that never move, so these pointers stay
// valid while blocks_ grows. The length must fit in 32 bits.
const char* PathParents::Keep(std::string_view path) {
  const auto length = static_cast<std::uint32_t>(path.size());
  const std::size_t needed = sizeof length + path.size();
  if (needed > free_size_) {
    // Blocks grow with the table, so a record's own small list takes little and the run's lists
    // take few blocks.
    constexpr std::size_t kFirstBlock = 128;
    constexpr std::size_t kLargestBlock = 64 * 1024;
    const std::size_t grown =
        last_block_ == 0 ? kFirstBlock : std::min(kLargestBlock, 2 * last_block_);
    // A 20-byte path needs 24 bytes, so a first block of 128 holds five; the sixth finds 8 bytes
    // left, abandons them and opens a block of 256. A path larger than the planned size gets a
    // block of exactly its own need.
    const std::size_t size = std::max(needed, grown);
    last_block_ = size;
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    free_ = blocks_.back().get();
    free_size_ = size;
  }
  char* text = free_;
  // Entries follow each other without padding, so the length may sit at an unaligned address;
  // memcpy writes it there correctly where a plain integer store might not.
  std::memcpy(text, &length, sizeof length);
  std::memcpy(text + sizeof length, path.data(), path.size());
  free_ += needed;
  free_size_ -= needed;
  return text;
}

RuleMap::RuleMap(const RuleList& list) {
  for (const auto& [rule_name, paths] : list) {
    auto& mine = ignored_[rule_name];
    for (const auto& [path, parent] : paths) mine.Add(path, parent);
  }
}

RuleMap::RuleMap(const std::string& rule_name, PathParents paths) {
  ignored_.emplace(rule_name, std::move(paths));
}

// Returns a copy with its own path strings, so the caller can walk it without the lock and later
// merges do not disturb it.
RuleList RuleMap::GetList() const {
  std::lock_guard lock(mu_);
  RuleList list;
  for (const auto& [rule_name, paths] : ignored_) {
    auto& copy = list[rule_name];
    paths.ForEach([&](std::string_view path, const FileEntryPtr& parent) {
      copy.emplace(std::string(path), parent);
    });
  }
  return list;
}

std::optional<ListedPath> RuleMap::InList(std::string_view path) const {
  std::lock_guard lock(mu_);
  // Rules are tried in the order of their names, so a path listed under two of them is reported
  // with the name that sorts first.
  for (const auto& [rule_name, paths] : ignored_) {
    if (const FileEntryPtr* parent = paths.Find(path)) {
      return ListedPath{*parent, SkipError{"skipped by rule: " + rule_name, false}};
    }
  }
  return std::nullopt;
}

void RuleMap::MergeRules(const RuleMap& other) {
  if (&other == this) return;
  RuleList incoming = other.GetList();  // copied first so the two locks are never held together
  std::lock_guard lock(mu_);
  for (auto& [rule_name, paths] : incoming) {
    auto& mine = ignored_[rule_name];
    for (auto& [path, parent] : paths) mine.Add(path, std::move(parent));
  }
}

// Empties `other` under its own lock, releases it and only then locks this map, so two maps merged
// into each other at once cannot deadlock. Only the lists move: an unreadable record stays in
// `other` until TakeUnreadable.
void RuleMap::MergeRules(RuleMap&& other) {
  if (&other == this) return;
  std::map<std::string, PathParents, std::less<>> incoming;
  {
    std::lock_guard lock(other.mu_);
    incoming.swap(other.ignored_);
  }
  std::lock_guard lock(mu_);
  for (auto& [rule_name, paths] : incoming) {
    auto& mine = ignored_[rule_name];
    // Also true for a rule this map did not have, as the lookup above has just created its empty
    // list. Taking the list whole saves copying every path.
    if (mine.empty()) {
      mine = std::move(paths);  // taken over whole
      continue;
    }
    // A path already present keeps its first parent.
    paths.ForEach(
        [&](std::string_view path, const FileEntryPtr& parent) { mine.Add(path, parent); });
  }
}

// A rule with no paths counts as empty, so the map of a record without attachments is Empty
// although it holds the rule's name. An unreadable record does not count either and has to be
// asked for separately.
bool RuleMap::Empty() const {
  std::lock_guard lock(mu_);
  return std::all_of(ignored_.begin(), ignored_.end(),
                     [](const auto& list) { return list.second.empty(); });
}

void RuleMap::SetUnreadable(UnreadableRecord record) {
  std::lock_guard lock(mu_);
  unreadable_ = std::move(record);
}

// Hands the record over once; a second call finds nothing unless SetUnreadable was called in
// between.
std::optional<UnreadableRecord> RuleMap::TakeUnreadable() {
  std::lock_guard lock(mu_);
  return std::exchange(unreadable_, std::nullopt);
}

RuleMapPtr NewRuleMap(const std::string& rule_name, std::map<std::string, FileEntryPtr> paths) {
  PathParents listed;
  for (auto& [path, parent] : paths) listed.Add(path, std::move(parent));
  return std::make_shared<RuleMap>(rule_name, std::move(listed));
}

RulePtr NewRule(std::string name, RuleType type, Applicable applicable, Apply apply) {
  return std::make_shared<NamedRule>(std::move(name), type, std::move(applicable),
                                     std::move(apply));
}

// The entry's kind was told from the same name patterns when it was made.
Applicable ResultsOnly() {
  return [](const FileEntryPtr& entry) { return entry->GetType() == ResultType; };
}

bool ResultsAndContainers(const FileEntryPtr& entry) {
  return entry->GetType() == ResultType || entry->GetType() == ContainerType;
}

// Tests the type before opening the file, so entries other than results cost no read. The record
// is decoded on every call, and the status must match one of the list exactly, including letter
// case. A record that does not decode is logged and the rule does not apply to it.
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

// Containers are never matched, and neither is a result that does not decode, so only attachments
// of results known to have passed are listed for skipping.
RulePtr SkipAttachmentsForPassedTests() {
  return NewRule(std::string(kSkipPassedAttachmentsRule), RuleType::Skip, StatusOnly({"passed"}),
                 GetAttachmentsFromResult);
}

RulePtr KeepAttachmentsOfUnpassedTests() {
  auto unpassed = [](const FileEntryPtr& entry) {
    // A container has no status to test, so its attachments are always listed to be kept.
    if (entry->GetType() == ContainerType) return true;
    if (entry->GetType() != ResultType) return false;
    // A record that does not decode lists nothing; the skip rule has logged why.
    ResultRecord record;
    // The status is looked at only once decoding has succeeded; otherwise the untouched record
    // would be taken for a test that did not pass.
    return entry->OpenAs(record) && record.Status != "passed";
  };
  return NewRule(std::string(kKeepUnpassedAttachmentsRule), RuleType::Keep, unpassed, ParentsFirst);
}

// Covers each result and container whatever its status, without decoding in the predicate, so a
// record that does not decode still reaches ParentsFirst and its failure is carried in the map.
RulePtr ParentsFirstRule() {
  return NewRule(std::string(kParentsFirstRule), RuleType::Delay, ResultsAndContainers,
                 ParentsFirst);
}

}  // namespace vantle::watcher
