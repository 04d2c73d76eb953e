/*
 * Checks the rules and filters that pick out files to skip or delay, and the strict JSON decoding
 * under them. The rule tests mostly write a small record into a temporary directory, wrap its path
 * in an entry, call Apply and read the resulting RuleMap through GetList or InList. The map shows
 * which paths were listed and under which parent; the order in which a rule met the sources is
 * read from its trace log instead. That log is global, so LogCapture has to be in place before the
 * call whose output is wanted.
 */
#include "watcher/rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "logger/logger.hpp"
#include "support/temp_dir.hpp"
#include "watcher/filters.hpp"

namespace vantle::watcher {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vantle::testing::TempDir;

// Captures the levelled log at a chosen level for the test's lifetime.
class LogCapture {
 public:
  // The old level is read in the initializer list, before the body overwrites it. Only one capture
  // may be live at a time, because ending one sets the output to null and not to an earlier
  // stream.
  explicit LogCapture(logger::LogLevel level) : saved_(logger::GlobalLogLevel()) {
    logger::SetGlobalLogLevel(level);
    logger::SetOutput(&out_);
  }
  ~LogCapture() {
    // A destructor body runs before the members are destroyed, so the logger lets go of out_ while
    // the stream still exists.
    logger::SetOutput(nullptr);
    logger::SetGlobalLogLevel(saved_);
  }
  std::string Text() const { return out_.str(); }
  // The texts logged after "Adding new file to skips: ", in order.
  std::vector<std::string> AddedSources() const {
    // The marker may stand anywhere in a line, so whatever the logger puts in front of it does not
    // matter, and lines without it are passed over. The rest of the line is taken as written:
    // "sub/../substep-attachment.json" comes back with its "sub/.." intact.
    std::vector<std::string> sources;
    std::istringstream lines(out_.str());
    const std::string marker = "Adding new file to skips: ";
    for (std::string line; std::getline(lines, line);) {
      auto at = line.find(marker);
      if (at != std::string::npos) sources.push_back(line.substr(at + marker.size()));
    }
    return sources;
  }

