/*
 * Tests the path from JUnit XML to a folder of JSON records: parsing text or files, writing
 * results, containers and attachments, and converting whole lists of paths. Parser tests look at
 * the returned report or its error message, while writer tests pass a parsed report to
 * WriteRecords and then read the folder back. What these writes leave behind goes under a
 * temporary folder owned by the fixture. Expected times are epoch milliseconds, so the zone is set
 * to UTC before the tests run. Since record UUIDs are normally random, folders are compared
 * through links, names or a text with the UUIDs replaced.
 */
#include "junit/junit.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "concurrency/task_pool.hpp"
#include "junit/timestamp.hpp"
#include "support/temp_dir.hpp"

namespace vantle::junit {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Fixed at compile time by a macro. The tests name the sample files below it literally, so
// renaming a sample means changing the tests that read it.
const fs::path kSamples = fs::path(VANTLE_JUNIT_SAMPLES);

// Timestamps without a zone depend on the local zone: every test runs in UTC unless it sets a zone
// of its own (with ZoneForTest).
const bool kInUtc = [] {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The value carries nothing: initializing the constant is what runs the two calls above, before
  // the tests start. tzset makes the C library take up the new TZ value.
  return true;
}();

// GoogleTest builds a new fixture object for each TEST_F, so dir_ is constructed and destroyed
// once per test and the helpers see only what that test wrote.
class TempFolder : public ::testing::Test {
 protected:
  // Parent folders come first because ofstream does not create them. The stream is a temporary
  // that closes at the end of its statement, so the text is on disk when the call returns; an
  // existing file is replaced.
  static void Write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  // Every JSON file of the folder whose name ends with `suffix`, decoded.
  std::vector<Json> Records(std::string_view suffix) const {
    std::vector<Json> records;
    // Looks at the folder itself and not below it, in an unspecified order, so callers that need a
    // certain record find it by name or uuid rather than by position.
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.size() >= suffix.size() && name.ends_with(suffix)) {
        // Json::parse throws on malformed text, so a record cut short ends the test with an
        // exception instead of being skipped.
        records.push_back(Json::parse(std::ifstream(entry.path())));
      }
    }
    return records;
  }

  // Records that share a name collapse into one entry, the last one read. Use it only for reports
  // whose case names differ; the size check in the caller then also counts the files.
  std::map<std::string, Json> ResultsByName() const {
    std::map<std::string, Json> results;
    for (Json& record : Records("-result.json")) results[record["name"]] = record;
    return results;
  }

  vantle::testing::TempDir dir_{"junit-test-"};
};

