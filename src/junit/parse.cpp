// Reading JUnit XML. The dialects differ in small ways (a <testsuites> root or a bare
// <testsuite>, nested suites, properties on cases, skipped elements with or without a message,
// times with a decimal comma, reruns inside a case); everything is read leniently, and only a
// report that is not XML, not JUnit, or cannot be decoded is refused. What the elements mean for
// the records is decided by the rules in mapping.hpp; this file only follows the elements as the
// streaming reader meets them, keeping the suites that are still open.

#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "junit/encoding.hpp"
#include "junit/junit.hpp"
#include "junit/mapping.hpp"
#include "junit/reader.hpp"
#include "junit/timestamp.hpp"

namespace vantle::junit {
namespace {

// Pieces the report is read and handed to the XML reader in.
constexpr std::size_t kReadPiece = 64 * 1024;

// What an open element is to the reader.
enum class Element {
  Root,        // <testsuites>
  Suite,       // <testsuite>
  Case,        // <testcase>
  Problem,     // <failure>, <error> or <skipped> of a case, <failure> or <error> of a suite
  Rerun,       // Surefire's <flakyFailure>, <flakyError>, <rerunFailure>, <rerunError>
  StackTrace,  // the first <stackTrace> of a problem or rerun
  Properties,  // <properties> of a case or suite
  Property,    // <property> in it
  Output,      // <system-out> or <system-err> of a case, rerun or suite
  Ignored,     // anything else, and all inside it
};

// Text kept up to kKeptTextLimit bytes, cut between UTF-8 sequences.
struct KeptText {
  std::string text;
  bool cut = false;

  void Append(std::string_view piece) {
    if (cut) return;
    if (text.size() + piece.size() <= kKeptTextLimit) {
      text.append(piece);
      return;
    }
    std::size_t room = kKeptTextLimit - text.size();
    while (room > 0 && (static_cast<unsigned char>(piece[room]) & 0xC0) == 0x80) --room;
    text.append(piece.substr(0, room));
    cut = true;
  }
  std::string Take() {
    if (cut) text += "…";
    cut = false;
    return std::move(text);
  }
};

// A failure, error or skipped element (or a rerun element) being read: its trace is its
// <stackTrace> when it has one, else its own text.
struct OpenProblem {
  Problem problem;
  KeptText own;
  KeptText stack_trace;
  bool has_stack_trace = false;

  Problem Take() {
    problem.text = has_stack_trace ? stack_trace.Take() : own.Take();
    return std::move(problem);
  }
};

// The output of one owner, kept as the options say.
struct Outputs {
  Outputs(const ReadOptions& options, std::string& out_text, std::string& err_text)
      : out(options.output, &options.output_dir, &out_text),
        err(options.output, &options.output_dir, &err_text) {}
  OutputCollector out;
  OutputCollector err;

  OutputCollector& Of(std::string_view element) { return element == "system-out" ? out : err; }