 private:
  logger::LogLevel saved_;
  std::ostringstream out_;
};

// Builds a new entry from nothing but a path. The file need not exist: the Applicables test passes
// paths that were never written, while tests that call Apply write the record first.
FileEntryPtr EntryFor(const std::string& path) {
  return NewEntryBase(path, FileStatus::New, std::nullopt, std::nullopt, std::nullopt);
}

// The paths of the map's only list, which must be the one of `rule`.
std::vector<std::string> ListedPaths(const RuleMap& map, std::string_view rule) {
  // This is a local copy, so the operator[] below can at worst add an empty list here and leaves
  // the map as it was. A list that is present but empty passes both checks, which the test of
  // undecodable records relies on. The checks are EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  auto list = map.GetList();
  EXPECT_EQ(list.size(), 1u);
  EXPECT_TRUE(list.count(std::string(rule)));
  std::vector<std::string> paths;
  for (const auto& [path, parent] : list[std::string(rule)]) paths.push_back(path);
  return paths;
}

TEST(SkipError, TextIsSkippedAndReason) {
  SkipError err{"too big", false};
  EXPECT_EQ(err.Text(), "skipped: too big");
  EXPECT_EQ(err.ToError().message, "skipped: too big");
}

// Patterns are searched, not matched in full, so "tmp" also hits the middle of
// "build-tmp-01-result.json". An empty pattern list skips nothing.
TEST(RegexpFilter, SearchesPatternsInTheBaseNameOnly) {
  struct Case {
    std::vector<std::string> patterns;
    const char* relative_path;
    const char* want;  // nullptr: not skipped
  };
  // When several patterns fit, the first in the list is reported: "x-attachment.log" fits both
  // "\.log$" and "-attachment", and the reason names "\.log$". "run12" has only two digits in a
  // row, so "[0-9]{3}" does not hit it.
  const Case cases[] = {
      {{}, "anything-result.json", nullptr},
      {{"tmp"}, "tmp.txt", "skipped: skipped by filter: regexp filter: tmp"},
      {{"tmp"}, "build-tmp-01-result.json", "skipped: skipped by filter: regexp filter: tmp"},
      {{"^tmp$"}, "a/tmp/x-result.json", nullptr},  // directories are never matched
      {{"^tmp$"}, "a/b/tmp", "skipped: skipped by filter: regexp filter: ^tmp$"},
      {{"\\.log$", "-attachment"},
       "dir/x-attachment.log",
       "skipped: skipped by filter: regexp filter: \\.log$"},
      {{"\\.log$", "-attachment"},
       "dir/x-attachment.png",
       "skipped: skipped by filter: regexp filter: -attachment"},
      {{"[0-9]{3}"}, "run12-result.json", nullptr},
  };
  for (const auto& c : cases) {
    auto filter = RegexpFilter(c.patterns);
    ASSERT_TRUE(filter);
    auto skip = (*filter)(c.relative_path);
    if (c.want == nullptr) {
      EXPECT_FALSE(skip.has_value()) << c.relative_path;
    } else {
      ASSERT_TRUE(skip.has_value()) << c.relative_path;
      EXPECT_EQ(skip->Text(), c.want);
      // A filter hit sets SkipDir, whereas a hit from a rule's list leaves it false, as the test
      // of listed attachments shows.
      EXPECT_TRUE(skip->SkipDir);
    }
  }
}

// One bad pattern refuses the whole list even though "ok" is valid. The message must quote the
// pattern and name the option, so that the user knows which of several excludes to correct.
TEST(RegexpFilter, InvalidPatternIsRefusedByName) {
  auto filter = RegexpFilter({"ok", "(unclosed"});
  ASSERT_FALSE(filter);
  EXPECT_THAT(filter.error().message, HasSubstr("\"(unclosed\""));
  EXPECT_THAT(filter.error().message, HasSubstr("exclude-files"));
}

// Accepted are the hyphenated form in either case, the same in braces or after "urn:uuid:", and 32
// hex digits without hyphens. Refused are a missing digit, an underscore in place of a hyphen, a
// letter beyond f, and parentheses in place of braces.
TEST(IsUUID, AcceptsTheUsualTextForms) {
  const std::pair<const char*, bool> cases[] = {
      {"3f2504e0-4f89-11d3-9a0c-0305e82c3301", true},
      {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", true},
      {"{3f2504e0-4f89-11d3-9a0c-0305e82c3301}", true},
      {"urn:uuid:3f2504e0-4f89-11d3-9a0c-0305e82c3301", true},
      {"3f2504e04f8911d39a0c0305e82c3301", true},
      {"", false},
      {"3f2504e0-4f89-11d3-9a0c-0305e82c330", false},
      {"3f2504e0-4f89-11d3-9a0c_0305e82c3301", false},
      {"3g2504e0-4f89-11d3-9a0c-0305e82c3301", false},
      {"(3f2504e0-4f89-11d3-9a0c-0305e82c3301)", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(IsUUID(text), want) << text;
}

// Unknown keys are ignored and null is accepted for any field tried here, but a wrong type refuses
// the whole record, however deep it sits. For the UUID this means that null passes while the empty
// text does not.
TEST(DecodeRecord, ResultDecodingIsStrict) {
  struct Case {
    const char* json;
    bool ok;
  };
  const Case cases[] = {
      {R"({"uuid":"3f2504e0-4f89-11d3-9a0c-0305e82c3301","status":"passed","start":1,"stop":2})",
       true},
      {R"({"status":null,"attachments":null,"steps":null,"statusDetails":null,"uuid":null})", true},
      {R"({"unknown":{"deep":[1,2]},"name":"n"})", true},
      {R"({"parameters":[{"name":"p","value":{"any":[1,"x"]}}],"labels":[{"name":"l","value":3}]})",
       true},
      {R"({"steps":[null,{"steps":[{"steps":[{"attachments":[null,{"source":"s"}]}]}]}]})", true},
      {"null", true},
      {R"({"start":"1"})", false},          // wrong type
      {R"({"start":1.5})", false},          // not an integer
      {R"({"uuid":""})", false},            // the empty UUID text
      {R"({"uuid":"not-a-uuid"})", false},  // invalid UUID text
      {R"({"status":1})", false},
      {R"({"attachments":{}})", false},
      {R"({"attachments":["a"]})", false},
      {R"({"steps":[{"steps":[{"start":"x"}]}]})", false},  // deep inside the steps
      {R"({"statusDetails":"boom"})", false},
      {R"({"links":[{"url":5}]})", false},
      {R"([1,2])", false},
      {R"({"status":"passed")", false},  // incomplete, still being written
      {"", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    // A fresh record for each case keeps fields decoded from one text out of the next.
    ResultRecord record;
    EXPECT_EQ(DecodeRecord(c.json, record).has_value(), c.ok) << c.json;
  }
}

// Steps nested past the limit once recursed until the stack ran out; now the record is refused.
TEST(DecodeRecord, StepsNestedTooDeepAreRefusedNotRecursedInto) {
  // Builds an outer object whose `key` holds `depth` nested step objects. Depth 1 with "steps"
  // gives {"steps":[{"steps":[]}]}. Each level opens one brace and one bracket, so the text nests
  // 2 * depth + 2 deep.
  const auto nested = [](const char* key, int depth) {
    std::string text = std::string(R"({")") + key + R"(":[)";
    for (int i = 0; i < depth; ++i) text += R"({"steps":[)";
    for (int i = 0; i < depth; ++i) text += "]}";
    return text + "]}";
  };
  ResultRecord shallow;
  EXPECT_TRUE(DecodeRecord(nested("steps", 200), shallow).has_value());
  // Depth 200 above nests 402 levels and stays within the limit of 512; 300 nests 602 and is just
  // one size past it, while 100000 is far enough to exhaust a stack if the decoder did recurse.
  for (int depth : {300, 100000}) {
    ResultRecord result;
    auto st = DecodeRecord(nested("steps", depth), result);
    ASSERT_FALSE(st.has_value()) << depth;
    // Two brackets a level: the reader's bound on nesting refuses the text before decoding.
    EXPECT_THAT(st.error().message, HasSubstr("JSON nested deeper than 512 levels"));
    // The same bound has to hold for containers, whose steps hang below "befores".
    ContainerRecord container;
    EXPECT_FALSE(DecodeRecord(nested("befores", depth), container).has_value()) << depth;
  }
}

// Keys in another case still fill their fields, inside nested objects too. When both spellings are
// present the exact one decides: "Status" says failed, "status" says passed, and the record ends
// up passed.
TEST(DecodeRecord, KeysMatchExactlyFirstThenWithoutCase) {
  ResultRecord record;
  ASSERT_TRUE(DecodeRecord(R"({"STATUS":"broken","Attachments":[{"SOURCE":"a.txt"}]})", record));
  EXPECT_EQ(record.Status, "broken");
  ASSERT_EQ(record.Attachments.size(), 1u);
  EXPECT_EQ(record.Attachments[0].Source, "a.txt");

  ResultRecord both;
  ASSERT_TRUE(DecodeRecord(R"({"Status":"failed","status":"passed"})", both));
  EXPECT_EQ(both.Status, "passed");
}

// The children are checked one by one as UUIDs, so a single malformed or empty child refuses the
// container. A null list is accepted, but an object in place of a list is not.
TEST(DecodeRecord, ContainerDecodingIsStrict) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"uuid":"3f2504e0-4f89-11d3-9a0c-0305e82c3301","children":["3f2504e0-4f89-11d3-9a0c-0305e82c3302"]})",
       true},
      {R"({"befores":[{"attachments":[{"source":"b"}]}],"afters":null})", true},
      {R"({"children":["nope"]})", false},
      {R"({"children":[""]})", false},
      {R"({"befores":{}})", false},
      {R"({"stop":"late"})", false},
  };
  for (const auto& [json, ok] : cases) {
    ContainerRecord record;
    EXPECT_EQ(DecodeRecord(json, record).has_value(), ok) << json;
  }
}

// Holds attachments at three depths: on the result, on a step and on a step within that step. The
// last source contains "sub/..", which lets a test tell the source as written from the resolved
// path. The names also sort alphabetically in record order, so the expected lists read the same
// either way.
constexpr const char* kPassedResult = R"({
  "uuid": "3f2504e0-4f89-11d3-9a0c-0305e82c3301",
  "name": "login works",
  "status": "passed",
  "attachments": [
    {"name": "log", "source": "own1-attachment.txt", "type": "text/plain"},
    {"name": "shot", "source": "own2-attachment.png", "type": "image/png"}
  ],
  "steps": [
    {"name": "open page", "status": "passed",
     "attachments": [{"source": "step-attachment.html"}],
     "steps": [{"name": "click", "attachments": [{"source": "sub/../substep-attachment.json"}]}]}
  ],
  "labels": [{"name": "owner", "value": "qa"}]
})";