// Each framework's shape converts with the outcomes it reports.
TEST(ParseReportFile, EveryFrameworkSampleConverts) {
  struct Case {
    const char* file;
    std::size_t suites;
    // Order is passed, failed, broken, skipped: {1, 1, 0, 1} means one passed, one failed, none
    // broken and one skipped.
    Counts expected;
  };
  const Case cases[] = {
      {"gradle.xml", 1, {1, 1, 0, 1}}, {"surefire.xml", 1, {2, 0, 1, 0}},
      {"pytest.xml", 1, {1, 1, 0, 1}}, {"jest.xml", 2, {1, 1, 0, 1}},
      {"ctest.xml", 1, {1, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto report = ParseReportFile(kSamples / c.file);
    // Leaves the whole test, not just this round, because the report is dereferenced below;
    // samples after a failing one are not tried.
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->suites.size(), c.suites);
    Counts counts;
    for (const TestSuite& suite : report->suites) {
      for (const TestCase& test : suite.cases) {
        // Each comparison converts to 0 or 1, so a skipped case adds {0, 0, 0, 1} and the sum over
        // all suites gives the four totals.
        counts += Counts{test.outcome == Outcome::Passed, test.outcome == Outcome::Failed,
                         test.outcome == Outcome::Broken, test.outcome == Outcome::Skipped};
      }
    }
    EXPECT_EQ(counts.passed, c.expected.passed);
    EXPECT_EQ(counts.failed, c.expected.failed);
    EXPECT_EQ(counts.broken, c.expected.broken);
    EXPECT_EQ(counts.skipped, c.expected.skipped);
  }
}

TEST(ParseReport, ReadsDetailsOfCasesAndSuites) {
  auto report = ParseReportFile(kSamples / "pytest.xml");
  ASSERT_TRUE(report) << report.error().message;
  // at() throws when the sample has fewer suites or cases than expected, where a plain subscript
  // would read past the end.
  const TestSuite& suite = report->suites.at(0);
  EXPECT_EQ(suite.hostname, "ci-runner");
  // 12:30:00.123 at +02:00 is 10:30:00.123 UTC.
  EXPECT_EQ(suite.timestamp_ms, std::optional<std::int64_t>(1714559400123));
  EXPECT_TRUE(suite.timestamp_zoned);
  const TestCase& failed = suite.cases.at(1);
  EXPECT_EQ(failed.classname, "tests.test_math");
  EXPECT_EQ(failed.message, "ZeroDivisionError: division by zero");
  // The run of spaces after the marker is part of the search, so the trace must keep the
  // whitespace of the XML text. The tab looked for in the surefire trace below checks the same.
  EXPECT_NE(failed.trace.find(">       1 / 0"), std::string::npos) << failed.trace;
  const TestCase& skipped = suite.cases.at(2);
  EXPECT_EQ(skipped.message, "not ready");
  EXPECT_EQ(skipped.properties, (Properties{{"owner", "math-team"}}));

  auto surefire = ParseReportFile(kSamples / "surefire.xml");
  ASSERT_TRUE(surefire);
  EXPECT_EQ(surefire->suites[0].properties.size(), 2u);
  EXPECT_DOUBLE_EQ(surefire->suites[0].cases[0].seconds, 1200.25);
  EXPECT_EQ(surefire->suites[0].cases[1].system_out, "computing rounding");
  EXPECT_NE(surefire->suites[0].cases[1].trace.find("\tat com.acme"), std::string::npos);
}

TEST(ParseReport, NestedSuitesInheritTheTimestampButKeepTheirOwnProperties) {
  // The property holds its value as element text instead of a value attribute, and the case `top`
  // follows the nested suites although it belongs to the outer one.
  auto report = ParseReport(R"(<testsuites>
      <testsuite name="all" timestamp="2024-05-01T10:00:00Z">
        <properties><property name="env">staging</property></properties>
        <testsuite name="inner"><testcase name="a"/></testsuite>
        <testsuite name="second"><testcase name="b"/></testsuite>
        <testcase name="top"/>
      </testsuite></testsuites>)");
  ASSERT_TRUE(report) << report.error().message;
  ASSERT_EQ(report->suites.size(), 3u);
  EXPECT_EQ(report->suites[0].name, "all");
  // Positions in report->suites, not copies: nested suites lie in the same flat list as their
  // parent, which comes first, so 1 and 2 stand for `inner` and `second`.
  EXPECT_EQ(report->suites[0].nested, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(report->suites[1].name, "inner");
  EXPECT_EQ(report->suites[2].name, "second");
  EXPECT_EQ(report->suites[0].properties, (Properties{{"env", "staging"}}));
  EXPECT_TRUE(report->suites[1].properties.empty());
  EXPECT_EQ(report->suites[2].timestamp_ms, report->suites[0].timestamp_ms);
  // One case in each suite: `a`, `b` and `top`. Nested cases count once, under their own suite and
  // not again under the parent.
  EXPECT_EQ(report->CaseCount(), 3u);
}

TEST(ParseReport, RefusesWhatIsNotAJUnitReport) {
  struct Case {
    const char* xml;
    // Only a fragment, searched with find, because a message may go on with details such as the
    // byte position.
    const char* reason;
  };
  // Input that merely stops early and input that contradicts itself get different reasons: an open
  // <testcase> at the end of the text is incomplete, but a </testsuite> that arrives while
  // <testcase> is open is malformed.
  const Case cases[] = {
      {"", "the report is empty"},
      {" \n\t", "the report is empty"},
      {"<!-- nothing -->", "no root element"},
      {"<testsuite><testcase name='a'>", "the report ends before it is complete"},
      {"<testsuites><testsuite name='s'><testcase name='a'/></test",
       "the report ends before it is complete"},
      {"<testsuite><testcase name='a'></testsuite>", "malformed XML at byte"},
      {"<html><body/></html>", "the root element is <html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    auto report = ParseReport(c.xml);
    ASSERT_FALSE(report);
    EXPECT_NE(report.error().message.find(c.reason), std::string::npos) << report.error().message;
  }
  EXPECT_EQ(ParseReportFile("/no/such/report.xml").error().message, "cannot open the file");
  // /dev/null opens but gives no bytes, so it gets past the open check that stops the path above
  // and reaches the check for an empty file.
  EXPECT_EQ(ParseReportFile("/dev/null").error().message, "the file is empty");
}

TEST(ParseReport, DeepNestingDoesNotExhaustTheStack) {
  std::string xml;
  // Code that used a stack frame per level would need 100000 of them, both while parsing and while
  // freeing the result. The only case sits in the innermost suite, so a count of 1 shows that the
  // whole depth was walked.
  constexpr int kDepth = 100000;
  for (int i = 0; i < kDepth; ++i) xml += "<testsuite>";
  xml += "<testcase name='deep'/>";
  for (int i = 0; i < kDepth; ++i) xml += "</testsuite>";
  auto report = ParseReport(xml);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->CaseCount(), 1u);
}

TEST(ParseSeconds, AcceptsTheWritersForms) {
  // A comma is a decimal sign when it stands alone, as in "0,25", and a thousands separator when a
  // point follows, as in "1,234.5". Empty, unreadable, negative and NaN values become 0 rather
  // than an error.
  const std::pair<const char*, double> cases[] = {
      {"1.5", 1.5}, {"0,25", 0.25}, {"1,234.5", 1234.5}, {"2s", 2.0}, {"", 0.0},
      {"abc", 0.0}, {"-3", 0.0},    {"nan", 0.0},        {"7", 7.0},  {"1e3", 1000.0},
  };
  for (const auto& [text, seconds] : cases) {
    EXPECT_DOUBLE_EQ(ParseSeconds(text), seconds) << text;
  }
}

TEST(ParseTimestamp, ReadsIsoFormsAndRefusesOthers) {
  // The flag tells whether the text named a zone, by Z or by an offset. An offset is subtracted to
  // reach UTC: 12:00 at +02:00 and 05:00 at -0500 are both 10:00 UTC. 30 February is refused, not
  // rolled over into March.
  const std::pair<const char*, std::optional<Timestamp>> cases[] = {
      {"2024-05-01T10:00:00", Timestamp{1714557600000, false}},
      {"2024-05-01 10:00:00", Timestamp{1714557600000, false}},
      {"2024-05-01T10:00:00Z", Timestamp{1714557600000, true}},
      {"2024-05-01T10:00:00.5", Timestamp{1714557600500, false}},
      {"2024-05-01T12:00:00+02:00", Timestamp{1714557600000, true}},
      {"2024-05-01T05:00:00-0500", Timestamp{1714557600000, true}},
      {"2024-02-30T10:00:00", std::nullopt},
      {"yesterday", std::nullopt},
      {"2024-05-01T10:00", std::nullopt},
      {"2024-05-01T10:00:00+2", std::nullopt},
  };
  for (const auto& [text, millis] : cases) EXPECT_EQ(ParseTimestamp(text), millis) << text;
}

TEST_F(TempFolder, WritesOneResultPerCaseAndAContainerPerSuite) {
  auto report = ParseReportFile(kSamples / "gradle.xml");
  ASSERT_TRUE(report);
  auto written = WriteRecords(*report, dir_, {0, "fallback-host"});
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(written->tests.Total(), 3);

  auto results = ResultsByName();
  ASSERT_EQ(results.size(), 3u);
  const Json& failed = results.at("removesItem()");
  // The full name joins class name and case name with a dot. The package label checked below is
  // the class name without its last part.
  EXPECT_EQ(failed["fullName"], "com.acme.cart.CartTest.removesItem()");
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(failed["statusDetails"]["message"],
            "org.opentest4j.AssertionFailedError: expected: <1> but was: <2>");
  EXPECT_NE(failed["statusDetails"]["trace"].get<std::string>().find("CartTest.java:42"),
            std::string::npos);
  EXPECT_EQ(results.at("emptiesCart()")["status"], "skipped");
  // Cases follow each other from the suite's timestamp.
  const Json& first = results.at("addsItem()");
  // The suite starts at 10:00:00 UTC. addsItem() takes 12 ms, removesItem() begins at that stop
  // and takes 31 ms: 600012 + 31 = 600043 in the last six digits.
  EXPECT_EQ(first["start"], 1714557600000);
  EXPECT_EQ(first["stop"], 1714557600012);
  EXPECT_EQ(failed["start"], 1714557600012);
  EXPECT_EQ(failed["stop"], 1714557600043);
  std::map<std::string, std::string> labels;
  for (const Json& label : first["labels"]) labels[label["name"]] = label["value"];
  // Compares the whole map, so an unexpected label fails as surely as a missing one. The host must
  // be builder-7 and not the fallback passed to WriteRecords.
  EXPECT_EQ(labels, (std::map<std::string, std::string>{{"suite", "com.acme.cart.CartTest"},
                                                        {"package", "com.acme.cart"},
                                                        {"host", "builder-7"},
                                                        {"framework", "junit"}}));

  const auto containers = Records("-container.json");
  ASSERT_EQ(containers.size(), 1u);
  std::set<std::string> children(containers[0]["children"].begin(),
                                 containers[0]["children"].end());
  std::set<std::string> uuids;
  for (const auto& [name, record] : results) uuids.insert(record["uuid"].get<std::string>());
  // A container points to its results by uuid. Comparing sets leaves the order of the children
  // open but fails on a child without a record or a record that is not listed.
  EXPECT_EQ(children, uuids);
  // The suite's output hangs from an "after" step; the blank system-err writes nothing.
  const Json& afters = containers[0]["afters"];
  ASSERT_EQ(afters.size(), 1u);
  ASSERT_EQ(afters[0]["attachments"].size(), 1u);
  // The source is a file name relative to the folder that holds the records, which is why dir_ is
  // put in front to open it.
  const std::string source = afters[0]["attachments"][0]["source"];
  std::ifstream out(dir_ / source);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(out), {}), "cart service ready\n");
}

