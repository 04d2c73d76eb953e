// Reports that real runners wrote (tests/junit/data, one folder per runner) and Surefire's rerun
// elements, converted as a user would: what the records say about each case.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "junit/junit.hpp"
#include "support/temp_dir.hpp"

namespace vantle::junit {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// VANTLE_JUNIT_DATA is a macro the build must define as a path string. Wrapping it in a path lets
// the tests join report names with the / operator.
const fs::path kData = fs::path(VANTLE_JUNIT_DATA);

// The lambda runs while the program initialises its globals, so the zone is UTC before a test
// starts; tzset makes the C library take up the new TZ. A test that changes TZ must put UTC back
// for the tests after it in the same process.
const bool kInUtc = [] {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  return true;
}();

// Reads in binary so that comparisons see the exact bytes. A file that cannot be opened gives an
// empty string rather than an error.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Turns the list of name/value objects into a map; when a name occurs twice, the last value stays.
// The record must have "labels", since indexing a const Json does not create a missing key.
// Callers use count() to show that a label is absent.
std::map<std::string, std::string> LabelsOf(const Json& record) {
  std::map<std::string, std::string> labels;
  for (const Json& label : record["labels"]) labels[label["name"]] = label["value"];
  return labels;
}

// Takes the array itself, not the record around it, so that it serves both a result's parameters
// and those of a step in a container's "befores".
std::map<std::string, std::string> ParametersOf(const Json& parameters) {
  std::map<std::string, std::string> found;
  for (const Json& parameter : parameters) found[parameter["name"]] = parameter["value"];
  return found;
}

// GoogleTest builds a new fixture object for each test, so the folder, the run counter and the
// kept records are not shared between tests. Within one test they describe the latest Convert
// only.
class Converted : public ::testing::Test {
 protected:
  // Converts the inputs into a fresh folder and keeps the records.
  Summary Convert(const std::vector<std::string>& inputs) {
    // ConvertAll refuses a folder that already holds files unless told to append, so each call
    // gets its own: out1, then out2, and so on.
    out_ = dir_ / ("out" + std::to_string(++runs_));
    auto summary = ConvertAll(inputs, out_);
    // The message is evaluated only when the expectation fails, so error() is not read from a
    // successful conversion.
    EXPECT_TRUE(summary) << summary.error().message;
    // Drops the records of an earlier Convert in the same test; otherwise the counts and One would
    // mix two runs.
    results_.clear();
    containers_.clear();
    // The directory is listed in no fixed order, hence the sort by start below. Attachments lie in
    // the same folder and are skipped here, as only the two record suffixes are parsed.
    for (const auto& entry : fs::directory_iterator(out_)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with("-result.json")) results_.push_back(Json::parse(ReadText(entry.path())));
      if (name.ends_with("-container.json")) {
        containers_.push_back(Json::parse(ReadText(entry.path())));
      }
    }
    // In the order they ran.
    std::sort(results_.begin(), results_.end(),
              [](const Json& a, const Json& b) { return a["start"] < b["start"]; });
    // After a failed conversion the caller gets a default Summary instead of dereferencing an
    // error; the expectation above has already marked the test as failed.
    return summary ? *summary : Summary{};
  }

  // Keeps the order of results_, so several records of one name come out as attempts, earliest
  // start first.
  std::vector<Json> Named(std::string_view name) const {
    std::vector<Json> found;
    for (const Json& record : results_) {
      if (record["name"] == name) found.push_back(record);
    }
    return found;
  }

  // Expects exactly one record of that name. With several, the earliest is returned and the test
  // has already failed. The result is a copy, so it stays valid after another Convert replaces
  // results_.
  Json One(std::string_view name) const {
    const auto found = Named(name);
    EXPECT_EQ(found.size(), 1u) << name;
    return found.empty() ? Json::object() : found[0];
  }

  // Gives a string because ConvertAll takes its inputs as strings; the path may name a folder as
  // well as a file.
  std::string Data(const char* path) const { return (kData / path).string(); }

