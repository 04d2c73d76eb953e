/*
 * Decides what the records say from what a report says, using plain functions that keep no state
 * between calls. For a case's problems, ApplyProblems picks the deciding one and asks MessageOf
 * for its text, which falls back on the first telling line of the element. PlaceCases lays a
 * suite's cases on one timeline and links repeated cases as attempts. DropCasesSeenBefore compares
 * reports through DuplicateKey; the caller must pass the same `seen` set for each report of a run,
 * as that set is the only memory.
 */
#include "junit/mapping.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "common/secrets.hpp"
#include "junit/timestamp.hpp"

namespace vantle::junit {
namespace {

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// At most `limit` bytes of the text, never cutting a UTF-8 sequence in two.
std::string CutAt(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The byte at `end` is the first one dropped, so while it is a continuation byte the cut moves
  // back. With limit 200 and a three-byte character at bytes 198 to 200, `end` falls to 198 and
  // the whole character goes.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}

// Whether the text only names the type: the type itself, or a call of it as a macro
// (Catch2's `TEST_CASE( "adds" )` beside type="TEST_CASE").
bool OnlyNamesType(std::string_view text, std::string_view type) {
  // Every text starts with an empty type, so without this check a line such as "(none)" would
  // count as naming it.
  if (type.empty()) return false;
  if (text == type) return true;
  if (!text.starts_with(type)) return false;
  const std::string_view rest = Trimmed(text.substr(type.size()));
  return rest.starts_with("(");
}

// A bare heading such as Catch2's "FAILED:", which says nothing by itself.
bool IsBareHeading(std::string_view line) {
  // Expects a trimmed line. "FAILED:" is a heading, but "Expected equality:" holds a blank and
  // counts as a message.
  return line.size() > 1 && line.back() == ':' &&
         line.find_first_of(" \t") == std::string_view::npos;
}

// The first line of the text that says something.
std::string FirstLine(std::string_view text, std::string_view type) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = Trimmed(text.substr(0, end));
    if (!line.empty() && !IsBareHeading(line) && !OnlyNamesType(line, type)) {
      return CutAt(line, kMessageLimit);
    }
    // On the last line `end` is npos, and npos + 1 wraps to 0: without the break nothing would be
    // removed and the loop would not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

// Ranks outcomes for ApplyProblems; only the order of the numbers matters.
int Weight(Outcome outcome) {
  switch (outcome) {
    case Outcome::Failed:
      return 3;
    case Outcome::Broken:
      return 2;
    case Outcome::Skipped:
      return 1;
    case Outcome::Passed:
      break;
  }
  return 0;
}

// Bytes from 0x80 up belong to UTF-8 sequences, so names with non-ASCII letters pass. The cast
// matters where char is signed, as such bytes are negative there.
bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// The last part of a class name that names a source file instead of a class.
bool IsSourceFileExtension(std::string_view part) {
  static constexpr std::string_view kExtensions[] = {
      "js",  "mjs", "cjs",  "jsx", "ts", "mts", "cts", "tsx", "py", "rb",
      "php", "go",  "java", "kt",  "cs", "cpp", "cc",  "c",   "t",  "pl"};
  return std::find(std::begin(kExtensions), std::end(kExtensions), part) != std::end(kExtensions);
}

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // A sum can overflow only when both operands have the same sign, so the sign of `b` alone tells
  // which end to clamp to.
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

}  // namespace

std::string MessageOf(std::string_view message, std::string_view type, std::string_view text) {
  const std::string_view said = Trimmed(message);
  // The comparison uses trimmed text, but the attribute is returned as written. With type
  // "TEST_CASE", message "TEST_CASE( "adds" )" and text "FAILED:" followed by "REQUIRE( x == 2 )",
  // the message is passed over, the heading is skipped and the REQUIRE line is returned.
  if (!said.empty() && !OnlyNamesType(said, Trimmed(type))) return std::string(message);
  std::string line = FirstLine(text, Trimmed(type));
  if (!line.empty()) return line;
  return std::string(said.empty() ? type : message);
}

void ApplyProblems(const std::vector<Problem>& problems, TestCase& test) {
  const Problem* decisive = nullptr;
  for (const Problem& problem : problems) {
    // The strict comparison keeps the first of several problems with equal weight.
    if (decisive == nullptr || Weight(problem.outcome) > Weight(decisive->outcome)) {
      decisive = &problem;
    }
  }
  // Without problems the case keeps the outcome, message and trace it came with.
  if (decisive == nullptr) return;
  test.outcome = decisive->outcome;
  test.message = MessageOf(decisive->message, decisive->type, decisive->text);
  std::string trace;
  for (const Problem& problem : problems) {
    // A skip reason stays out of the trace of a failed or broken case, but forms the trace when
    // skips are all there is.
    if (problem.outcome == Outcome::Skipped && decisive->outcome != Outcome::Skipped) continue;
    if (problem.text.empty()) continue;
    if (!trace.empty()) trace += "\n\n";
    trace += problem.text;
  }
  test.trace = std::move(trace);
}

bool IsDisabled(std::string_view status, std::string_view result) {
  return status == "notrun" || status == "disabled" || result == "suppressed";
}

void ReadMarkers(std::string_view output, OutputMarkers& into) {
  static constexpr std::string_view kAttachment = "[[ATTACHMENT|";
  static constexpr std::string_view kProperty = "[[PROPERTY|";
  while (!output.empty()) {
    const auto end = output.find('\n');
    const std::string_view line = Trimmed(output.substr(0, end));
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    // Neither prefix contains "]", so a line with both prefix and "]]" is long enough for the
    // length subtractions below not to wrap.
    if (!line.ends_with("]]")) continue;
    if (line.starts_with(kAttachment)) {
      const std::string_view path =
          Trimmed(line.substr(kAttachment.size(), line.size() - kAttachment.size() - 2));
      if (!path.empty()) into.attachments.emplace_back(path);
    } else if (line.starts_with(kProperty)) {
      const std::string_view pair =
          line.substr(kProperty.size(), line.size() - kProperty.size() - 2);
      // Splits at the first "=", so "url=a=b" gives the name "url" and the value "a=b". A pair
      // without a name is ignored.
      const auto equals = pair.find('=');
      if (equals == std::string_view::npos || equals == 0) continue;
      into.properties.emplace_back(std::string(pair.substr(0, equals)),
                                   std::string(pair.substr(equals + 1)));
    }
  }
}

std::string SuiteName(std::string_view name, std::string_view package) {
  // The dot is part of the comparison, so package "com.acme" still goes in front of
  // "com.acmeshop.Cart".
  if (package.empty() || name.starts_with(fmt::format("{}.", package))) return std::string(name);
  return fmt::format("{}.{}", package, name);
}

std::string FullName(const TestCase& test) {
  if (test.classname.empty() || Trimmed(test.classname) == Trimmed(test.name)) return test.name;
  return test.classname + "." + test.name;
}

std::string PackageOf(std::string_view classname) {
  const auto dot = classname.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  if (IsSourceFileExtension(classname.substr(dot + 1))) return {};
  std::size_t part_start = 0;
  // Runs one step past the end so that the last part is checked like the others; "a." fails there
  // because its last part is empty.
  for (std::size_t i = 0; i <= classname.size(); ++i) {
    if (i == classname.size() || classname[i] == '.') {
      if (i == part_start) return {};  // an empty part: "a..b", "a."
      part_start = i + 1;
    } else if (!IsIdentifierChar(classname[i])) {
      return {};
    }
  }
  return std::string(classname.substr(0, dot));
}

std::int64_t Millis(double seconds) {
  // NaN and infinity must go first, and the cap below is applied while the value is still a
  // double, because casting one that does not fit an integer is undefined. Halves round up: 0.0126
  // s is 12.6 ms and gives 13.
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  const double millis = seconds * 1000.0 + 0.5;
  if (millis >= static_cast<double>(kMaxCaseMillis)) return kMaxCaseMillis;
  return static_cast<std::int64_t>(millis);
}

std::int64_t ZonelessStart(std::int64_t wall_ms, std::int64_t duration_ms,
                           std::int64_t modified_ms) {
  constexpr std::int64_t kAfterAllowed = 60 * 1000;
  constexpr std::int64_t kBeforeAllowed = 24 * 3600 * 1000;
  const std::int64_t local = LocalWallToUtc(wall_ms);
  std::optional<std::int64_t> best;
  std::int64_t best_gap = 0;
  // Local time is tried first and wins a tie. At UTC+2, a suite stamped 12:00 that ran 4 minutes,
  // in a file modified at 10:05 UTC, ends at 10:04 read as local time, a gap of one minute; read
  // as UTC it ends at 12:04, far past the minute allowed.
  for (const std::int64_t start : {local, wall_ms}) {
    const std::int64_t gap = modified_ms - SaturatingAdd(start, duration_ms);
    if (gap < -kAfterAllowed || gap > kBeforeAllowed) continue;
    if (!best || std::abs(gap) < best_gap) {
      best = start;
      best_gap = std::abs(gap);
    }
  }
  return best.value_or(local);
}

std::vector<Placement> PlaceCases(const std::vector<TestCase>& cases, std::int64_t start) {
  std::vector<Placement> placements(cases.size());
  // Maps class and name to the index of the latest attempt so far. The keys are views into
  // `cases`, which outlives the map.
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> last_attempt;
  std::int64_t clock = start;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const TestCase& test = cases[k];
    Placement& placement = placements[k];
    placement.test = k;
    placement.start = clock;
    const auto [found, first] = last_attempt.try_emplace({test.classname, test.name}, k);
    if (!first) {
      Placement& previous = placements[found->second];
      // Copying `test` from the previous attempt hands the first attempt's index down the whole
      // chain.
      placement.test = previous.test;
      // The extra millisecond matters for attempts of zero duration: two of them at 0 would share
      // a start, so the second begins at 1.
      placement.start = std::max({clock, previous.stop, SaturatingAdd(previous.start, 1)});
      previous.last = false;
      found->second = k;
    }
    placement.stop = SaturatingAdd(placement.start, Millis(test.seconds));
    clock = placement.stop;
  }
  // A test is flaky when its last attempt passed and an earlier one failed or broke.
  std::vector<bool> failed_before(cases.size(), false);
  // Needs a second pass, since `last` is settled only once all cases are placed. Earlier attempts
  // come first in the order, so their failures are noted before the last attempt is judged.
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Outcome outcome = cases[k].outcome;
    if (!placements[k].last) {
      if (outcome == Outcome::Failed || outcome == Outcome::Broken) {
        failed_before[placements[k].test] = true;
      }
      continue;
    }
    placements[k].flaky = outcome == Outcome::Passed && failed_before[placements[k].test];
  }
  return placements;
}