TEST_F(TempFolder, RecordsListTheirOutputAndKeepTheHistoryIdAcrossRuns) {
  auto report = ParseReportFile(kSamples / "ctest.xml");
  ASSERT_TRUE(report);
  fs::create_directories(dir_ / "one");
  ASSERT_TRUE(WriteRecords(*report, dir_ / "one", {0, "h"}));
  // Has to run before the next line creates "two": WriteRecords does not make its own folder,
  // unlike ConvertAll.
  EXPECT_FALSE(WriteRecords(*report, dir_ / "two", {0, "h"})) << "the folder must exist";
  fs::create_directories(dir_ / "two");
  ASSERT_TRUE(WriteRecords(*report, dir_ / "two", {0, "h"}));

  // Gathers the history ids of both runs under each test name. A set that ends with one id means
  // both runs gave the same one, while the uuids go into a single set to show that none repeats.
  std::map<std::string, std::set<std::string>> history_by_name;
  std::set<std::string> uuids;
  for (const char* run : {"one", "two"}) {
    for (const auto& entry : fs::directory_iterator(dir_ / run)) {
      const std::string name = entry.path().filename().string();
      if (!name.ends_with("-result.json")) continue;
      const Json record = Json::parse(std::ifstream(entry.path()));
      history_by_name[record["name"]].insert(record["historyId"]);
      uuids.insert(record["uuid"]);
      // The record is const, and nlohmann's const subscript requires the key to exist, so each
      // result must carry "attachments" even when it has none.
      for (const Json& attachment : record["attachments"]) {
        const std::string source = attachment["source"];
        EXPECT_TRUE(std::regex_search(source, std::regex("-attachment\\.[\\w+]")));
        EXPECT_TRUE(fs::exists(dir_ / run / source)) << source;
      }
    }
  }
  ASSERT_EQ(history_by_name.size(), 3u);
  for (const auto& [name, ids] : history_by_name) EXPECT_EQ(ids.size(), 1u) << name;
  // Different tests need different history ids, or their histories would merge. Both names must be
  // cases of the sample, since begin() is dereferenced.
  EXPECT_NE(*history_by_name["unit.parser"].begin(), *history_by_name["e2e.upload"].begin());
  // Three cases in two runs make six results.
  EXPECT_EQ(uuids.size(), 6u) << "every conversion draws fresh UUIDs";
}

