// Reading JUnit XML. The dialects differ in small ways (a <testsuites> root or a bare
// <testsuite>, nested suites, properties on cases, skipped elements with or without a message,
// times with a decimal comma); everything is read leniently, and only a report that is not XML,
// not JUnit, or holds no test case is refused.

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "junit/junit.hpp"
#include "junit/timestamp.hpp"

namespace vantle::junit {
namespace {

bool Named(const pugi::xml_node& node, std::string_view name) {
  return node.type() == pugi::node_element && name == node.name();
}

// Every text and CDATA piece directly inside the element, joined: a trace may be split by
// comments or come as several CDATA sections.
std::string TextOf(const pugi::xml_node& node) {
  std::string text;
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      text += child.value();
    }
  }
  return text;
}

// Text of the element's <system-out> (or <system-err>) children, joined with line feeds.
std::string OutputOf(const pugi::xml_node& node, const char* element) {
  std::string text;
  for (const pugi::xml_node& out : node.children(element)) {
    if (!text.empty()) text += '\n';
    text += TextOf(out);
  }
  return text;
}

void ReadProperties(const pugi::xml_node& node, Properties& into) {
  for (const pugi::xml_node& block : node.children("properties")) {
    for (const pugi::xml_node& property : block.children("property")) {
      const char* value = property.attribute("value").as_string(nullptr);
      into.emplace_back(property.attribute("name").as_string(),
                        value != nullptr ? std::string(value) : TextOf(property));
    }
  }
}

// The first failure, error or skipped element decides the outcome, in that order of weight: a
// case that failed and was then marked skipped still failed.
void ReadOutcome(const pugi::xml_node& node, TestCase& test) {
  struct Kind {
    const char* element;
    Outcome outcome;
  };
  static constexpr Kind kinds[] = {
      {"failure", Outcome::Failed}, {"error", Outcome::Broken}, {"skipped", Outcome::Skipped}};
  for (const Kind& kind : kinds) {
    const pugi::xml_node element = node.child(kind.element);
    if (!element) continue;
    test.outcome = kind.outcome;
    test.message = element.attribute("message").as_string();
    if (test.message.empty()) test.message = element.attribute("type").as_string();
    test.trace = TextOf(element);
    return;
  }
}

TestCase ReadCase(const pugi::xml_node& node) {
  TestCase test;
  test.name = node.attribute("name").as_string();
  test.classname = node.attribute("classname").as_string();
  test.seconds = ParseSeconds(node.attribute("time").as_string());
  ReadOutcome(node, test);
  test.system_out = OutputOf(node, "system-out");
  test.system_err = OutputOf(node, "system-err");
  ReadProperties(node, test.properties);
  return test;
}

// Adds the suite and, after it, the suites nested in it. Walks with an explicit stack so a
// hostile report nested a million levels deep cannot overflow the call stack.
void ReadSuites(const pugi::xml_node& top, Report& report) {
  struct Pending {
    pugi::xml_node node;
    std::optional<std::size_t> parent;
  };
  std::vector<Pending> stack{{top, std::nullopt}};
  while (!stack.empty()) {
    const Pending pending = stack.back();
    stack.pop_back();
    const std::size_t index = report.suites.size();
    report.suites.emplace_back();
    TestSuite& suite = report.suites.back();
    const pugi::xml_node& node = pending.node;
    suite.name = node.attribute("name").as_string();
    suite.hostname = node.attribute("hostname").as_string();
    suite.timestamp_ms = ParseTimestamp(node.attribute("timestamp").as_string());
    suite.system_out = OutputOf(node, "system-out");
    suite.system_err = OutputOf(node, "system-err");
    if (pending.parent) {
      const TestSuite& parent = report.suites[*pending.parent];
      suite.properties = parent.properties;
      if (suite.hostname.empty()) suite.hostname = parent.hostname;
      if (!suite.timestamp_ms) suite.timestamp_ms = parent.timestamp_ms;
      report.suites[*pending.parent].nested.push_back(index);
    }
    ReadProperties(node, report.suites[index].properties);
    for (const pugi::xml_node& test : node.children("testcase")) {
      report.suites[index].cases.push_back(ReadCase(test));
    }
    // Reversed, so the stack hands the nested suites out in document order.
    std::vector<pugi::xml_node> children;
    for (const pugi::xml_node& child : node.children("testsuite")) children.push_back(child);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, index});
  }
}

Result<Report> FromDocument(const pugi::xml_document& doc) {
  const pugi::xml_node root = doc.document_element();
  Report report;
  if (Named(root, "testsuites")) {
    for (const pugi::xml_node& suite : root.children("testsuite")) ReadSuites(suite, report);
    // Some writers put cases straight under the root; they become a suite of the root's name.
    if (root.child("testcase")) {
      TestSuite loose;
      loose.name = root.attribute("name").as_string();
      for (const pugi::xml_node& test : root.children("testcase")) {
        loose.cases.push_back(ReadCase(test));
      }
      report.suites.push_back(std::move(loose));
    }
  } else if (Named(root, "testsuite")) {
    ReadSuites(root, report);
  } else {
    return Fail(
        fmt::format("not a JUnit report: the root element is <{}>, not <testsuites> or "
                    "<testsuite>",
                    root.name()));
  }
  if (report.CaseCount() == 0) return Fail("the report holds no test case");
  return report;
}

Result<Report> Parsed(const pugi::xml_document& doc, const pugi::xml_parse_result& parsed) {
  if (parsed.status == pugi::status_no_document_element) {
    return Fail("not a JUnit report: no root element");
  }
  if (!parsed) {
    return Fail(fmt::format("malformed XML at byte {}: {}", parsed.offset, parsed.description()));
  }
  return FromDocument(doc);
}

// Text and CDATA are kept as written (no whitespace trimming: traces keep their indentation);
// entities are expanded, end-of-line sequences folded to line feeds.
constexpr unsigned kParseOptions = pugi::parse_default;

}  // namespace

std::string_view OutcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::Passed:
      return "passed";
    case Outcome::Failed:
      return "failed";
    case Outcome::Broken:
      return "broken";
    case Outcome::Skipped:
      return "skipped";
  }
  return "unknown";
}

std::size_t Report::CaseCount() const {
  std::size_t count = 0;
  for (const TestSuite& suite : suites) count += suite.cases.size();
  return count;
}

Result<Report> ParseReport(std::string_view xml) {
  pugi::xml_document doc;
  return Parsed(doc, doc.load_buffer(xml.data(), xml.size(), kParseOptions));
}

Result<Report> ParseReportFile(const std::filesystem::path& path) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_file(path.c_str(), kParseOptions);
  if (parsed.status == pugi::status_file_not_found) return Fail("cannot open the file");
  if (parsed.status == pugi::status_io_error) return Fail("cannot read the file");
  if (parsed.status == pugi::status_out_of_memory) return Fail("not enough memory to read it");
  return Parsed(doc, parsed);
}

}  // namespace vantle::junit