Properties Masked(Properties properties) {
  for (auto& [name, value] : properties) {
    if (IsSecretName(name)) value = std::string(kMaskedValue);
  }
  return properties;
}

std::string DuplicateKey(const TestSuite& suite, const TestCase& test) {
  // The separator keeps neighbouring fields from running together, and XML 1.0 does not allow that
  // character in text. Times are compared in whole milliseconds.
  const std::string timestamp =
      suite.timestamp_ms ? std::to_string(*suite.timestamp_ms) : std::string();
  return fmt::format("{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}", suite.name, test.classname, test.name,
                     timestamp, Millis(test.seconds), OutcomeText(test.outcome));
}

std::size_t DropCasesSeenBefore(Report& report, std::set<std::string>& seen) {
  // Keys are gathered apart from `seen` so that equal cases within one report, such as quick
  // reruns, are all kept.
  std::set<std::string> this_report;
  std::size_t dropped = 0;
  std::vector<bool> emptied(report.suites.size(), false);
  for (std::size_t i = 0; i < report.suites.size(); ++i) {
    TestSuite& suite = report.suites[i];
    std::vector<TestCase> kept;
    for (TestCase& test : suite.cases) {
      std::string key = DuplicateKey(suite, test);
      if (seen.count(key) > 0) {
        ++dropped;
        continue;
      }
      this_report.insert(std::move(key));
      kept.push_back(std::move(test));
    }
    // Must be read before `cases` is replaced: moving the elements out left the vector's size
    // unchanged, so this tells a suite that lost all its cases from one that never had any.
    emptied[i] = kept.empty() && !suite.cases.empty();
    suite.cases = std::move(kept);
  }
  seen.insert(this_report.begin(), this_report.end());
  if (dropped == 0) return 0;

  // Suites left without cases or nested suites go, enclosing ones too once they are empty; the
  // nested suites follow their parent, so one pass from the back settles each.
  std::vector<bool> gone(report.suites.size(), false);
  for (std::size_t i = report.suites.size(); i-- > 0;) {
    TestSuite& suite = report.suites[i];
    const bool lost_nested =
        std::erase_if(suite.nested, [&gone](std::size_t nested) { return gone[nested]; }) > 0;
    // A suite that was empty from the start stays; it goes only if it lost cases or nested suites
    // here.
    gone[i] = suite.cases.empty() && suite.nested.empty() && (emptied[i] || lost_nested);
  }
  std::vector<std::size_t> new_index(report.suites.size(), 0);
  std::vector<TestSuite> suites;
  for (std::size_t i = 0; i < report.suites.size(); ++i) {
    if (gone[i]) continue;
    new_index[i] = suites.size();
    suites.push_back(std::move(report.suites[i]));
  }
  for (TestSuite& suite : suites) {
    // Indexes shift when suites go: if suite 1 of 0 to 2 is removed, 2 becomes 1. Links to removed
    // suites were erased above, so each one left has a new index.
    for (std::size_t& nested : suite.nested) nested = new_index[nested];
  }
  report.suites = std::move(suites);
  return dropped;
}

}  // namespace vantle::junit