  vantle::testing::TempDir dir_{"junit-real-"};
  // The folder of the latest Convert. The "source" of an attachment is a file name relative to it.
  fs::path out_;
  int runs_ = 0;
  std::vector<Json> results_;
  std::vector<Json> containers_;
};

// Reports joined with `cat` (or runs appended to one file) convert whole; anything else after a
// root element is an error.
TEST_F(Converted, EveryDocumentOfAFileConverts) {
  const fs::path joined = dir_ / "two.xml";
  // The temporary stream is closed at the end of this statement, so the joined text is on disk
  // before the parser opens it. Nothing is written between the two reports.
  std::ofstream(joined) << ReadText(kData / "pytest-xunit2/report.xml")
                        << ReadText(kData / "gtest/report.xml");
  auto report = ParseReportFile(joined);
  ASSERT_TRUE(report) << report.error().message;
  // The same 38 is checked in three places: cases parsed, tests counted in the summary, and result
  // files written. A second document that was dropped or converted twice would show in one of
  // them.
  EXPECT_EQ(report->CaseCount(), 38u);
  const Summary summary = Convert({joined.string()});
  EXPECT_EQ(summary.tests.Total(), 38);
  EXPECT_EQ(results_.size(), 38u);

  // Both inputs start with a complete, valid root, so the error can only come from what follows
  // it.
  const std::pair<const char*, const char*> refused[] = {
      {"<testsuite><testcase name='a'/></testsuite>trailing words", "text after the root element"},
      {"<testsuite><testcase name='a'/></testsuite><html/>", "<html> that is not a report"},
  };
  for (const auto& [xml, reason] : refused) {
    auto parsed = ParseReport(xml);
    ASSERT_FALSE(parsed) << xml;
    EXPECT_NE(parsed.error().message.find(reason), std::string::npos) << parsed.error().message;
  }
}