  // The files written, standard output first, and the markers they held.
  Status Finish(std::vector<OutputFile>& files, OutputMarkers& markers) {
    for (auto [collector, name] : {std::pair{&out, "system-out"}, std::pair{&err, "system-err"}}) {
      VANTLE_TRY_ASSIGN(std::optional<OutputFile> file, collector->Finish(name, markers));
      if (file) files.push_back(std::move(*file));
    }
    return Ok();
  }
};

struct OpenAttempt {
  explicit OpenAttempt(const ReadOptions& options)
      : outputs(options, test.system_out, test.system_err) {}
  TestCase test;
  OpenProblem problem;
  Outputs outputs;
};

struct OpenCase {
  explicit OpenCase(const ReadOptions& options)
      : outputs(options, test.system_out, test.system_err) {}
  TestCase test;
  std::vector<Problem> problems;
  std::string status;  // the runner's `status` and `result` attributes
  std::string result;
  Properties params;  // GoogleTest's value and type params, after the case's own properties
  Outputs outputs;
  std::vector<std::unique_ptr<OpenAttempt>> reruns;
};

struct OpenSuite {
  explicit OpenSuite(const ReadOptions& options)
      : outputs(options, suite.system_out, suite.system_err) {}
  TestSuite suite;
  std::vector<Problem> problems;  // its own <failure> and <error> elements
  Outputs outputs;
};

const char* Attribute(const XML_Char** attributes, std::string_view name) {
  for (const XML_Char** at = attributes; *at != nullptr; at += 2) {
    if (name == at[0]) return at[1];
  }
  return nullptr;
}

std::string AttributeOr(const XML_Char** attributes, std::string_view name,
                        std::string_view fallback = {}) {
  const char* value = Attribute(attributes, name);
  return value != nullptr ? std::string(value) : std::string(fallback);
}

std::optional<Outcome> ProblemOutcome(std::string_view name) {
  if (name == "failure") return Outcome::Failed;
  if (name == "error") return Outcome::Broken;
  if (name == "skipped") return Outcome::Skipped;
  return std::nullopt;
}

std::optional<Outcome> RerunOutcome(std::string_view name) {
  if (name == "flakyFailure" || name == "rerunFailure") return Outcome::Failed;
  if (name == "flakyError" || name == "rerunError") return Outcome::Broken;
  return std::nullopt;
}

bool IsOutput(std::string_view name) {
  return name == "system-out" || name == "system-err";
}

class Reader {
 public:
  Reader(const ReadOptions& options, SuiteSink& sink) : options_(options), sink_(sink) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { FreeParser(); }

  Status Feed(std::string_view bytes) {
    VANTLE_TRY_ASSIGN(const std::string_view text, decoder_.Push(bytes));
    return FeedText(WithoutControls(text));
  }

  Status Finish() {
    VANTLE_TRY_ASSIGN(const std::string_view text, decoder_.Finish());
    VANTLE_TRY(FeedText(WithoutControls(text)));
    return EndOfText();
  }

 private:
  // Runners write raw control characters from test messages into their reports (a terminal
  // escape, a stray byte), which XML does not allow: each becomes U+FFFD, as invalid UTF-8 does,
  // so one odd message does not cost the whole report.
  std::string_view WithoutControls(std::string_view text) {
    const auto is_control = [](char c) {
      return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
    };
    if (std::none_of(text.begin(), text.end(), is_control)) return text;
    cleaned_.clear();
    for (const char c : text) {
      if (is_control(c)) {
        cleaned_ += "\xEF\xBF\xBD";
      } else {
        cleaned_ += c;
      }
    }
    return cleaned_;
  }

  // Every top-level element is a report of its own (runs appended to one file, or reports
  // joined with `cat`): each gets a reader of its own, started where the last one's root closed.
  Status FeedText(std::string_view data) {
    std::string joined;
    while (!data.empty()) {
      if (parser_ == nullptr) {
        const auto first = data.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos) {
          offset_ += data.size();
          return Ok();
        }
        offset_ += first;
        data.remove_prefix(first);
        blank_only_ = false;
        if (data.front() != '<') {
          return Fail(documents_ == 0 ? "text before the root element"
                                      : "text after the root element");
        }
        VANTLE_TRY(StartDocument());
      }
      const std::uint64_t start = offset_;
      if (XML_Parse(parser_, data.data(), static_cast<int>(data.size()), XML_FALSE) !=
          XML_STATUS_ERROR) {
        prev_.assign(data);
        prev_start_ = start;
        offset_ += data.size();
        return Ok();
      }
      VANTLE_TRY(Stopped(false));
      // The root closed: the rest goes to the next document's reader.
      if (root_end_ >= start) {
        data.remove_prefix(root_end_ - start);
      } else if (root_end_ >= prev_start_ && root_end_ - prev_start_ <= prev_.size()) {
        joined = prev_.substr(root_end_ - prev_start_) + std::string(data);
        data = joined;
      } else {
        return Fail(fmt::format("malformed XML at byte {}: an end tag too long", root_end_));
      }
      offset_ = root_end_;
    }
    return Ok();
  }