// The result's own attachments come first, then those of each step, then those of the steps inside
// it. Sources are resolved against the directory of the record, here "run", and not against the
// root of the temporary directory.
TEST(ParentsFirstRule, ListsAttachmentsOfResultsInRecordOrder) {
  TempDir dir;
  auto result = EntryFor(dir.Write("run/a-result.json", kPassedResult));
  auto rule = ParentsFirstRule();
  EXPECT_EQ(rule->Name(), kParentsFirstRule);
  EXPECT_EQ(rule->Type(), RuleType::Delay);
  ASSERT_TRUE(rule->Applicable(result));

  // Started after Applicable, so the log holds only what Apply writes.
  LogCapture log(logger::TraceLevel);
  auto map = rule->Apply(result);
  EXPECT_THAT(log.AddedSources(),
              ElementsAre("own1-attachment.txt", "own2-attachment.png", "step-attachment.html",
                          "sub/../substep-attachment.json"));
  // The log shows the source as written, while the map holds the cleaned path:
  // "sub/../substep-attachment.json" is listed as "run/substep-attachment.json" below the
  // temporary directory.
  const std::string run = dir.path() + "/run/";
  EXPECT_THAT(ListedPaths(*map, kParentsFirstRule),
              ElementsAre(run + "own1-attachment.txt", run + "own2-attachment.png",
                          run + "step-attachment.html", run + "substep-attachment.json"));
  // The named copy keeps the list alive during the loop, since at() only hands out a reference
  // into it.
  const RuleList list = map->GetList();
  for (const auto& [path, parent] : list.at(std::string(kParentsFirstRule)))
    EXPECT_EQ(parent, result);
  EXPECT_THAT(log.Text(),
              HasSubstr("applying rule parents must be indexed before children upload to " +
                        std::string(result->Path())));
}