TEST_F(Converted, StatusesOfRealRunners) {
  struct Case {
    const char* report;
    const char* test;
    const char* status;
    const char* message;  // a part of statusDetails.message
  };
  const Case cases[] = {
      // Disabled tests are skipped, not passed.
      {"gtest/report.xml", "DISABLED_Disabled", "skipped", "disabled"},
      {"ctest/report.xml", "disabled_test", "skipped", "disabled"},
      {"ctest/report.xml", "not_run_missing", "skipped", "Unable to find executable"},
      // A script that died after its first test: the suite's own <error> is a result.
      {"perl-tap/report.xml", "dies_t", "broken", "Dubious, test returned 255"},
      {"perl-tap/report.xml", "1 - first", "passed", ""},
      // jest-junit writes no message: the first line of the text says it.
      {"jest/report.xml", "Probe suite throws", "failed", "TypeError: jest boom"},
  };
  // Each row converts its report anew into its own folder, also when the row before used the same
  // report, so One sees the records of that single report.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.report) + " " + c.test);
    Convert({Data(c.report)});
    const Json record = One(c.test);
    EXPECT_EQ(record["status"], c.status);
    // A record may lack "statusDetails", and a const Json must not be indexed with a missing key,
    // so its presence is checked first.
    const std::string message = record.contains("statusDetails")
                                    ? record["statusDetails"]["message"].get<std::string>()
                                    : std::string();
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

// GoogleTest writes one <failure> per failed assertion: the message is the first, the trace holds
// both.
// A suite that died shows so on its container too: its output step has the suite's status.
TEST_F(Converted, ASuiteThatDiedIsBrokenOnItsContainer) {
  Convert({Data("perl-tap/report.xml")});
  std::map<std::string, std::string> output_status;
  // Gathers the status of the "afters" steps by container name. A container without such a step
  // leaves no entry, and the lookup below then yields an empty string, which fails the comparison.
  for (const Json& container : containers_) {
    for (const Json& after : container["afters"])
      output_status[container["name"]] = after["status"];
  }
  EXPECT_EQ(output_status["dies_t"], "broken");
  EXPECT_EQ(output_status["basic_t"], "broken");
}

TEST_F(Converted, EveryFailureOfACaseReachesTheTrace) {
  Convert({Data("gtest/report.xml")});
  const Json record = One("FailsExpect");
  EXPECT_EQ(record["status"], "failed");
  const std::string message = record["statusDetails"]["message"];
  // The message must begin with the file and line of the first failed assertion; the second one
  // appears only in the trace check below.
  EXPECT_TRUE(message.starts_with("probe_test.cc:8\nExpected equality")) << message;
  const std::string trace = record["statusDetails"]["trace"];
  const auto first = trace.find("values differ");
  const auto second = trace.find("second failure");
  // Both positions must be real before they are compared: npos is the largest size_t, so a missing
  // second failure would otherwise pass as "later than the first".
  ASSERT_NE(first, std::string::npos) << trace;
  ASSERT_NE(second, std::string::npos) << trace;
  EXPECT_LT(first, second);
}

// Ant's aggregate beside the files it was made from, and a file named twice (itself and its
// folder): every test once.
TEST_F(Converted, DuplicatesConvertOnce) {
  const Summary summary = Convert(
      {Data("ant-junit4"), Data("ant-junitreport"), Data("ant-junit4/TEST-probe.ParamTest.xml")});
  // The file named on its own is also found through its folder, yet it is read once. Read again,
  // it would raise the count of reports and add its cases to the 12 duplicates that the aggregate
  // accounts for.
  EXPECT_EQ(summary.reports, 4);
  EXPECT_EQ(summary.duplicates, 12);
  EXPECT_EQ(summary.tests.Total(), 12);
  EXPECT_EQ(results_.size(), 12u);
  EXPECT_EQ(containers_.size(), 3u) << "the aggregate's suites held only duplicates";
  // The four statuses add up to the tests kept, 4 + 2 + 4 + 2 = 12; duplicates are reported apart
  // and are not part of that total.
  EXPECT_EQ(SummaryLine(summary),
            "Converted 12 tests (4 passed, 2 failed, 4 broken, 2 skipped) from 4 reports; 12 "
            "duplicates left out");
  // A second run is a run of its own: nothing is left out.
  EXPECT_EQ(Convert({Data("ant-junitreport")}).duplicates, 0);
}

// gotestsum --rerun-fails: repeated cases are attempts of one test, one after the other.
TEST_F(Converted, RerunsAreAttemptsOfOneTest) {
  const Summary summary = Convert({Data("gotestsum/report-rerun.xml")});
  // There is a record for each attempt, but the summary counts tests: 19 records for 12 tests
  // means 7 are further attempts. TestFlaky accounts for one of them and TestFail for two.
  EXPECT_EQ(results_.size(), 19u);
  EXPECT_EQ(summary.tests.Total(), 12);
  EXPECT_EQ(summary.tests.flaky, 1);
  EXPECT_EQ(summary.tests.failed, 3);
  EXPECT_NE(SummaryLine(summary).find(", 1 flaky)"), std::string::npos) << SummaryLine(summary);

  const auto flaky = Named("TestFlaky");
  ASSERT_EQ(flaky.size(), 2u);
  EXPECT_EQ(flaky[0]["status"], "failed");
  EXPECT_EQ(flaky[1]["status"], "passed");
  // The flaky mark belongs on the attempt that finally passed; the failed attempt before it must
  // not carry one.
  EXPECT_EQ(flaky[1]["statusDetails"]["flaky"], true);
  EXPECT_FALSE(flaky[0].contains("statusDetails") && flaky[0]["statusDetails"].contains("flaky"));
  const auto fail = Named("TestFail");
  ASSERT_EQ(fail.size(), 3u);
  // Collects the history ids of the attempts in a set, so a size of 1 proves that they are all
  // equal.
  std::set<std::string> history;
  for (std::size_t k = 0; k < fail.size(); ++k) {
    history.insert(fail[k]["historyId"].get<std::string>());
    // Starts must strictly increase. With equal starts, a sort by start could not tell which
    // attempt came first.
    if (k > 0) {
      EXPECT_GT(fail[k]["start"], fail[k - 1]["start"]);
    }
    EXPECT_FALSE(fail[k]["statusDetails"].contains("flaky"));
  }
  EXPECT_EQ(history.size(), 1u) << "one test, several attempts";
}

// Surefire's rerun elements inside one case.
TEST_F(Converted, SurefireFlakyAndRerunElements) {
  const Summary summary = Convert({Data("surefire-rerun/TEST-com.acme.RetryTest.xml")});
  // 1 passed + 2 flaky + 1 broken = 4, so a flaky test is not counted as passed too. failsEveryRun
  // counts as broken, the status of its last attempt, although its first two failed.
  EXPECT_EQ(summary.tests.Total(), 4);
  EXPECT_EQ(summary.tests.passed, 1);
  EXPECT_EQ(summary.tests.flaky, 2);
  EXPECT_EQ(summary.tests.broken, 1);
  struct Case {
    const char* test;
    std::vector<std::string> statuses;  // attempt by attempt
    const char* first_message;
  };
  const Case cases[] = {
      {"passesOnSecondRun", {"failed", "passed"}, "expected: <200> but was: <503>"},
      {"passesOnThirdRun", {"failed", "broken", "passed"}, "timed out"},
      {"failsEveryRun", {"failed", "failed", "broken"}, "expected: <true> but was: <false>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.test);
    const auto attempts = Named(c.test);
    std::vector<std::string> statuses;
    for (const Json& attempt : attempts) statuses.push_back(attempt["status"]);
    EXPECT_EQ(statuses, c.statuses);
    // Stops here when no record was found, as the lines below index the first and last attempt.
    ASSERT_FALSE(attempts.empty());
    EXPECT_EQ(attempts[0]["statusDetails"]["message"], c.first_message);
    const bool flaky = attempts.back()["status"] == "passed";
    // A missing "flaky" key reads as false, so one comparison covers both the tests that recovered
    // and the one that did not.
    EXPECT_EQ(attempts.back()["statusDetails"].value("flaky", false), flaky);
    for (std::size_t k = 1; k < attempts.size(); ++k) {
      EXPECT_GT(attempts[k]["start"], attempts[k - 1]["start"]);
      EXPECT_EQ(attempts[k]["historyId"], attempts[0]["historyId"]);
    }
  }
  // The rerun's own output and trace go with its attempt.
  const Json first_run = Named("passesOnSecondRun")[0];
  EXPECT_NE(first_run["statusDetails"]["trace"].get<std::string>().find("RetryTest.java:21"),
            std::string::npos);
  // Exactly one attachment: output of the later, passing run must not end up on the first attempt.
  ASSERT_EQ(first_run["attachments"].size(), 1u);
  EXPECT_EQ(ReadText(out_ / first_run["attachments"][0]["source"].get<std::string>()),
            "first run: service unavailable");
}

// Source locations and GoogleTest's parameters; suite properties once, on the container, with
// secrets masked.
TEST_F(Converted, LocationsParametersAndProperties) {
  Convert({Data("gtest/report.xml")});
  const Json even = One("IsEven/1");
  EXPECT_EQ(LabelsOf(even)["file"], "probe_test.cc");
  EXPECT_EQ(LabelsOf(even)["line"], "16");
  // The whole map is compared, so an additional parameter would fail as well as a wrong value.
  EXPECT_EQ(ParametersOf(even["parameters"]),
            (std::map<std::string, std::string>{{"value_param", "3"}}));
  EXPECT_EQ(LabelsOf(even).count("package"), 0u) << "Nums/ParamTest is no package path";

  // Mocha names the file on the suite only.
  auto mocha = ParseReport(
      "<testsuites><testsuite name='Cart' file='test/cart.spec.js'>"
      "<testcase name='adds' classname='Cart adds'/><testcase name='own' file='x.js'/>"
      "</testsuite></testsuites>");
  ASSERT_TRUE(mocha) << mocha.error().message;
  // A case without a file takes the one of its suite; the next case has its own, which wins.
  EXPECT_EQ(mocha->suites[0].cases[0].file, "test/cart.spec.js");
  EXPECT_EQ(mocha->suites[0].cases[1].file, "x.js");

  Convert({Data("pytest-xunit1/report.xml")});
  EXPECT_EQ(LabelsOf(One("test_in_class"))["file"], "test_probe.py");
  EXPECT_EQ(LabelsOf(One("test_in_class"))["package"], "test_probe");

  Convert({Data("ant-with-secret-props/TEST-probe.ParamTest.xml")});
  // Suite properties must not be repeated on the results; they are looked for on the container
  // below.
  for (const Json& record : results_) {
    EXPECT_TRUE(record["parameters"].empty()) << record["name"];
  }
  ASSERT_EQ(containers_.size(), 1u);
  // This refers into containers_, so it is valid only until the next Convert clears that vector.
  const Json& befores = containers_[0]["befores"];
  ASSERT_EQ(befores.size(), 1u);
  // The map is not const because the lookups below use operator[], which adds an empty entry for a
  // missing name. The size is therefore checked before them.
  auto properties = ParametersOf(befores[0]["parameters"]);
  EXPECT_GT(properties.size(), 50u);
  // Masking replaces the value and keeps the name, so a reader still sees that the property was
  // set. The Java version below shows that ordinary values pass through unchanged.
  EXPECT_EQ(properties["db.password"], "***");
  EXPECT_EQ(properties["deploy.api.token"], "***");
  EXPECT_EQ(properties["ant.java.version"], "17");
  // Searches each file of the output, attachments included, so a secret that escaped by another
  // way than the properties is found too.
  for (const auto& entry : fs::directory_iterator(out_)) {
    const std::string text = ReadText(entry.path());
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << entry.path();
    EXPECT_EQ(text.find("ghp_exampleexample"), std::string::npos) << entry.path();
  }
}

TEST_F(Converted, JestNamesWithoutRepetition) {
  Convert({Data("jest/report.xml")});
  const Json record = One("Probe suite throws");
  // The full name is the name alone, not a class name joined with the same words.
  EXPECT_EQ(record["fullName"], "Probe suite throws");
  EXPECT_EQ(LabelsOf(record).count("package"), 0u);
  Convert({Data("vitest-suite-error/report.xml")});
  EXPECT_EQ(LabelsOf(One("broken.test.js")).count("package"), 0u) << "a file, not a package";
}

// jest-junit copies a test's message into the report as it is, control characters included,
// which XML does not allow: the report still converts, each such character shown as U+FFFD.
TEST_F(Converted, RawControlCharactersDoNotCostTheReport) {
  const Summary summary = Convert({Data("jest-control-chars/report.xml")});
  EXPECT_EQ(summary.failed_reports, 0);
  EXPECT_EQ(summary.tests.Total(), 2);
  ASSERT_EQ(results_.size(), 2u);
  bool found = false;
  for (const Json& record : results_) {
    if (record["status"] != "failed") continue;
    found = true;
    // The three escaped bytes are U+FFFD in UTF-8. The "]]>" must survive as well: XML does not
    // allow it bare in text, and inside CDATA it ends the section.
    EXPECT_EQ(record["statusDetails"]["message"], "Error: bad \xEF\xBF\xBD byte red and ]]> end");
  }
  // Without this the test would pass when no record is failed, since the loop would then compare
  // nothing.
  EXPECT_TRUE(found) << "the failed case is missing";
}

// [[ATTACHMENT|path]] lines and "attachment" properties attach files under the report's folder;
// anything else is named and left out, the case still converts.
TEST_F(Converted, AttachmentsFromTheReportsFolderOnly) {
  const fs::path reports = dir_ / "reports";
  const fs::path outside = dir_ / "outside";
  fs::create_directories(reports / "shots");
  fs::create_directories(outside);
  std::ofstream(reports / "log.txt") << "log line\n";
  std::ofstream(reports / "shots" / "screen.png") << "\x89PNG fake";
  std::ofstream(outside / "secret.txt") << "the uploader's own file";
  // The link itself lies in the report's folder and only its target is outside, so a check of the
  // path as written would let it through.
  fs::create_symlink(outside / "secret.txt", reports / "link.txt");
  // The first case names five files: one relative and one absolute path inside the folder, which
  // are taken, then a link that leads outside, a path that climbs out with "..", and a file that
  // does not exist.
  std::ofstream(reports / "report.xml")
      << "<testsuite name='s'>"
         "<testcase classname='a.B' name='marked'><system-out>before\n[[ATTACHMENT|log.txt]]\n"
         "[[ATTACHMENT|"
      << (reports / "shots" / "screen.png").string()
      << "]]\n"
         "[[ATTACHMENT|link.txt]]\n[[ATTACHMENT|../outside/secret.txt]]\n[[ATTACHMENT|gone.txt]]\n"
         "[[PROPERTY|browser=firefox]]\n</system-out></testcase>"
         "<testcase classname='a.B' name='property'><properties>"
         "<property name='attachment' value='shots/screen.png'/></properties></testcase>"
         "</testsuite>";
  ::testing::internal::CaptureStdout();
  const Summary summary = Convert({(reports / "report.xml").string()});
  const std::string log = ::testing::internal::GetCapturedStdout();
  // A refused attachment does not change the status of its case.
  EXPECT_EQ(summary.tests.passed, 2);

  const Json marked = One("marked");
  std::map<std::string, std::string> types;  // attachment name -> type
  for (const Json& attachment : marked["attachments"]) {
    types[attachment["name"]] = attachment["type"];
    EXPECT_TRUE(fs::exists(out_ / attachment["source"].get<std::string>()));
  }
  // The whole map is compared, so a refused file that was attached after all would appear as an
  // extra name.
  EXPECT_EQ(types, (std::map<std::string, std::string>{{"system-out", "text/plain"},
                                                       {"log.txt", "text/plain"},
                                                       {"screen.png", "image/png"}}));
  EXPECT_EQ(ParametersOf(marked["parameters"]),
            (std::map<std::string, std::string>{{"browser", "firefox"}}));
  const Json property = One("property");
  ASSERT_EQ(property["attachments"].size(), 1u);
  EXPECT_EQ(property["attachments"][0]["name"], "screen.png");
  // The "attachment" property is used up by attaching the file and does not show as a parameter
  // too.
  EXPECT_TRUE(property["parameters"].empty());

  for (const char* refused : {"link.txt", "../outside/secret.txt", "gone.txt"}) {
    EXPECT_NE(log.find(std::string("attachment ") + refused + " of a.B.marked not taken"),
              std::string::npos)
        << refused << " in:\n"
        << log;
  }
  // Looks at contents rather than file names, so a copy stored under another name is caught as
  // well.
  for (const auto& entry : fs::directory_iterator(out_)) {
    EXPECT_EQ(ReadText(entry.path()).find("the uploader's own file"), std::string::npos);
  }
}

TEST_F(Converted, LegacyEncodingsAreDecoded) {
  const fs::path report = dir_ / "cp1252.xml";
  // In windows-1252 the byte FC is ü, DF is ß and 80 is €. The last one tells this encoding from
  // ISO-8859-1, where 80 is a control character.
  std::ofstream(report, std::ios::binary)
      << "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<testsuite name=\"M\xfcller\">"
         "<testcase classname=\"k\" name=\"gr\xfc\xdf \x80\"><system-out>\xfc</system-out>"
         "</testcase></testsuite>";
  Convert({report.string()});
  const Json record = One("grüß €");
  ASSERT_EQ(record["attachments"].size(), 1u);
  // The output is decoded like the attributes: one byte in the report becomes the two UTF-8 bytes
  // of ü in the attachment.
  EXPECT_EQ(ReadText(out_ / record["attachments"][0]["source"].get<std::string>()), "ü");
  EXPECT_EQ(LabelsOf(record)["suite"], "Müller");

  // Two different failures: an encoding name that nobody knows, and a known encoding whose bytes
  // are invalid, since FF cannot occur in EUC-JP.
  const std::pair<const char*, const char*> refused[] = {
      {"<?xml version='1.0' encoding='x-no-such-charset'?><testsuite/>",
       "the encoding \"x-no-such-charset\" is not known"},
      {"<?xml version='1.0' encoding='EUC-JP'?><testsuite name='\xff\xff'/>",
       "cannot decode the report as \"EUC-JP\""},
  };
  for (const auto& [xml, reason] : refused) {
    auto parsed = ParseReport(xml);
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().message.find(reason), std::string::npos) << parsed.error().message;
  }
}

// A shard that selected nothing is a warning; the run goes by the other reports.
TEST_F(Converted, AReportWithoutCasesIsAWarning) {
  ::testing::internal::CaptureStdout();
  const Summary summary = Convert({Data("pytest-empty/report.xml"), Data("perl-tap/report.xml")});
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(summary.failed_reports, 0);
  // The empty report still counts as read and not as failed; the 9 tests come from the other one.
  EXPECT_EQ(summary.reports, 2);
  EXPECT_EQ(summary.tests.Total(), 9);
  EXPECT_NE(log.find("pytest-empty/report.xml: the report holds no test case"), std::string::npos)
      << log;
}

TEST_F(Converted, AFolderThatHoldsFilesIsRefusedUnlessAppending) {
  Convert({Data("perl-tap/report.xml")});
  // Calls ConvertAll directly, because Convert would choose a new folder and never meet the files
  // of the first run.
  auto again = ConvertAll({Data("perl-tap/report.xml")}, out_);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("already holds files"), std::string::npos);
  EXPECT_NE(again.error().message.find("--append"), std::string::npos);
  auto appended = ConvertAll({Data("perl-tap/report.xml")}, out_, true);
  ASSERT_TRUE(appended) << appended.error().message;
  // The summary covers this run alone: 9 tests, not 18, though the folder now holds the records of
  // both runs.
  EXPECT_EQ(appended->tests.Total(), 9);
}

