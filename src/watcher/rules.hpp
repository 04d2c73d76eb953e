#pragma once
// Skip rules: from the attachments a result or container record lists, a rule builds a rule map
// (attachment path -> the record's entry) that the processor uses to skip attachments or to hold
// them back until their parent record has been processed.

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "watcher/errors.hpp"
#include "watcher/files.hpp"
#include "watcher/flat_table.hpp"

namespace vantle::watcher {

// Where a rule's maps go: Skip to the processor's skip list, Delay to its delay list, Keep to the
// list of attachments that no skip list entry may leave out.
enum class RuleType : std::int8_t { Skip = 0, Delay = 1, Keep = 2 };

// Names of the two built-in rules.
inline constexpr std::string_view kSkipPassedAttachmentsRule = "skip attachments for passed tests";
inline constexpr std::string_view kParentsFirstRule =
    "parents must be indexed before children upload";
inline constexpr std::string_view kKeepUnpassedAttachmentsRule =
    "keep attachments that a test which did not pass lists";

// Rule name -> (path -> parent entry).
using RuleList = std::map<std::string, std::map<std::string, FileEntryPtr>>;

// Listed paths, each with the record that lists it. A run keeps the paths the records list until
// its end, one or more per record, so their texts are packed one after another into blocks the
// table owns, and a path costs its text and a slot instead of a tree node and a string of its own.
class PathParents {
 public:
  PathParents() = default;
  PathParents(PathParents&& other) noexcept { *this = std::move(other); }
  // The texts stay where they are: the slots moved along still point into the blocks.
  PathParents& operator=(PathParents&& other) noexcept {
    table_ = std::move(other.table_);
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    free_ = std::exchange(other.free_, nullptr);
    free_size_ = std::exchange(other.free_size_, 0);
    last_block_ = std::exchange(other.last_block_, 0);
    return *this;
  }

  // Adds the path with its parent unless it is listed already; true when added.
  bool Add(std::string_view path, FileEntryPtr parent);
  // The parent listed for the path, or null when the path is not listed.
  const FileEntryPtr* Find(std::string_view path) const;
  std::size_t size() const { return table_.size(); }
  bool empty() const { return table_.empty(); }
  // Calls `fn(path, parent)` for every listed path, in no particular order.
  template <class Fn>
  void ForEach(Fn&& fn) const {
    table_.ForEach([&](const Slot& slot) { fn(SlotKey()(slot), slot.Parent); });
  }

 private:
  struct Slot {
    const char* Text = nullptr;  // the path's length (four bytes) and then its characters
    FileEntryPtr Parent;
  };
  struct SlotKey {
    std::string_view operator()(const Slot& slot) const {
      std::uint32_t length = 0;
      std::memcpy(&length, slot.Text, sizeof length);
      return {slot.Text + sizeof length, length};
    }
  };
  // A copy of the path in the blocks, as a slot's text.
  const char* Keep(std::string_view path);

  FlatTable<Slot, SlotKey> table_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;  // the unused end of the last block
  std::size_t free_size_ = 0;
  std::size_t last_block_ = 0;  // the size of the last block
};

// A listed path found by RuleMap::InList: the record that lists it and the skip error to use.
struct ListedPath {
  FileEntryPtr Parent;
  SkipError Err;
};

// A record that lists attachments but cannot be decoded: why, and the paths it would list as far
// as its JSON can be read (every "source" under an "attachments" list).
struct UnreadableRecord {
  std::string Why;
  std::vector<std::string> Listed;
};

// A set of listed paths, grouped by the rule that listed them. Thread-safe.
class RuleMap {
 public:
  RuleMap() = default;
  explicit RuleMap(const RuleList& list);
  // A map with one list.
  RuleMap(const std::string& rule_name, PathParents paths);
  RuleMap(const RuleMap&) = delete;
  RuleMap& operator=(const RuleMap&) = delete;

  // A copy of the lists.
  RuleList GetList() const;
  // The first list holding the path gives its parent and "skipped by rule: <rule name>"; nothing
  // when no list holds the path.
  std::optional<ListedPath> InList(std::string_view path) const;
  // Adds the other map's lists; a path already present keeps its first parent.
  void MergeRules(const RuleMap& other);
  // The same, taking the other map's entries over without copying them (it is left empty).
  void MergeRules(RuleMap&& other);
  // True when no list holds any path.
  bool Empty() const;
  // The record the map was made from could not be decoded.
  void SetUnreadable(UnreadableRecord record);
  // What SetUnreadable kept (once; nothing afterwards or when the record decoded).
  std::optional<UnreadableRecord> TakeUnreadable();

 private:
  mutable std::mutex mu_;
  std::map<std::string, PathParents, std::less<>> ignored_;
  std::optional<UnreadableRecord> unreadable_;
};
using RuleMapPtr = std::shared_ptr<RuleMap>;

// The paths the rules listed so far, by where they go: shared by the pre-processor, which adds a
// record's map before the record can become a candidate, and the processor, which reads them as
// it batches. Adding directly, rather than handing each map to the processor's task, spares a
// thread hand-over per record.
struct RuleLists {
  RuleMap Skip;
  RuleMap Delay;
  // Attachments listed by a record that is not a passed result: the skip list never leaves them
  // out, whoever else lists them.
  RuleMap Keep;