  Status EndOfText() {
    if (parser_ == nullptr) {
      if (documents_ > 0) return Ok();
      return Fail(blank_only_ ? "the report is empty" : "not a JUnit report: no root element");
    }
    if (XML_Parse(parser_, nullptr, 0, XML_TRUE) != XML_STATUS_ERROR) return Ok();
    const std::uint64_t last_start = prev_start_;
    VANTLE_TRY(Stopped(true));
    if (root_end_ < last_start || root_end_ - last_start >= prev_.size()) return EndOfText();
    const std::string rest = prev_.substr(root_end_ - last_start);
    offset_ = root_end_;
    VANTLE_TRY(FeedText(rest));
    return EndOfText();
  }

  Status StartDocument() {
    parser_ = XML_ParserCreate("UTF-8");  // the decoder gave UTF-8, whatever the declaration says
    if (parser_ == nullptr) return Fail("not enough memory to read it");
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &Reader::OnStart, &Reader::OnEnd);
    XML_SetCharacterDataHandler(parser_, &Reader::OnText);
    document_start_ = offset_;
    element_seen_ = false;
    root_closed_ = false;
    frames_.clear();
    return Ok();
  }

  void FreeParser() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
    parser_ = nullptr;
  }

  // The reader stopped: the root closed (the document is done), a handler failed, or the XML is
  // not well-formed. A document cut off fails only at the very end: that is said in words.
  Status Stopped(bool at_end) {
    if (error_) return Fail(*error_);
    if (root_closed_) {
      FreeParser();
      return Ok();
    }
    const XML_Error code = XML_GetErrorCode(parser_);
    const std::uint64_t at =
        document_start_ + static_cast<std::uint64_t>(XML_GetCurrentByteIndex(parser_));
    const std::string what = XML_ErrorString(code);
    if (code == XML_ERROR_NO_MEMORY) return Fail("not enough memory to read it");
    if (at_end && code == XML_ERROR_NO_ELEMENTS && !element_seen_) {
      FreeParser();  // comments or instructions after the last report
      if (documents_ == 0) return Fail("not a JUnit report: no root element");
      return Ok();
    }
    if (at_end) {
      return Fail(
          fmt::format("the report ends before it is complete (after byte {}: {})", at, what));
    }
    return Fail(fmt::format("malformed XML at byte {}: {}", at, what));
  }

  void Stop(Error error) {
    if (!error_) error_ = std::move(error);
    XML_StopParser(parser_, XML_FALSE);
  }

  void Check(Status status) {
    if (!status) Stop(std::move(status.error()));
  }

  static void OnStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    auto& reader = *static_cast<Reader*>(self);
    if (!reader.error_) reader.Start(name, attributes);
  }
  static void OnEnd(void* self, const XML_Char* /*name*/) {
    auto& reader = *static_cast<Reader*>(self);
    if (!reader.error_) reader.End();
  }
  static void OnText(void* self, const XML_Char* text, int length) {
    auto& reader = *static_cast<Reader*>(self);
    if (!reader.error_) reader.Text(std::string_view(text, static_cast<std::size_t>(length)));
  }

  void Start(std::string_view name, const XML_Char** attributes) {
    if (frames_.empty()) {
      StartRoot(name, attributes);
      return;
    }
    frames_.push_back(Classify(frames_.back(), name, attributes));
  }

  void StartRoot(std::string_view name, const XML_Char** attributes) {
    element_seen_ = true;
    if (name != "testsuite" && name != "testsuites") {
      if (documents_ > 0) {
        Stop(Error(
            fmt::format("after the root element: an element <{}> that is not a report", name)));
      } else {
        Stop(Error(fmt::format(
            "not a JUnit report: the root element is <{}>, not <testsuites> or <testsuite>",
            name)));
      }
      return;
    }
    ++documents_;
    if (name == "testsuite") {
      OpenSuiteElement(attributes);
      frames_.push_back(Element::Suite);
      return;
    }
    root_name_ = AttributeOr(attributes, "name");
    frames_.push_back(Element::Root);
  }

  // What the element is, given the one it is in; opens what it starts.
  Element Classify(Element parent, std::string_view name, const XML_Char** attributes) {
    switch (parent) {
      case Element::Root:
        if (name == "testsuite") {
          OpenSuiteElement(attributes);
          return Element::Suite;
        }
        if (name == "testcase") {
          if (!loose_) {
            loose_ = std::make_unique<OpenSuite>(options_);
            loose_->suite.name = root_name_;
          }
          OpenCaseElement(attributes, loose_->suite);
          return Element::Case;
        }
        return Element::Ignored;
      case Element::Suite:
        if (name == "testsuite") {
          OpenSuiteElement(attributes);
          return Element::Suite;
        }
        if (name == "testcase") {
          OpenCaseElement(attributes, suites_.back()->suite);
          return Element::Case;
        }
        if (name == "properties") return Element::Properties;
        if (IsOutput(name)) return OpenOutput(suites_.back()->outputs.Of(name));
        if (const auto outcome = ProblemOutcome(name); outcome && *outcome != Outcome::Skipped) {
          OpenProblemElement(*outcome, attributes);
          return Element::Problem;
        }
        return Element::Ignored;
      case Element::Case:
        if (const auto outcome = ProblemOutcome(name)) {
          OpenProblemElement(*outcome, attributes);
          return Element::Problem;
        }
        if (const auto outcome = RerunOutcome(name)) {
          auto attempt = std::make_unique<OpenAttempt>(options_);
          attempt->test.seconds = ParseSeconds(AttributeOr(attributes, "time"));
          attempt->problem.problem = ProblemAttributes(*outcome, attributes);
          case_->reruns.push_back(std::move(attempt));
          return Element::Rerun;
        }
        if (name == "properties") return Element::Properties;
        if (IsOutput(name)) return OpenOutput(case_->outputs.Of(name));
        return Element::Ignored;
      case Element::Problem:
      case Element::Rerun: {
        OpenProblem& problem =
            parent == Element::Problem ? *problem_ : case_->reruns.back()->problem;
        if (name == "stackTrace" && !problem.has_stack_trace) {
          problem.has_stack_trace = true;
          stack_trace_ = &problem.stack_trace;
          return Element::StackTrace;
        }
        if (parent == Element::Rerun && IsOutput(name)) {
          return OpenOutput(case_->reruns.back()->outputs.Of(name));
        }
        return Element::Ignored;
      }
      case Element::Properties:
        if (name != "property") return Element::Ignored;
        property_name_ = AttributeOr(attributes, "name");
        if (const char* value = Attribute(attributes, "value")) {
          property_value_ = std::string(value);
        } else {
          property_value_.reset();
        }
        property_text_ = {};
        return Element::Property;
      default:
        return Element::Ignored;
    }
  }

  void OpenSuiteElement(const XML_Char** attributes) {
    sink_.Opened();
    auto open = std::make_unique<OpenSuite>(options_);
    TestSuite& suite = open->suite;
    suite.name = SuiteName(AttributeOr(attributes, "name"), AttributeOr(attributes, "package"));
    suite.hostname = AttributeOr(attributes, "hostname");
    if (const auto timestamp = ParseTimestamp(AttributeOr(attributes, "timestamp"))) {
      suite.timestamp_ms = timestamp->ms;
      suite.timestamp_zoned = timestamp->zoned;
    }
    suite.file = AttributeOr(attributes, "file");
    // A nested suite takes what it does not say from the suite around it.
    if (!frames_.empty() && frames_.back() == Element::Suite) {
      const TestSuite& parent = suites_.back()->suite;
      if (suite.hostname.empty()) suite.hostname = parent.hostname;
      if (!suite.timestamp_ms) {
        suite.timestamp_ms = parent.timestamp_ms;
        suite.timestamp_zoned = parent.timestamp_zoned;
      }
      if (suite.file.empty()) suite.file = parent.file;
    }
    suites_.push_back(std::move(open));
  }

  void OpenCaseElement(const XML_Char** attributes, const TestSuite& suite) {
    case_ = std::make_unique<OpenCase>(options_);
    TestCase& test = case_->test;
    test.name = AttributeOr(attributes, "name");
    test.classname = AttributeOr(attributes, "classname");
    test.file = AttributeOr(attributes, "file", suite.file);
    test.line = AttributeOr(attributes, "line");
    test.seconds = ParseSeconds(AttributeOr(attributes, "time"));
    case_->status = AttributeOr(attributes, "status");
    case_->result = AttributeOr(attributes, "result");
    for (const char* param : {"value_param", "type_param"}) {
      if (const char* value = Attribute(attributes, param))
        case_->params.emplace_back(param, value);
    }
  }

  static Problem ProblemAttributes(Outcome outcome, const XML_Char** attributes) {
    Problem problem;
    problem.outcome = outcome;
    problem.message = AttributeOr(attributes, "message");
    problem.type = AttributeOr(attributes, "type");
    return problem;
  }

  void OpenProblemElement(Outcome outcome, const XML_Char** attributes) {
    problem_ = std::make_unique<OpenProblem>();
    problem_->problem = ProblemAttributes(outcome, attributes);
  }

  Element OpenOutput(OutputCollector& collector) {
    collector.BeginElement();
    output_ = &collector;
    return Element::Output;
  }

  void Text(std::string_view text) {
    if (frames_.empty()) return;
    switch (frames_.back()) {
      case Element::Problem:
        problem_->own.Append(text);
        break;
      case Element::Rerun:
        case_->reruns.back()->problem.own.Append(text);
        break;
      case Element::StackTrace:
        stack_trace_->Append(text);
        break;
      case Element::Property:
        property_text_.Append(text);
        break;
      case Element::Output:
        Check(output_->Append(text));
        break;
      default:
        break;
    }
  }

  // The element last opened closes.
  void End() {
    const Element closing = frames_.back();
    frames_.pop_back();
    const Element parent = frames_.empty() ? Element::Ignored : frames_.back();
    switch (closing) {
      case Element::Output:
        Check(output_->EndElement());
        output_ = nullptr;
        break;
      case Element::Property: {
        Properties& into = frames_[frames_.size() - 2] == Element::Case
                               ? case_->test.properties
                               : suites_.back()->suite.properties;
        into.emplace_back(std::move(property_name_),
                          property_value_ ? std::move(*property_value_) : property_text_.Take());
        break;
      }
      case Element::Problem:
        if (parent == Element::Case) {
          case_->problems.push_back(problem_->Take());
        } else {
          suites_.back()->problems.push_back(problem_->Take());
        }
        problem_.reset();
        break;
      case Element::Case:
        Check(CloseCase(parent == Element::Root ? loose_->suite : suites_.back()->suite));
        break;
      case Element::Suite:
        Check(CloseSuite(std::move(suites_.back())));
        suites_.pop_back();
        break;
      case Element::Root:
        if (loose_) {
          sink_.Opened();
          Check(CloseSuite(std::move(loose_)));
        }
        break;
      default:
        break;
    }
    if (frames_.empty() && !error_) {
      root_closed_ = true;
      root_end_ = document_start_ + static_cast<std::uint64_t>(XML_GetCurrentByteIndex(parser_)) +
                  static_cast<std::uint64_t>(XML_GetCurrentByteCount(parser_));
      XML_StopParser(parser_, XML_FALSE);
    }
  }

  // Surefire's reruns inside one case are attempts of their own; the case's own outcome is the
  // first run when it failed, else the last.
  Status CloseCase(TestSuite& suite) {
    OpenCase& open = *case_;
    TestCase& test = open.test;
    ApplyProblems(open.problems, test);
    if (test.outcome == Outcome::Passed && IsDisabled(open.status, open.result)) {
      test.outcome = Outcome::Skipped;
      test.message = "disabled";
    }
    VANTLE_TRY(open.outputs.Finish(test.output_files, test.output_markers));
    for (auto& param : open.params) test.properties.push_back(std::move(param));
    std::vector<TestCase> reruns;
    for (const auto& attempt : open.reruns) {
      TestCase& rerun = attempt->test;
      rerun.name = test.name;
      rerun.classname = test.classname;
      rerun.file = test.file;
      rerun.line = test.line;
      rerun.properties = test.properties;
      ApplyProblems({attempt->problem.Take()}, rerun);
      VANTLE_TRY(attempt->outputs.Finish(rerun.output_files, rerun.output_markers));
      reruns.push_back(std::move(rerun));
    }
    const bool first_run_failed =
        test.outcome == Outcome::Failed || test.outcome == Outcome::Broken;
    if (first_run_failed) suite.cases.push_back(std::move(test));
    for (TestCase& attempt : reruns) suite.cases.push_back(std::move(attempt));
    if (!first_run_failed) suite.cases.push_back(std::move(test));
    case_.reset();
    return Ok();
  }

  // A <failure> or <error> of the suite itself (a script that died, a file that did not load) is
  // a result of its own, named after the suite, after its cases.
  Status CloseSuite(std::unique_ptr<OpenSuite> open) {
    TestSuite& suite = open->suite;
    VANTLE_TRY(open->outputs.Finish(suite.output_files, scratch_markers_));
    if (!open->problems.empty()) {
      TestCase test;
      test.name = suite.name;
      ApplyProblems(open->problems, test);
      suite.outcome = test.outcome;
      suite.cases.push_back(std::move(test));
    }
    return sink_.Closed(std::move(suite));
  }

  const ReadOptions& options_;
  SuiteSink& sink_;
  Utf8Decoder decoder_;
  XML_Parser parser_ = nullptr;
  std::string cleaned_;  // the last piece of text with its control characters replaced

  // Where the reader stands in the decoded text, and the piece handed over last (a root may close
  // in it after the next piece was taken).
  std::uint64_t offset_ = 0;
  std::string prev_;
  std::uint64_t prev_start_ = 0;
  bool blank_only_ = true;

  // The document being read.
  std::uint64_t document_start_ = 0;
  int documents_ = 0;  // root elements met
  bool element_seen_ = false;
  bool root_closed_ = false;
  std::uint64_t root_end_ = 0;
  std::optional<Error> error_;

  std::vector<Element> frames_;
  std::string root_name_;
  std::vector<std::unique_ptr<OpenSuite>> suites_;
  std::unique_ptr<OpenSuite> loose_;  // cases straight under <testsuites>
  std::unique_ptr<OpenCase> case_;
  std::unique_ptr<OpenProblem> problem_;
  KeptText* stack_trace_ = nullptr;
  OutputCollector* output_ = nullptr;
  std::string property_name_;
  std::optional<std::string> property_value_;
  KeptText property_text_;
  OutputMarkers scratch_markers_;  // suite output is not read for markers
};