TEST_F(TempFolder, NestedContainersAreWrittenBeforeTheContainerThatListsThem) {
  auto report = ParseReport(R"(<testsuite name="outer" timestamp="2024-05-01T10:00:00">
      <testsuite name="inner"><testcase name="a" time="1"/></testsuite></testsuite>)");
  ASSERT_TRUE(report) << report.error().message;
  ASSERT_TRUE(WriteRecords(*report, dir_, {5, "h"}));
  std::map<std::string, Json> containers;
  for (Json& record : Records("-container.json")) containers[record["name"]] = record;
  ASSERT_EQ(containers.size(), 2u);
  // The outer suite has no case of its own, so its only child is the uuid of the inner container;
  // the case `a` is reached through that container and not listed here.
  EXPECT_EQ(containers["outer"]["children"], Json::array({containers["inner"]["uuid"]}));
  // The inner suite has no timestamp and takes the outer one, 10:00:00, to which its case adds 1
  // second. The timestamp names no zone, so the number relies on the tests running in UTC.
  EXPECT_EQ(containers["inner"]["stop"], 1714557601000);
}

TEST_F(TempFolder, ConvertAllGoesOnPastBadReportsAndExpandsFoldersAndPatterns) {
  Write(dir_ / "in" / "a" / "good.xml", "<testsuite name='s'><testcase name='x'/></testsuite>");
  // The upper-case extension must still be taken for XML when the folder is expanded, and both
  // subfolders of `in` have to be searched.
  Write(dir_ / "in" / "b" / "TEST-more.XML",
        "<testsuite name='t'><testcase name='y'><error/></testcase></testsuite>");
  Write(dir_ / "in" / "b" / "broken.xml", "<testsuite");
  // Found during expansion but left out by its extension, so it counts neither as a report nor as
  // a failed one.
  Write(dir_ / "in" / "b" / "notes.txt", "not a report, not an xml file");
  Write(dir_ / "loose.xml",
        "<testsuite name='u'><testcase name='z'><skipped/></testcase></testsuite>");

  const fs::path out = dir_ / "out" / "deeper";
  // Neither level of `out` exists yet, so ConvertAll has to create both. The inputs cover a
  // folder, a pattern with one match, a pattern with none and a plain path that does not exist.
  auto summary = ConvertAll({(dir_ / "in").string(), (dir_ / "loo*.xml").string(),
                             (dir_ / "none*.xml").string(), (dir_ / "missing.xml").string()},
                            out);
  // Bad inputs are counted in the summary and do not turn the call into an error, so a value is
  // expected here despite three failures.
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->reports, 3);
  EXPECT_EQ(summary->failed_reports, 3);  // broken.xml, the empty pattern, the missing file
  EXPECT_EQ(summary->tests.passed, 1);
  EXPECT_EQ(summary->tests.broken, 1);
  EXPECT_EQ(summary->tests.skipped, 1);
  EXPECT_EQ(SummaryLine(*summary),
            "Converted 3 tests (1 passed, 0 failed, 1 broken, 1 skipped) from 3 reports");
  // One result and one container for each of the three good reports; no case has output, so there
  // are no attachment files.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 6);
}

