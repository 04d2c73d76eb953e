// The conversion reads a report as a stream and writes each suite as it closes, output straight
// into its files; the report read whole (ParseReport) and written at once must give the same
// records. Also the spots where a stream is cut into pieces: a root that closes across two pieces,
// a character cut in two.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "junit/junit.hpp"
#include "support/temp_dir.hpp"

namespace vantle::junit {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const bool kInUtc = [] {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  return true;
}();

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The records of a folder with what is random taken out: each UUID replaced by what it names (a
// result by its full name, start and status, a container by its name and start), each attachment
// by its content.
std::multiset<std::string> Normalized(const fs::path& dir) {
  std::map<std::string, Json> records;
  std::map<std::string, std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string file = entry.path().filename().string();
    if (!file.ends_with(".json")) continue;
    Json record = Json::parse(ReadText(entry.path()));
    const std::string uuid = record["uuid"];
    names[uuid] =
        file.ends_with("-result.json")
            ? fmt::format("result {} {} {}", record["fullName"].get<std::string>(),
                          record["start"].get<std::int64_t>(), record["status"].get<std::string>())
            : fmt::format("container {} {}", record["name"].get<std::string>(),
                          record["start"].get<std::int64_t>());
    records[file] = std::move(record);
  }
  auto by_content = [&dir](Json& attachments) {
    for (Json& attachment : attachments) {
      attachment["source"] = ReadText(dir / attachment["source"].get<std::string>());
    }
  };
  std::multiset<std::string> normalized;
  for (auto& [file, record] : records) {
    record.erase("uuid");
    if (record.contains("attachments")) by_content(record["attachments"]);
    if (record.contains("afters")) {
      for (Json& after : record["afters"]) by_content(after["attachments"]);
    }
    if (record.contains("children")) {
      std::vector<std::string> children;
      for (const Json& child : record["children"]) children.push_back(names[child]);
      std::sort(children.begin(), children.end());
      record["children"] = children;
    }
    normalized.insert(record.dump());
  }
  return normalized;
}

std::string HostName() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

std::int64_t ModifiedMillis(const fs::path& path) {
  using namespace std::chrono;
  const auto since = fs::last_write_time(path).time_since_epoch();
  const auto system = file_clock::to_sys(file_clock::time_point(since));
  return duration_cast<milliseconds>(system.time_since_epoch()).count();
}

// Reports made for the spots a stream meets that a whole document does not.
std::vector<std::pair<std::string, std::string>> MadeReports() {
  const std::string long_line(1000, 'x');
  std::string long_output;  // several pieces of output, a marker after them
  while (long_output.size() < 300 * 1024) long_output += long_line + "\n";
  return {
      {"long-output.xml",
       "<testsuite name='s'><testcase classname='c' name='long'><system-out>" + long_output +
           "[[PROPERTY|after=the long output]]\n</system-out><system-err>  \n\t</system-err>"
           "</testcase></testsuite>"},
      {"joined-outputs.xml",
       "<testsuite name='s'><system-out>suite says</system-out><testcase classname='c' "
       "name='two'><system-err>err first</system-err><system-out>one</system-out>"
       "<system-out></system-out><system-out>[[PROPERTY|k=v]]</system-out></testcase>"
       "<testcase classname='c' name='blank'><system-out>\n \n</system-out></testcase>"
       "</testsuite>"},
      {"nested-reruns.xml",
       "<testsuites name='all'><testcase name='loose'/><testsuite name='outer' "
       "timestamp='2024-05-01T10:00:00'><testsuite name='inner'><testcase classname='c' "
       "name='flaky' time='0.5'><flakyFailure message='first' time='0.2'><stackTrace>at x"
       "</stackTrace><system-out>attempt output</system-out></flakyFailure><system-out>final"
       "</system-out></testcase></testsuite><testcase classname='c' name='after-nested'>"
       "<failure>line one\nline two</failure></testcase><error message='suite died'/>"
       "<system-out>outer output</system-out></testsuite></testsuites>"},
  };
}

TEST(StreamedConversion, WritesWhatTheReportReadWholeWrites) {
  vantle::testing::TempDir dir{"junit-stream-"};
  std::vector<fs::path> reports;
  for (const fs::path& root : {fs::path(VANTLE_JUNIT_SAMPLES), fs::path(VANTLE_JUNIT_DATA)}) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.path().extension() == ".xml") reports.push_back(entry.path());
    }
  }
  for (const auto& [name, text] : MadeReports()) {
    std::ofstream(fs::path(dir.path()) / name) << text;
    reports.push_back(fs::path(dir.path()) / name);
  }
  std::size_t compared = 0;
  for (const fs::path& report : reports) {
    SCOPED_TRACE(report.string());
    auto whole = ParseReportFile(report);
    if (!whole || whole->CaseCount() == 0) continue;  // both refuse it, or write nothing
    const fs::path streamed = fs::path(dir.path()) / fmt::format("streamed-{}", compared);
    const fs::path at_once = fs::path(dir.path()) / fmt::format("at-once-{}", compared);
    ++compared;
    ASSERT_TRUE(ConvertAll({report.string()}, streamed));
    fs::create_directories(at_once);
    const WriteContext context{ModifiedMillis(report), HostName(), report.parent_path(),
                               fs::current_path()};
    ASSERT_TRUE(WriteRecords(*whole, at_once, context));
    EXPECT_EQ(Normalized(streamed), Normalized(at_once));
  }
  EXPECT_GE(compared, reports.size() / 2) << "most reports must convert to be compared";
}

// Two documents, the first one's end tag at every position around the end of the first piece
// the reader takes (64 KiB), and a UTF-16 character of four bytes cut at every place there.
TEST(StreamedConversion, ThePiecesOfTheStreamJoin) {
  constexpr std::size_t kPiece = 64 * 1024;
  const std::string second = "<testsuite name='second'><testcase name='b'/></testsuite>";
  for (std::size_t shift = 0; shift < 40; ++shift) {
    SCOPED_TRACE(shift);
    const std::string head = "<testsuite name='first'><testcase name='a'/><!--";
    const std::string tail = "--></testsuite>";
    const std::size_t padding = kPiece - head.size() - tail.size() - 20 + shift;
    const std::string xml = head + std::string(padding, '.') + tail + "\n" + second;
    auto report = ParseReport(xml);
    ASSERT_TRUE(report) << report.error().message;
    ASSERT_EQ(report->suites.size(), 2u);
    EXPECT_EQ(report->suites[1].name, "second");
  }
  // "😀" in UTF-16LE is a surrogate pair, four bytes.
  const std::string smile("\x3D\xD8\x00\xDE", 4);
  auto utf16 = [](std::string_view ascii) {
    std::string out;
    for (const char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  const std::string head = "<testsuite name='s'><testcase name='a'><system-out>";
  for (const std::size_t start : {kPiece - 4, kPiece - 2, kPiece}) {
    SCOPED_TRACE(start);
    std::string xml = "\xFF\xFE" + utf16(head);
    xml += utf16(std::string((start - xml.size()) / 2, ' '));
    ASSERT_EQ(xml.size(), start);
    xml += smile + utf16("</system-out></testcase></testsuite>");
    auto report = ParseReport(xml);
    ASSERT_TRUE(report) << report.error().message;
    ASSERT_EQ(report->CaseCount(), 1u);
    EXPECT_TRUE(report->suites[0].cases[0].system_out.ends_with("\xF0\x9F\x98\x80"));
  }
}

}  // namespace
}  // namespace vantle::junit
