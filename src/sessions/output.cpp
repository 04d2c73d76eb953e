// The progress stream, the printed summaries and the source-like dumps of failed requests.

#include <atomic>
#include <iostream>
#include <vector>

#include "common/secrets.hpp"
#include "common/text.hpp"
#include "sessions/internal.hpp"

namespace vantle::sessions {
namespace {

// Turns session data into text and writes progress lines to a replaceable stream. The only shared
// state is this pointer: SetOutput and SilencedOutput change it, Out() reads it, and null stands
// for standard output. Print sends one line through Out() after blanking out the token. The
// summary functions and the DumpRequest overloads only return strings; the dumps are built from
// the inside out, with finished inner records passed to Record and ListOf as field values.
std::atomic<std::ostream*> current_output{nullptr};

// Tokens shorter than this are not blanked out: they would mangle ordinary numbers and words, and
// no real API token is that short.
constexpr std::size_t kShortestRedactedToken = 4;

// Replaces every occurrence of the token. The length check also covers an empty token, which find
// would match at every position.
std::string Redact(std::string text, std::string_view token) {
  if (token.size() < kShortestRedactedToken) return text;
  // The search resumes after the three characters just written, so the mask is not scanned again.
  // With token "abcd", "x abcd abcd" becomes "x *** abcd" at position 2, and the next search
  // starts at 5.
  for (std::size_t pos = text.find(token); pos != std::string::npos;
       pos = text.find(token, pos + 3)) {
    text.replace(pos, token.size(), "***");
  }
  return text;
}

// ---- Source-like form: api.Type{Field:value, Field:value}

std::string Text(std::string_view value) {
  return Quote(value);
}
std::string Int(std::int64_t value) {
  return std::to_string(value);
}
std::string Bool(bool value) {
  return FormatBool(value);
}

using Fields = std::vector<std::pair<std::string_view, std::string>>;

// Values are inserted as they are, so a caller passes text already quoted by Text, or a whole
// nested record, which must stay unquoted. Field names are views and must stay valid during the
// call.
std::string Record(std::string_view type, const Fields& fields) {
  // A doubled brace is a literal one in a fmt pattern: type "X" opens with "api.X{", and the
  // closing brace is added after the last field.
  std::string out = fmt::format("api.{}{{", type);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("{}:{}", fields[i].first, fields[i].second);
  }
  return out + "}";
}

template <class T, class Write>
std::string ListOf(std::string_view element_type, const api::List<T>& items, Write write) {
  std::vector<std::string> parts;
  for (const T& item : items) parts.push_back(write(item));
  // The outer doubled braces are literal and the inner pair is the placeholder: element type
  // "string" with parts a and b gives []string{a, b}.
  return fmt::format("[]{}{{{}}}", element_type, Join(parts, ", "));
}

std::string Strings(const api::List<std::string>& items) {
  return ListOf("string", items, [](const std::string& s) { return Text(s); });
}

// Shows which variables were sent but none of their values. The mask is the same for every value,
// so neither its length nor its being empty shows.
std::string MaskedVariables(const api::List<api::TestSessionVariable>& vars) {
  return ListOf("api.TestSessionVariable", vars, [](const api::TestSessionVariable& v) {
    return Record("TestSessionVariable", {{"Key", Text(v.Key)}, {"Value", Text("***")}});
  });
}

}  // namespace

std::ostream& Out() {
  // The pointer is loaded once into a local, so the null check and the dereference see the same
  // stream even if SetOutput runs in between.
  std::ostream* out = current_output.load();
  return out != nullptr ? *out : std::cout;
}

// The stream is not owned: it must outlive its time as the current output. The atomic covers the
// swap of the pointer, not concurrent writes to the stream.
void SetOutput(std::ostream* out) {
  current_output.store(out);
}

// Keeps the raw pointer rather than Out(), so a null default is restored as null. Nested guards
// must end in reverse order, since each one puts back what it found.
SilencedOutput::SilencedOutput() : previous_(current_output.load()) {
  // A stream without a buffer drops whatever is written to it.
  static std::ostream discard(nullptr);
  // The discarding stream is static, so a reference obtained from Out() during the silence stays
  // valid after the guard is gone.
  SetOutput(&discard);
}

SilencedOutput::~SilencedOutput() {
  SetOutput(previous_);
}

void Print(std::string_view token, std::string_view text) {
  // Each call prints one line of its own making; what is inside it (names, links, the server's
  // texts) gets no line breaks or terminal controls, and no password of a URL.
  const bool line = HasSuffix(text, "\n");
  // Only the final line feed is taken off and written back after the cleaning; any earlier one
  // stays in the text and is treated as content.
  if (line) text.remove_suffix(1);
  std::ostream& out = Out();
  // The token is blanked out first, while the text still has its raw form; escaping beforehand
  // could change characters of the token and keep it from matching.
  out << SafeForDisplay(Redact(std::string(text), token));
  if (line) out << '\n';
  // Flushing shows each progress line at once, even when the stream is buffered.
  out.flush();
}