// The JSON puts "afters" before "befores" on purpose: the order of listing follows the rule and
// not the text. Within one fixture its own attachments come before those of its steps.
TEST(ParentsFirstRule, ContainerListsBeforesThenAfters) {
  TempDir dir;
  auto container = EntryFor(dir.Write("c-container.json", R"({
    "uuid": "3f2504e0-4f89-11d3-9a0c-0305e82c3301",
    "children": ["3f2504e0-4f89-11d3-9a0c-0305e82c3302"],
    "afters": [{"attachments": [{"source": "z-after-attachment.txt"}]}],
    "befores": [{"attachments": [{"source": "y-before-attachment.txt"}],
                 "steps": [{"attachments": [{"source": "x-nested-attachment.txt"}]}]}]
  })"));
  LogCapture log(logger::TraceLevel);
  auto map = ParentsFirstRule()->Apply(container);
  EXPECT_THAT(log.AddedSources(), ElementsAre("y-before-attachment.txt", "x-nested-attachment.txt",
                                              "z-after-attachment.txt"));
  EXPECT_EQ(ListedPaths(*map, kParentsFirstRule).size(), 3u);
}

// A record that is refused lists nothing at all, even when its attachments were readable: the
// first two cases have a sound attachment list next to a bad "start" or "uuid". The rule still
// returns its list, only empty. The text "null" does decode, but has no attachments to offer.
TEST(ParentsFirstRule, UndecodableRecordsAndOtherKindsListNothing) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* content;
  };
  const Case undecodable[] = {
      {"start-result.json", R"({"start":"soon","attachments":[{"source":"a-attachment.txt"}]})"},
      {"uuid-result.json", R"({"uuid":"","attachments":[{"source":"a-attachment.txt"}]})"},
      {"half-result.json", R"({"attachments":[{"source":"a-attachment.txt"})"},
      {"null-result.json", "null"},
      {"bad-container.json", R"({"befores":[{"attachments":[{"source":5}]}]})"},
  };
  LogCapture log(logger::TraceLevel);
  for (const auto& c : undecodable) {
    auto map = ParentsFirstRule()->Apply(EntryFor(dir.Write(c.name, c.content)));
    EXPECT_TRUE(ListedPaths(*map, kParentsFirstRule).empty()) << c.name;
  }
  // A half-written record is an ordinary event for this rule, so it must not show up as an error,
  // in contrast to the skip rule, which does log one.
  EXPECT_THAT(log.Text(), ::testing::Not(HasSubstr("[ERROR]")));

  // The content is a valid result, so only the file name can make the rule decline it.
  auto other = EntryFor(dir.Write("notes.txt", kPassedResult));
  EXPECT_FALSE(ParentsFirstRule()->Applicable(other));
  EXPECT_TRUE(ParentsFirstRule()->Apply(other)->GetList().empty());  // not even an empty list
}