// A report of a few hundred cases in three suites (one nested), with every kind of outcome, case
// and suite output, properties and a host on one suite only: enough cases that each suite is
// split between several writer tasks.
std::string ManyCasesReport() {
  // The text depends only on the loop counters below. Any change to it changes the folder it
  // converts to, and samples/many_cases.folder must then be made anew.
  std::ostringstream xml;
  auto cases = [&xml](std::string_view classname, int count) {
    for (int i = 0; i < count; ++i) {
      // The digits are appended to "0." without padding, so case 1 takes 0.37 s and case 3 takes
      // 0.111 s.
      xml << "<testcase name=\"case" << i << "\" classname=\"" << classname << "\" time=\"0."
          << (i * 37) % 1000 << "\">";
      // The order of the branches settles overlaps: case 77 is divisible by 7 and 11 and is a
      // failure, not an error. Output and properties are decided separately, so they occur with
      // any outcome.
      if (i % 7 == 0) {
        xml << "<failure message=\"expected " << i << "\">at " << classname << ":" << i
            << "\n  at Runner.run</failure>";
      } else if (i % 11 == 0) {
        xml << "<error type=\"IOError\">disk gone</error>";
      } else if (i % 13 == 0) {
        xml << "<skipped/>";
      }
      if (i % 3 == 0) xml << "<system-out>out " << i << "</system-out>";
      if (i % 5 == 0) xml << "<system-err>err " << i << "</system-err>";
      if (i % 17 == 0) {
        xml << "<properties><property name=\"seed\" value=\"" << i << "\"/></properties>";
      }
      xml << "</testcase>\n";
    }
  };
  xml << "<testsuites>\n<testsuite name=\"alpha\" timestamp=\"2024-05-01T10:00:00Z\" "
         "hostname=\"runner-1\"><properties><property name=\"env\" value=\"ci\"/></properties>\n";
  cases("com.acme.Alpha", 100);
  // Nested in alpha and without a timestamp or host of its own, unlike alpha, so the conversion
  // also has to settle these for an inner suite.
  xml << "<testsuite name=\"alpha.inner\">\n";
  cases("com.acme.AlphaInner", 70);
  xml << "</testsuite></testsuite>\n<testsuite name=\"beta\" timestamp=\"2024-05-02T08:30:00\">"
         "<system-out>beta ready</system-out>\n";
  cases("Beta", 70);
  xml << "</testsuite></testsuites>\n";
  return xml.str();
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty text and no
// error, so a caller that needs the file must check for that.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The folder as one text: every file's name and bytes, with each random UUID replaced by what it
// stands for ("result <full name>", "container <suite>", "output <owner> <stream>"), so two
// conversions of one report compare equal exactly when they wrote the same files.
std::string CanonicalFolder(const fs::path& dir) {
  std::map<std::string, std::string> names;  // UUID -> what it stands for
  auto name = [&names](std::string_view uuid, std::string meaning) {
    // emplace leaves an existing key alone and reports false, so a repeated UUID fails the test
    // and keeps its first meaning.
    const bool fresh = names.emplace(std::string(uuid), meaning).second;
    EXPECT_TRUE(fresh) << "UUID drawn twice: " << uuid;
  };
  auto outputs = [&name](const Json& attachments, const std::string& owner) {
    for (const Json& attachment : attachments) {
      const std::string source = attachment["source"];
      // A UUID is 36 characters long, 32 hex digits and 4 hyphens, and the attachment's file name
      // begins with it.
      name(source.substr(0, 36), "output " + owner + " " + attachment["name"].get<std::string>());
    }
  };
  std::map<std::string, std::string> files;  // file name -> content
  // Reads every file and collects the meaning of each UUID before anything is replaced, because a
  // container may turn up before the results whose uuids it lists.
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string file = entry.path().filename().string();
    files[file] = ReadText(entry.path());
    if (file.ends_with("-result.json")) {
      const Json record = Json::parse(files[file]);
      name(record["uuid"].get<std::string>(), "result " + record["fullName"].get<std::string>());
      outputs(record["attachments"], record["fullName"]);
    } else if (file.ends_with("-container.json")) {
      const Json container = Json::parse(files[file]);
      name(container["uuid"].get<std::string>(),
           "container " + container["name"].get<std::string>());
      for (const Json& after : container["afters"])
        outputs(after["attachments"], container["name"]);
    }
  }
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  auto replaced = [&](const std::string& text) {
    std::string out;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), uuid), end; it != end; ++it) {
      out.append(last, (*it)[0].first);
      const auto found = names.find(it->str());
      // An id that no record introduced becomes a fixed text, so a dangling link shows up in the
      // comparison without bringing a random value into it.
      out.append("<").append(found == names.end() ? "unknown UUID" : found->second).append(">");
      last = (*it)[0].second;
    }
    return out.append(last, text.cend());
  };
  std::map<std::string, std::string> canonical;
  // The map sorts by the replaced name, which removes the effect of random file names and
  // directory order. Files with the same replaced name would overwrite each other, so full names
  // and suite names must be unique in the report, as they are in ManyCasesReport.
  for (const auto& [file, content] : files) canonical[replaced(file)] = replaced(content);
  std::string text;
  for (const auto& [file, content] : canonical) text += "== " + file + "\n" + content + "\n";
  return text;
}