// A zone-less timestamp written in local time on a UTC+9 machine does not land 9 hours ahead.
TEST_F(Converted, ZonelessTimestampsFollowTheFilesTime) {
  ::setenv("TZ", "JST-9", 1);
  ::tzset();
  const fs::path report = dir_ / "local.xml";
  std::ofstream(report) << "<testsuite name='s' timestamp='2027-01-02T23:04:14'>"
                           "<testcase name='a' time='1'/></testsuite>";
  // Written two seconds after the suite ended, by a clock at UTC+9.
  const std::int64_t utc_start = 1798931054000 - 9LL * 3600 * 1000;
  // 1798931054000 is 2027-01-02T23:04:14 read as UTC, in milliseconds; less nine hours it is
  // 14:04:14 UTC, the true start. The file time is 3000 ms later: one second of test and two more
  // until writing. Read as UTC, the suite would start almost nine hours after its own report was
  // written.
  const auto written =
      fs::file_time_type::clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(
          std::chrono::milliseconds(utc_start + 3000)));
  // Set after the file is written and closed, since writing would replace the modification time
  // with the present one.
  fs::last_write_time(report, written);
  // The conversion must run while TZ is still UTC+9; UTC is restored right after it for the tests
  // that follow.
  Convert({report.string()});
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(One("a")["start"], utc_start);
  // time='1' is in seconds and the records are in milliseconds, so the stop is 1000 after the
  // start.
  EXPECT_EQ(One("a")["stop"], utc_start + 1000);
}

}  // namespace
}  // namespace vantle::junit