// Duplicates are recognised by the resolved path. The plain name, the "./" form and the repeat
// inside a step all lead to the same file, so three sources give one entry.
TEST(ParentsFirstRule, DuplicateSourcesKeepOneRecord) {
  TempDir dir;
  auto result =
      EntryFor(dir.Write("d-result.json", R"({"attachments":[{"source":"same-attachment.txt"},
      {"source":"./same-attachment.txt"}],"steps":[{"attachments":[{"source":"same-attachment.txt"}]}]})"));
  auto map = ParentsFirstRule()->Apply(result);
  EXPECT_THAT(ListedPaths(*map, kParentsFirstRule),
              ElementsAre(dir.path() + "/same-attachment.txt"));
}

// Applicable has to read and decode the file, since the answer depends on the status inside it.
// The comparison is exact, so "Passed" does not count, and neither does a missing status.
TEST(SkipAttachmentsForPassedTests, OnlyExactlyPassedResultsApply) {
  TempDir dir;
  auto rule = SkipAttachmentsForPassedTests();
  EXPECT_EQ(rule->Name(), kSkipPassedAttachmentsRule);
  EXPECT_EQ(rule->Type(), RuleType::Skip);

  const std::pair<const char*, bool> statuses[] = {
      {R"({"status":"passed"})", true},
      {R"({"status":"Passed"})", false},
      {R"({"status":"failed"})", false},
      {R"({})", false},
      {"null", false},
  };
  // The counter gives each content a file of its own, so no case overwrites an earlier one.
  int n = 0;
  for (const auto& [content, want] : statuses) {
    auto entry = EntryFor(dir.Write("r" + std::to_string(n++) + "-result.json", content));
    EXPECT_EQ(rule->Applicable(entry), want) << content;
  }
  // A passed container is not a result.
  EXPECT_FALSE(rule->Applicable(EntryFor(dir.Write("p-container.json", R"({"status":"passed"})"))));

  // The status here is "passed", yet the bad "start" makes the decoding fail. The rule then does
  // not apply, so the attachments are not skipped on the word of a damaged record, and the failure
  // is logged as an error.
  LogCapture log(logger::ErrorLevel);
  EXPECT_FALSE(rule->Applicable(
      EntryFor(dir.Write("broken-result.json", R"({"status":"passed","start":"x"})"))));
  EXPECT_THAT(log.Text(), HasSubstr("[ERROR] "));
}