// Gathers the suites into a Report, each in its place in document order (a suite before those
// nested in it).
class ReportSink : public SuiteSink {
 public:
  explicit ReportSink(Report& report) : report_(report) {}

  void Opened() override {
    const std::size_t index = report_.suites.size();
    report_.suites.emplace_back();
    if (!open_.empty()) report_.suites[open_.back()].nested.push_back(index);
    open_.push_back(index);
  }

  Status Closed(TestSuite suite) override {
    const std::size_t index = open_.back();
    open_.pop_back();
    suite.nested = std::move(report_.suites[index].nested);
    report_.suites[index] = std::move(suite);
    return Ok();
  }

 private:
  Report& report_;
  std::vector<std::size_t> open_;
};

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

Status ReadReport(std::string_view bytes, const ReadOptions& options, SuiteSink& sink) {
  Reader reader(options, sink);
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, kReadPiece);
    VANTLE_TRY(reader.Feed(piece));
    bytes.remove_prefix(piece.size());
  }
  return reader.Finish();
}

Status ReadReportFile(const std::filesystem::path& path, const ReadOptions& options,
                      SuiteSink& sink) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("cannot open the file");
  Reader reader(options, sink);
  std::string buffer(kReadPiece, '\0');
  bool any = false;
  Status status = Ok();
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      status = Fail("cannot read the file");
      break;
    }
    if (got == 0) {
      status = any ? reader.Finish() : Fail("the file is empty");
      break;
    }
    any = true;
    status = reader.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    if (!status) break;
  }
  ::close(fd);
  return status;
}

Result<Report> ParseReport(std::string_view xml) {
  Report report;
  ReportSink sink(report);
  VANTLE_TRY(ReadReport(xml, ReadOptions{}, sink));
  return report;
}

Result<Report> ParseReportFile(const std::filesystem::path& path) {
  Report report;
  ReportSink sink(report);
  VANTLE_TRY(ReadReportFile(path, ReadOptions{}, sink));
  return report;
}

}  // namespace vantle::junit