std::string ProjectSummary(const api::Project& project) {
  return fmt::format("id [{}] name [{}] {}", project.ID, project.Name,
                     project.Public ? "public" : "private");
}

namespace {
// Works for any type with ID, UID, Name and URL. The uid is always shown, even when empty, and the
// others only when set: ID 0, UID "a", Name "b" and no URL give "uid [a], name [b]".
template <class Part>
std::string PartSummary(const Part& part) {
  std::vector<std::string> parts;
  if (part.ID != 0) parts.push_back(fmt::format("id [{}]", part.ID));
  parts.push_back(fmt::format("uid [{}]", part.UID));
  if (!part.Name.empty()) parts.push_back(fmt::format("name [{}]", part.Name));
  if (!part.URL.empty()) parts.push_back(fmt::format("url [{}]", part.URL));
  return Join(parts, ", ");
}
}  // namespace

std::string JobSummary(const api::ExternalJob& job) {
  return PartSummary(job);
}

std::string JobRunSummary(const api::ExternalJobRun& job_run) {
  return PartSummary(job_run);
}

// Names and values are joined without quoting, as in "a=1,b=2", so a comma inside a value looks
// like a separator: the result is for reading, not for parsing back.
std::string ParamsSummary(const api::List<api::ExternalJobRunParameter>& params) {
  std::vector<std::string> parts;
  for (const auto& p : params) parts.push_back(p.Name + "=" + p.Value);
  return Join(parts, ",");
}

// Lists the names only, leaving the values out; the word "empty" keeps the printed line from
// ending in nothing.
std::string SessionVariablesSummary(const api::List<api::TestSessionVariable>& vars) {
  if (vars.empty()) return "empty";
  std::vector<std::string> keys;
  for (const auto& v : vars) keys.push_back(v.Key);
  return Join(keys, ",");
}

// The inner records are built first because Record takes finished strings.
std::string DumpRequest(const api::ExternalRunStartRequest& r) {
  std::string ci =
      Record("ExternalCi", {{"Endpoint", Text(r.Ci.Endpoint)}, {"Type", Text(r.Ci.Type)}});
  std::string job_params =
      ListOf("api.ExternalJobParameter", r.Job.Parameters, [](const api::ExternalJobParameter& p) {
        return Record("ExternalJobParameter", {{"Name", Text(p.Name)},
                                               {"DefaultValue", Text(p.DefaultValue)},
                                               {"Required", Bool(p.Required)}});
      });
  std::string job = Record("ExternalJob", {{"ID", Int(r.Job.ID)},
                                           {"UID", Text(r.Job.UID)},
                                           {"Name", Text(r.Job.Name)},
                                           {"URL", Text(r.Job.URL)},
                                           {"Parameters", job_params}});
  std::string run_params =
      ListOf("api.ExternalJobRunParameter", r.JobRun.Parameters,
             [](const api::ExternalJobRunParameter& p) {
               return Record("ExternalJobRunParameter",
                             {{"Name", Text(p.Name)}, {"Value", Text(p.Value)}});
             });
  std::string job_run = Record("ExternalJobRun", {{"ID", Int(r.JobRun.ID)},
                                                  {"UID", Text(r.JobRun.UID)},
                                                  {"Name", Text(r.JobRun.Name)},
                                                  {"URL", Text(r.JobRun.URL)},
                                                  {"Parameters", run_params}});
  std::string launch = Record("ExternalLaunch", {{"ID", Int(r.Launch.ID)},
                                                 {"Name", Text(r.Launch.Name)},
                                                 {"Tags", Strings(r.Launch.Tags)},
                                                 {"AutoClose", Bool(r.Launch.AutoClose)}});
  return Record("ExternalRunStartRequest", {{"ProjectID", Int(r.ProjectID)},
                                            {"Ci", ci},
                                            {"Job", job},
                                            {"JobRun", job_run},
                                            {"Launch", launch}});
}

std::string DumpRequest(const api::LaunchCreateRequest& r) {
  return Record("LaunchCreateRequest", {{"ProjectID", Int(r.ProjectID)},
                                        {"Name", Text(r.Name)},
                                        {"AutoClose", Bool(r.AutoClose)},
                                        {"Tags", Strings(r.Tags)}});
}

// The environment goes through MaskedVariables, so a dump of a failed request names the variables
// without their values.
std::string DumpRequest(const api::JobRunSessionRequest& r) {
  return Record("JobRunSessionRequest", {{"ProjectID", Int(r.ProjectID)},
                                         {"JobUID", Text(r.JobUID)},
                                         {"JobRunUID", Text(r.JobRunUID)},
                                         {"JobRunID", Int(r.JobRunID)},
                                         {"Environment", MaskedVariables(r.Environment)}});
}

// Masks the environment in the same way as the job-run dump; a new field holding variables needs
// the same treatment.
std::string DumpRequest(const api::ManualSessionRequest& r) {
  return Record("ManualSessionRequest", {{"ProjectID", Int(r.ProjectID)},
                                         {"LaunchID", Int(r.LaunchID)},
                                         {"Environment", MaskedVariables(r.Environment)}});
}

}  // namespace vantle::sessions