TEST(SkipAttachmentsForPassedTests, ListedAttachmentsAreSkippedByRule) {
  TempDir dir;
  auto result = EntryFor(dir.Write("a-result.json", kPassedResult));
  auto rule = SkipAttachmentsForPassedTests();
  ASSERT_TRUE(rule->Applicable(result));
  auto skips = std::make_shared<RuleMap>();
  // The pointer returned by Apply lives until the end of this statement, long enough for its map
  // to be merged.
  skips->MergeRules(*rule->Apply(result));

  for (const char* name : {"own1-attachment.txt", "own2-attachment.png", "step-attachment.html",
                           "substep-attachment.json"}) {
    auto hit = skips->InList(dir.path() + "/" + name);
    ASSERT_TRUE(hit.has_value()) << name;
    EXPECT_EQ(hit->Parent, result);
    EXPECT_EQ(hit->Err.Text(), "skipped: skipped by rule: skip attachments for passed tests");
    EXPECT_FALSE(hit->Err.SkipDir);
  }
  // Only the attachments are listed; the result that refers to them is not.
  EXPECT_FALSE(skips->InList(dir.path() + "/a-result.json").has_value());
}

TEST(RuleMap, MergeKeepsTheFirstParentAndAddsNewLists) {
  // The same outcome whether the other map is copied or taken over.
  for (const bool take_over : {false, true}) {
    SCOPED_TRACE(take_over ? "taken over" : "copied");
    // Both ways go through one helper so that every check below runs for each: std::move selects
    // taking over, the plain call selects copying.
    auto merge = [&](RuleMap& into, RuleMap& from) {
      if (take_over) {
        into.MergeRules(std::move(from));
      } else {
        into.MergeRules(from);
      }
    };
    TempDir dir;
    auto first = EntryFor(
        dir.Write("first-result.json", R"({"attachments":[{"source":"shared-attachment.txt"}]})"));
    auto second = EntryFor(
        dir.Write("second-result.json", R"({"attachments":[{"source":"shared-attachment.txt"},
        {"source":"own-attachment.txt"}]})"));
    auto delays = std::make_shared<RuleMap>();
    merge(*delays, *ParentsFirstRule()->Apply(first));
    merge(*delays, *ParentsFirstRule()->Apply(second));
    // Taking over is the delicate case here: a map moved into itself must not end up emptied.
    merge(*delays, *delays);  // merging into itself changes nothing

    // Both results list the shared file, but the first was merged first and stays its parent. The
    // second merge contributes only the file that was not there yet.
    EXPECT_EQ(delays->InList(dir.path() + "/shared-attachment.txt")->Parent, first);
    EXPECT_EQ(delays->InList(dir.path() + "/own-attachment.txt")->Parent, second);

    // A rule name not seen before gets a list of its own. The map then has two lists, and the
    // first still holds its two paths, the shared and the own attachment.
    merge(*delays, *NewRuleMap("other rule", {{dir.path() + "/x-attachment.txt", second}}));
    auto list = delays->GetList();
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list.at(std::string(kParentsFirstRule)).size(), 2u);
    // Reason is the bare text; the leading "skipped: " is added only by Text.
    EXPECT_EQ(delays->InList(dir.path() + "/x-attachment.txt")->Err.Reason,
              "skipped by rule: other rule");
    EXPECT_FALSE(delays->InList(dir.path() + "/absent-attachment.txt").has_value());
  }
}

// Only the last part of the path counts, so a file inside a directory named "x-result.json" is
// neither a result nor a container.
TEST(Applicables, ResultsAndContainersByBaseName) {
  const std::tuple<const char*, bool, bool> cases[] = {
      {"/r/a-result.json", true, true},
      {"/r/a-container.json", false, true},
      {"/r/a-attachment.txt", false, false},
      {"/r/x-result.json/readme.txt", false, false},
  };
  for (const auto& [path, result, either] : cases) {
    auto entry = EntryFor(path);
    // ResultsOnly returns a predicate that is then called, whereas ResultsAndContainers takes the
    // entry itself.
    EXPECT_EQ(ResultsOnly()(entry), result) << path;
    EXPECT_EQ(ResultsAndContainers(entry), either) << path;
  }
}

}  // namespace
}  // namespace vantle::watcher