// Spreading the writing over more workers changes nothing in the folder: the same files with the
// same bytes as the one-at-a-time conversion wrote (kept in samples/many_cases.folder).
TEST_F(TempFolder, EveryPoolSizeWritesTheSameFolder) {
  auto report = ParseReport(ManyCasesReport());
  ASSERT_TRUE(report) << report.error().message;
  const std::string expected = ReadText(kSamples / "many_cases.folder");
  // A missing sample reads as empty text, so this tells a lost file from a folder that differs.
  ASSERT_FALSE(expected.empty());
  for (const std::size_t workers : {1, 2, 5}) {
    SCOPED_TRACE(workers);
    // Each size gets its own folder; with fresh UUIDs, a second write into the same one would add
    // files instead of replacing them.
    const fs::path out = dir_ / std::to_string(workers);
    fs::create_directories(out);
    concurrency::TaskPool pool(workers);
    auto written = WriteRecords(*report, out, {0, "fallback-host"}, pool);
    ASSERT_TRUE(written) << written.error().message;
    // 100 cases in alpha, 70 in alpha.inner and 70 in beta.
    EXPECT_EQ(written->tests.Total(), 240);
    const std::string folder = CanonicalFolder(out);
    // EXPECT_EQ would print both folders in full on a mismatch; comparing inside EXPECT_TRUE
    // limits the output to the first 4000 characters.
    EXPECT_TRUE(folder == expected) << "the folder differs; as written:\n"
                                    << folder.substr(0, 4000);
  }
}

