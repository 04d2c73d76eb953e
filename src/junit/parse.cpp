// Reading JUnit XML. The dialects differ in small ways (a <testsuites> root or a bare
// <testsuite>, nested suites, properties on cases, skipped elements with or without a message,
// times with a decimal comma, reruns inside a case); everything is read leniently, and only a
// report that is not XML, not JUnit, or cannot be decoded is refused. What the elements mean for
// the records is decided by the rules in mapping.hpp; this file only walks the tree.

#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "junit/encoding.hpp"
#include "junit/junit.hpp"
#include "junit/mapping.hpp"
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

// A failure, error or skipped element as written; Surefire's rerun elements carry their trace
// in a <stackTrace> child.
Problem ProblemOf(const pugi::xml_node& element, Outcome outcome) {
  Problem problem;
  problem.outcome = outcome;
  problem.message = element.attribute("message").as_string();
  problem.type = element.attribute("type").as_string();
  const pugi::xml_node stack_trace = element.child("stackTrace");
  problem.text = stack_trace ? TextOf(stack_trace) : TextOf(element);
  return problem;
}

// The failure, error and skipped elements of the case (or suite), in document order.
std::vector<Problem> ProblemsOf(const pugi::xml_node& node) {
  std::vector<Problem> problems;
  for (const pugi::xml_node& child : node.children()) {
    if (Named(child, "failure")) {
      problems.push_back(ProblemOf(child, Outcome::Failed));
    } else if (Named(child, "error")) {
      problems.push_back(ProblemOf(child, Outcome::Broken));
    } else if (Named(child, "skipped")) {
      problems.push_back(ProblemOf(child, Outcome::Skipped));
    }
  }
  return problems;
}

TestCase ReadCase(const pugi::xml_node& node, const TestSuite& suite) {
  TestCase test;
  test.name = node.attribute("name").as_string();
  test.classname = node.attribute("classname").as_string();
  test.file = node.attribute("file").as_string(suite.file.c_str());
  test.line = node.attribute("line").as_string();
  test.seconds = ParseSeconds(node.attribute("time").as_string());
  ApplyProblems(ProblemsOf(node), test);
  if (test.outcome == Outcome::Passed &&
      IsDisabled(node.attribute("status").as_string(), node.attribute("result").as_string())) {
    test.outcome = Outcome::Skipped;
    test.message = "disabled";
  }
  test.system_out = OutputOf(node, "system-out");
  test.system_err = OutputOf(node, "system-err");
  ReadProperties(node, test.properties);
  for (const char* param : {"value_param", "type_param"}) {
    if (const pugi::xml_attribute value = node.attribute(param)) {
      test.properties.emplace_back(param, value.as_string());
    }
  }
  return test;
}

// Surefire's record of reruns inside one case: <flakyFailure>/<flakyError> are runs that failed
// before a passing one, <rerunFailure>/<rerunError> reruns that failed again. Each is an attempt
// of its own; the case's own outcome is the first run when it failed, else the last.
void AddCaseWithReruns(const pugi::xml_node& node, TestSuite& suite) {
  struct Kind {
    const char* element;
    Outcome outcome;
  };
  static constexpr Kind kinds[] = {{"flakyFailure", Outcome::Failed},
                                   {"flakyError", Outcome::Broken},
                                   {"rerunFailure", Outcome::Failed},
                                   {"rerunError", Outcome::Broken}};
  const TestCase test = ReadCase(node, suite);
  std::vector<TestCase> reruns;
  for (const pugi::xml_node& child : node.children()) {
    for (const Kind& kind : kinds) {
      if (!Named(child, kind.element)) continue;
      TestCase attempt;
      attempt.name = test.name;
      attempt.classname = test.classname;
      attempt.file = test.file;
      attempt.line = test.line;
      attempt.properties = test.properties;
      attempt.seconds = ParseSeconds(child.attribute("time").as_string());
      ApplyProblems({ProblemOf(child, kind.outcome)}, attempt);
      attempt.system_out = OutputOf(child, "system-out");
      attempt.system_err = OutputOf(child, "system-err");
      reruns.push_back(std::move(attempt));
    }
  }
  const bool first_run_failed = test.outcome == Outcome::Failed || test.outcome == Outcome::Broken;
  if (first_run_failed) suite.cases.push_back(test);
  for (TestCase& attempt : reruns) suite.cases.push_back(std::move(attempt));
  if (!first_run_failed) suite.cases.push_back(test);
}