  // The list a rule of this type adds to.
  RuleMap& For(RuleType type) {
    if (type == RuleType::Skip) return Skip;
    return type == RuleType::Keep ? Keep : Delay;
  }
  // Records that could not be decoded, and the attachments they would list; the record is
  // forgotten again once it decodes (a record still being written).
  void AddUnreadable(std::string_view record, UnreadableRecord unreadable) {
    std::lock_guard lock(unreadable_mu_);
    unreadable_.insert_or_assign(std::string(record), std::move(unreadable));
  }
  void MarkReadable(std::string_view record) {
    std::lock_guard lock(unreadable_mu_);
    if (!unreadable_.empty()) unreadable_.erase(std::string(record));
  }
  // Record path -> why it cannot be read and what it would list.
  std::map<std::string, UnreadableRecord> Unreadable() const {
    std::lock_guard lock(unreadable_mu_);
    return unreadable_;
  }

  // The skip list's entry for the path, unless a record that did not pass lists it too.
  std::optional<ListedPath> Skipped(std::string_view path) const {
    auto listed = Skip.InList(path);
    if (listed && Keep.InList(path)) return std::nullopt;
    return listed;
  }

 private:
  mutable std::mutex unreadable_mu_;
  std::map<std::string, UnreadableRecord> unreadable_;
};
using RuleListsPtr = std::shared_ptr<RuleLists>;

// A map with exactly one list, under `rule_name`, holding the given paths.
RuleMapPtr NewRuleMap(const std::string& rule_name, std::map<std::string, FileEntryPtr> paths);

// Does a rule concern this entry.
using Applicable = std::function<bool(const FileEntryPtr& entry)>;
// Builds the rule map of an entry (the rule name comes first).
using Apply = std::function<RuleMapPtr(const std::string& rule_name, const FileEntryPtr& entry)>;

// A rule applied by the pre-processor to every attempt of a file.
class Rule {
 public:
  virtual ~Rule() = default;
  // Does the rule concern the entry.
  virtual bool Applicable(const FileEntryPtr& entry) const = 0;
  // The rule map of the entry (logs "applying rule ... to ..." at trace level).
  virtual RuleMapPtr Apply(const FileEntryPtr& entry) const = 0;
  // Where the map goes.
  virtual RuleType Type() const = 0;
  // The rule's name.
  virtual const std::string& Name() const = 0;
};
using RulePtr = std::shared_ptr<const Rule>;

// A rule from its parts.
RulePtr NewRule(std::string name, RuleType type, Applicable applicable, Apply apply);

// True for result files (base name holds "-result.json").
Applicable ResultsOnly();
// True for result and container files.
bool ResultsAndContainers(const FileEntryPtr& entry);
// True for result files whose record's "status" is one of the texts (exact case); a record that
// does not decode logs the error at error level and answers false.
Applicable StatusOnly(std::vector<std::string> statuses);

// "skip attachments for passed tests": a Skip rule listing the attachments of passed results.
RulePtr SkipAttachmentsForPassedTests();
// Its counterpart: a Keep rule listing the attachments of results that did not pass and of
// containers, so an attachment is skipped only when every record that lists it passed.
RulePtr KeepAttachmentsOfUnpassedTests();
// "parents must be indexed before children upload": a Delay rule listing the attachments of every
// result and container with the record as their parent.
RulePtr ParentsFirstRule();

// Result and container records, as far as the rules read them. Decoding is strict: a listed key
// with a value of the wrong JSON type, an invalid UUID text or text that is not JSON fails; null
// counts as absent; unknown keys are ignored; keys match exactly first, then without regard to
// case.

struct Attachment {
  std::string Name;
  std::string Source;  // file name relative to the directory of the record
  std::string Type;
};

struct Parameter {
  std::string Name;
  std::string Value;  // the JSON text of the value
};

struct StatusDetails {
  std::string Message;
  std::string Trace;
};

struct Link {
  std::string Name;
  std::string Type;
  std::string Url;
};

struct Step {
  std::string Name;
  std::string Status;
  std::vector<Attachment> Attachments;
  std::int64_t Start = 0;
  std::int64_t Stop = 0;
  std::vector<Step> Steps;
  std::vector<Parameter> Parameters;
};

struct ResultRecord {
  std::string Name;
  std::string FullName;
  std::string Stage;
  std::string Status;
  StatusDetails Details;
  std::int64_t Start = 0;
  std::int64_t Stop = 0;
  std::string UUID;
  std::string HistoryID;
  std::string TestCaseID;
  std::string Description;
  std::vector<Attachment> Attachments;
  std::vector<Parameter> Parameters;
  std::vector<Parameter> Labels;
  std::vector<Link> Links;
  std::vector<Step> Steps;
};

struct ContainerRecord {
  std::string UUID;
  std::vector<std::string> Children;
  std::vector<Step> Befores;
  std::vector<Step> Afters;
  std::int64_t Start = 0;
  std::int64_t Stop = 0;
};

// Decodes a result record; JSON null leaves the record unchanged and succeeds.
vantle::Status DecodeRecord(std::string_view text, ResultRecord& target);
// Decodes a container record; JSON null leaves the record unchanged and succeeds.
vantle::Status DecodeRecord(std::string_view text, ContainerRecord& target);

// True for a UUID in text form: 8-4-4-4-12 hex digits, optionally in braces or behind "urn:uuid:",
// or 32 hex digits without hyphens.
bool IsUUID(std::string_view text);

}  // namespace vantle::watcher