// A folder that takes no file fails the conversion with the first error alone, however many
// workers meet it, and the workers stop instead of trying every other file.
TEST(WriteRecords, AFolderThatTakesNoFileFailsWithOneError) {
  auto report = ParseReport(ManyCasesReport());
  ASSERT_TRUE(report) << report.error().message;
  for (const std::size_t workers : {1, 4}) {
    SCOPED_TRACE(workers);
    concurrency::TaskPool pool(workers);
    // On Linux this folder exists but no file can be created in it, so the failure comes from
    // writing a record and not from a missing folder.
    auto counts = WriteRecords(*report, "/proc/self/fdinfo", {0, "h"}, pool);
    ASSERT_FALSE(counts);
    // Only the start is compared, because the rest of the path depends on which file was tried
    // first and on its random name.
    EXPECT_TRUE(counts.error().message.starts_with("cannot write /proc/self/fdinfo/"))
        << counts.error().message;
  }
}

TEST(ConvertAll, FailsWhenTheOutputFolderCannotBeMade) {
  // With no inputs, creating the folder is the only step that can fail, and procfs does not allow
  // new folders.
  auto summary = ConvertAll({}, "/proc/self/no/such");
  ASSERT_FALSE(summary);
  EXPECT_NE(summary.error().message.find("cannot create the folder /proc/self/no/such"),
            std::string::npos);
}