// A <failure> or <error> of the suite itself (a script that died, a file that did not load) is a
// result of its own, named after the suite.
void AddSuiteProblems(const pugi::xml_node& node, TestSuite& suite) {
  std::vector<Problem> problems = ProblemsOf(node);
  std::erase_if(problems, [](const Problem& p) { return p.outcome == Outcome::Skipped; });
  if (problems.empty()) return;
  TestCase test;
  test.name = suite.name;
  ApplyProblems(problems, test);
  suite.outcome = test.outcome;
  suite.cases.push_back(std::move(test));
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
    suite.name =
        SuiteName(node.attribute("name").as_string(), node.attribute("package").as_string());
    suite.hostname = node.attribute("hostname").as_string();
    if (const auto timestamp = ParseTimestamp(node.attribute("timestamp").as_string())) {
      suite.timestamp_ms = timestamp->ms;
      suite.timestamp_zoned = timestamp->zoned;
    }
    suite.file = node.attribute("file").as_string();
    suite.system_out = OutputOf(node, "system-out");
    suite.system_err = OutputOf(node, "system-err");
    if (pending.parent) {
      const TestSuite& parent = report.suites[*pending.parent];
      if (suite.hostname.empty()) suite.hostname = parent.hostname;
      if (!suite.timestamp_ms) {
        suite.timestamp_ms = parent.timestamp_ms;
        suite.timestamp_zoned = parent.timestamp_zoned;
      }
      if (suite.file.empty()) suite.file = parent.file;
      report.suites[*pending.parent].nested.push_back(index);
    }
    ReadProperties(node, report.suites[index].properties);
    for (const pugi::xml_node& test : node.children("testcase")) {
      AddCaseWithReruns(test, report.suites[index]);
    }
    AddSuiteProblems(node, report.suites[index]);
    // Reversed, so the stack hands the nested suites out in document order.
    std::vector<pugi::xml_node> children;
    for (const pugi::xml_node& child : node.children("testsuite")) children.push_back(child);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, index});
  }
}

// One top-level element: a <testsuites> with its suites (and cases straight under it, which
// become a suite of the root's name), or a bare <testsuite>.
Status ReadRoot(const pugi::xml_node& root, Report& report) {
  if (Named(root, "testsuite")) {
    ReadSuites(root, report);
    return Ok();
  }
  if (!Named(root, "testsuites")) {
    return Fail(
        fmt::format("not a JUnit report: the root element is <{}>, not <testsuites> or "
                    "<testsuite>",
                    root.name()));
  }
  for (const pugi::xml_node& suite : root.children("testsuite")) ReadSuites(suite, report);
  if (root.child("testcase")) {
    TestSuite loose;
    loose.name = root.attribute("name").as_string();
    for (const pugi::xml_node& test : root.children("testcase")) AddCaseWithReruns(test, loose);
    report.suites.push_back(std::move(loose));
  }
  return Ok();
}

// Every top-level element is a report of its own: runs appended to one file, or reports joined
// with `cat`. Anything else after a root element (text, or an element that is not a report) is
// an error; the nested indexes of each root's suites are shifted to their place in the whole.
Result<Report> FromDocument(const pugi::xml_document& doc) {
  Report report;
  bool any_root = false;
  for (const pugi::xml_node& node : doc.children()) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
      if (std::string_view(node.value()).find_first_not_of(" \t\r\n") == std::string_view::npos) {
        continue;
      }
      return Fail(any_root ? "text after the root element" : "text before the root element");
    }
    if (node.type() != pugi::node_element) continue;
    Report one;
    if (auto read = ReadRoot(node, one); !read) {
      if (any_root) {
        return Fail(fmt::format("after the root element: an element <{}> that is not a report",
                                node.name()));
      }
      return Fail(read.error());
    }
    const std::size_t offset = report.suites.size();
    for (TestSuite& suite : one.suites) {
      for (std::size_t& nested : suite.nested) nested += offset;
      report.suites.push_back(std::move(suite));
    }
    any_root = true;
  }
  if (!any_root) return Fail("not a JUnit report: no root element");
  return report;
}

// Text and CDATA are kept as written (no whitespace trimming: traces keep their indentation);
// entities are expanded, end-of-line sequences folded to line feeds. Read as a fragment, so text
// between or after the top-level elements is kept and can be refused.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_fragment;

bool AllBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Parses UTF-8 (or, with a byte-order mark, UTF-16 or UTF-32) text. A document that is cut off
// fails at its very end: that is said in words instead of the parser's.
Result<Report> ParseText(std::string_view xml, pugi::xml_encoding encoding) {
  if (AllBlank(xml)) return Fail("the report is empty");
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), kParseOptions, encoding);
  if (parsed.status == pugi::status_out_of_memory) return Fail("not enough memory to read it");
  if (parsed.status == pugi::status_no_document_element) {
    return Fail("not a JUnit report: no root element");
  }
  if (!parsed) {
    // Cut off: nothing but blanks after the failing spot, or a tag there that never closes.
    const std::string_view rest = xml.substr(std::min<std::size_t>(parsed.offset, xml.size()));
    const bool at_end = rest.find('>') == std::string_view::npos || AllBlank(rest.substr(1));
    if (at_end) {
      return Fail(fmt::format("the report ends before it is complete (after byte {}: {})",
                              parsed.offset, parsed.description()));
    }
    return Fail(fmt::format("malformed XML at byte {}: {}", parsed.offset, parsed.description()));
  }
  return FromDocument(doc);
}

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
  VANTLE_TRY_ASSIGN(const Decoded decoded, DecodeToUtf8(xml));
  if (!decoded.converted) return ParseText(xml, pugi::encoding_auto);
  return ParseText(decoded.text, pugi::encoding_utf8);
}

Result<Report> ParseReportFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("cannot open the file");
  std::string text{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) return Fail("cannot read the file");
  if (text.empty()) return Fail("the file is empty");
  return ParseReport(text);
}

}  // namespace vantle::junit