// Names of the records a write gives, by the record's name and status.
std::map<std::string, std::string> ResultFiles(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string file = entry.path().filename().string();
    if (!file.ends_with("-result.json")) continue;
    const Json record = Json::parse(std::ifstream(entry.path()));
    // Name and status in one string, such as "steady failed", so a test can see both which case a
    // file holds and which write it came from.
    files[file] = record["name"].get<std::string>() + " " + record["status"].get<std::string>();
  }
  return files;
}

TEST_F(TempFolder, StableNamesKeepEachTestsFileAcrossRewritesOfItsReport) {
  // A rerun of `flaky`, and a case that the rewrite drops.
  constexpr std::string_view kFirst = R"(<testsuite name="S">
    <testcase classname="C" name="flaky"><failure message="boom"/></testcase>
    <testcase classname="C" name="flaky"/>
    <testcase classname="C" name="steady"><failure message="no"/></testcase>
    <testcase classname="C" name="dropped"/></testsuite>)";
  constexpr std::string_view kRewrite = R"(<testsuite name="S">
    <testcase classname="C" name="flaky"><failure message="boom"/></testcase>
    <testcase classname="C" name="flaky"/>
    <testcase classname="C" name="steady"/></testsuite>)";
  // Local to this test, where it hides the fixture's Write function.
  struct Write {
    std::string_view xml;
    std::string stable_names;
  };
  // Returns all results in the folder after the write, including those left by earlier writes to
  // the same folder.
  const auto write = [&](const Write& w, const fs::path& out) {
    fs::create_directories(out);
    auto report = ParseReport(w.xml);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a lambda that returns one.
    EXPECT_TRUE(report);
    WriteContext context{0, "h"};
    context.stable_names = w.stable_names;
    EXPECT_TRUE(WriteRecords(*report, out, context));
    return ResultFiles(out);
  };

  const auto first = write({kFirst, "seed-1 reports/a.xml"}, dir_ / "live");
  ASSERT_EQ(first.size(), 4u) << "each attempt is a file of its own";
  // The third group must start with 3 and the fourth with 8, 9, a or b: the form of a version 3
  // UUID, which is computed from a name and so comes out the same for the same input.
  const std::regex uuid_v3("[0-9a-f]{8}-[0-9a-f]{4}-3[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const auto& [file, test] : first) {
    EXPECT_TRUE(std::regex_match(file.substr(0, 36), uuid_v3)) << file;
  }
  const auto rewritten = write({kRewrite, "seed-1 reports/a.xml"}, dir_ / "live");
  // The rewrite replaces three files, and the one for `dropped` stays, since writing does not
  // delete old records.
  EXPECT_EQ(rewritten.size(), 4u) << "the rewrite adds no file";
  // Writing the rewrite to an empty folder gives the names of its three cases alone, without the
  // leftover file of `dropped`. Each must already be known from the first write, which also shows
  // that the names do not depend on the folder.
  for (const auto& [file, test] : write({kRewrite, "seed-1 reports/a.xml"}, dir_ / "again")) {
    ASSERT_TRUE(first.contains(file)) << test << ": a new name for a test of the report";
    EXPECT_EQ(rewritten.at(file), test) << "the rewrite replaced the file's content";
  }
  // Finds the file that held the failed `steady` in the first write and expects the passed one
  // under that same name.
  EXPECT_EQ(
      rewritten.at(std::find_if(first.begin(), first.end(),
                                [](const auto& entry) { return entry.second == "steady failed"; })
                       ->first),
      "steady passed");

  // Another run's seed, another report path, or no stable names: other names.
  for (const std::string other : {"seed-2 reports/a.xml", "seed-1 reports/b.xml", ""}) {
    // The hash turns a text with spaces and slashes into a single folder name, so each variant
    // writes to a folder of its own.
    const fs::path out = dir_ / ("other-" + std::to_string(std::hash<std::string>{}(other)));
    for (const auto& [file, test] : write({kFirst, other}, out)) {
      EXPECT_FALSE(first.contains(file)) << "'" << other << "' reused a name for " << test;
    }
  }
}

}  // namespace
}  // namespace vantle::junit
