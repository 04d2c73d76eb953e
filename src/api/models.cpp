#include "api/models.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "common/text.hpp"

namespace vantle::api {
namespace {

constexpr bool kOmitEmpty = true;

// ---- Field lists: one per record, shared by writing and reading
// ----------------------------------

template <class T>
struct Schema;

#define VANTLE_SCHEMA(Type)                          \
  template <>                                        \
  struct Schema<Type> {                              \
    static constexpr std::string_view kName = #Type; \
    template <class V, class R>                      \
    static void Fields(V& v, R& r);                  \
  };                                                 \
  template <class V, class R>                        \
  void Schema<Type>::Fields(V& v, R& r)

template <class V, class R>
void PageFields(V& v, R& r) {
  v("size", r.Size);
  v("number", r.Number);
  v("totalPages", r.TotalPages);
  v("last", r.Last);
  v("content", r.Content);
}

VANTLE_SCHEMA(Page<Project>) {
  PageFields(v, r);
}
VANTLE_SCHEMA(Page<TestCase>) {
  PageFields(v, r);
}
VANTLE_SCHEMA(Jobs) {
  PageFields(v, r);
}
VANTLE_SCHEMA(Launches) {
  PageFields(v, r);
}

VANTLE_SCHEMA(Account) {
  v("id", r.ID);
  v("username", r.Username);
  v("email", r.Email, kOmitEmpty);
  v("firstName", r.FirstName);
  v("lastName", r.LastName);
  v("enabled", r.Enabled);
  v("approved", r.Approved);
}

VANTLE_SCHEMA(Project) {
  v("id", r.ID);
  v("name", r.Name);
  v("isPublic", r.Public);
}

VANTLE_SCHEMA(JobParameter) {
  v("id", r.ID, kOmitEmpty);
  v("name", r.Name);
  v("defaultValue", r.DefaultValue);
}

VANTLE_SCHEMA(Job) {
  v("id", r.ID, kOmitEmpty);
  v("projectId", r.ProjectID);
  v("externalId", r.ExternalID);
  v("url", r.URL);
  v("name", r.Name);
  v("type", r.Type);
  v("parameters", r.Parameters);
}

VANTLE_SCHEMA(LaunchTag) {
  v("id", r.ID);
  v("name", r.Name);
}

VANTLE_SCHEMA(StatusCount) {
  v("status", r.Status);
  v("count", r.Count);
}

VANTLE_SCHEMA(Launch) {
  v("id", r.ID, kOmitEmpty);
  v("projectId", r.ProjectID);
  v("name", r.Name);
  v("tags", r.Tags);
  v("statistic", r.Statistic);
  v("closed", r.Closed);
  v("external", r.External);
  v("ready", r.Ready);
}

VANTLE_SCHEMA(LaunchCreateRequest) {
  v("projectId", r.ProjectID);
  v("name", r.Name, kOmitEmpty);
  v("autoclose", r.AutoClose);
  v("tags", r.Tags);
}

VANTLE_SCHEMA(LaunchMergeRequest) {
  v("from", r.From);
  v("to", r.To);
}

VANTLE_SCHEMA(Issue) {
  v("id", r.ID, kOmitEmpty);
  v("name", r.Name);
  v("integrationId", r.IntegrationID);
  v("url", r.URL, kOmitEmpty);
  v("summary", r.Summary, kOmitEmpty);
  v("status", r.Status, kOmitEmpty);
  v("closed", r.Closed, kOmitEmpty);
}

VANTLE_SCHEMA(Progress) {
  v("ready", r.Ready);
}

VANTLE_SCHEMA(TestCase) {
  v("id", r.ID, kOmitEmpty);
  v("projectId", r.ProjectID);
  v("name", r.Name);
  v("fullName", r.FullName);
}

VANTLE_SCHEMA(TestCaseInfo) {
  v("id", r.ID);
  v("selector", r.Selector);
}

VANTLE_SCHEMA(TestPlan) {
  v("version", r.Version);
  v("tests", r.Tests);
}

VANTLE_SCHEMA(ExternalCi) {
  v("endpoint", r.Endpoint, kOmitEmpty);
  v("type", r.Type);
}

VANTLE_SCHEMA(ExternalJobParameter) {
  v("name", r.Name);
  v("defaultValue", r.DefaultValue);
  v("required", r.Required);
}

VANTLE_SCHEMA(ExternalJob) {
  v("id", r.ID, kOmitEmpty);
  v("uid", r.UID);
  v("name", r.Name);
  v("url", r.URL);
  v("parameters", r.Parameters);
}

VANTLE_SCHEMA(ExternalJobRunParameter) {
  v("name", r.Name);
  v("value", r.Value);
}

VANTLE_SCHEMA(ExternalJobRun) {
  v("id", r.ID, kOmitEmpty);
  v("uid", r.UID);
  v("name", r.Name);
  v("url", r.URL);
  v("parameters", r.Parameters);
}

VANTLE_SCHEMA(ExternalLaunch) {
  v("id", r.ID, kOmitEmpty);
  v("name", r.Name);
  v("tags", r.Tags);
  v("autoclose", r.AutoClose);
}

VANTLE_SCHEMA(ExternalRunStartRequest) {
  v("projectId", r.ProjectID);
  v("ci", r.Ci);
  v("job", r.Job);
  v("jobRun", r.JobRun);
  v("launch", r.Launch);
}

VANTLE_SCHEMA(ExternalRunStopRequest) {
  v("projectId", r.ProjectID);
  v("jobUid", r.JobUID);
  v("jobRunUid", r.JobRunUID);
  v("status", r.Status);
}

VANTLE_SCHEMA(ExternalRunResponse) {
  v("projectId", r.ProjectID);
  v("launchId", r.LaunchID);
  v("jobId", r.JobID);
  v("jobRunId", r.JobRunID);
}

VANTLE_SCHEMA(TestSessionVariable) {
  v("key", r.Key);
  v("value", r.Value);
}

VANTLE_SCHEMA(JobRunSessionRequest) {
  v("projectId", r.ProjectID);
  v("jobUid", r.JobUID);
  v("jobRunUid", r.JobRunUID);
  v("jobRunId", r.JobRunID, kOmitEmpty);
  v("environment", r.Environment);
}

VANTLE_SCHEMA(ManualSessionRequest) {
  v("projectId", r.ProjectID);
  v("launchId", r.LaunchID);
  v("environment", r.Environment);
}

VANTLE_SCHEMA(TestSessionResponse) {
  v("id", r.ID);
  v("projectId", r.ProjectID);
  v("launchId", r.LaunchID);
  v("jobId", r.JobID);
  v("jobRunId", r.JobRunID);
}

VANTLE_SCHEMA(ErrorResponse) {
  v("timestamp", r.Timestamp);
  v("path", r.Path);
  v("error", r.Err);
  v("status", r.Status);
  v("message", r.Message);
}

#undef VANTLE_SCHEMA

// ---- Writing
// -------------------------------------------------------------------------------------

bool IsZero(const std::string& s) {
  return s.empty();
}
bool IsZero(std::int64_t n) {
  return n == 0;
}
bool IsZero(bool b) {
  return !b;
}

struct Writer {
  Json& out;
  template <class F>
  void operator()(const char* key, const F& field, bool omit_empty = false) {
    if constexpr (requires { IsZero(field); }) {
      if (omit_empty && IsZero(field)) return;
    }
    out[key] = Json(field);
  }
};

template <class T>
void Write(Json& j, const T& record) {
  j = Json::object();
  Writer w{j};
  Schema<T>::Fields(w, record);
}

// ---- Reading
// -------------------------------------------------------------------------------------

// The Go-like JSON type name used in decoding errors.
std::string KindOf(const Json& j) {
  switch (j.type()) {
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_float:
      return fmt::format("number {}", j.dump());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("number {}", j.dump());
    default:
      return "value";
  }
}

Error TypeError(const Json& j, std::string_view where, std::string_view type) {
  return Error(fmt::format("json: cannot unmarshal {} into {} of type {}", KindOf(j), where, type));
}

Status ReadScalar(const Json& j, std::string& value, std::string_view where) {
  if (j.is_null()) return Ok();
  if (!j.is_string()) return Fail(TypeError(j, where, "string"));
  value = j.get<std::string>();
  return Ok();
}

Status ReadScalar(const Json& j, std::int64_t& value, std::string_view where) {
  if (j.is_null()) return Ok();
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    value = j.get<std::int64_t>();
    return Ok();
  }
  if (j.is_number_unsigned() &&
      j.get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    value = static_cast<std::int64_t>(j.get<std::uint64_t>());
    return Ok();
  }
  return Fail(TypeError(j, where, "int64"));
}

Status ReadScalar(const Json& j, bool& value, std::string_view where) {
  if (j.is_null()) return Ok();
  if (!j.is_boolean()) return Fail(TypeError(j, where, "bool"));
  value = j.get<bool>();
  return Ok();
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The value of a key: the exact key if present, else the first key equal without regard to case.
const Json* FindKey(const Json& object, std::string_view key) {
  auto exact = object.find(std::string(key));
  if (exact != object.end()) return &*exact;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFold(it.key(), key)) return &it.value();
  }
  return nullptr;
}

struct Reader {
  const Json& in;
  std::string_view record;
  Status status = Ok();

  template <class F>
  void operator()(const char* key, F& field, bool /*omit_empty*/ = false) {
    if (!status) return;
    const Json* value = FindKey(in, key);
    if (value == nullptr) return;
    if constexpr (requires { ReadScalar(*value, field, std::string_view()); }) {
      status = ReadScalar(*value, field, fmt::format("field {}.{}", record, key));
    } else {
      status = DecodeJSON(*value, field);
    }
  }
};

template <class T>
Status Read(const Json& j, T& record) {
  if (j.is_null()) return Ok();
  if (!j.is_object()) {
    return Fail(TypeError(j, "value", std::string(Schema<T>::kName)));
  }
  Reader r{j, Schema<T>::kName};
  Schema<T>::Fields(r, record);
  return r.status;
}

}  // namespace

#define VANTLE_API_DEFINE_JSON(Type)              \
  void to_json(Json& j, const Type& value) {      \
    Write(j, value);                              \
  }                                               \
  Status DecodeJSON(const Json& j, Type& value) { \
    return Read(j, value);                        \
  }
VANTLE_API_JSON_RECORDS(VANTLE_API_DEFINE_JSON)
#undef VANTLE_API_DEFINE_JSON

Status DecodeJSON(const Json& j, std::string& value) {
  return ReadScalar(j, value, "value");
}
Status DecodeJSON(const Json& j, std::int64_t& value) {
  return ReadScalar(j, value, "value");
}
Status DecodeJSON(const Json& j, bool& value) {
  return ReadScalar(j, value, "value");
}

Status DecodeErrorBody(const Json& j, ErrorResponse& body) {
  if (!j.is_object()) return Fail(TypeError(j, "value", "ErrorResponse"));
  // Each field on its own: a type error drops that field only.
  std::optional<Error> first_error;
  auto lenient = [&j, &first_error](const char* key, auto& field, bool /*omit_empty*/ = false) {
    if (const Json* value = FindKey(j, key)) {
      auto kept = field;
      if (auto read = ReadScalar(*value, field, fmt::format("field ErrorResponse.{}", key));
          !read) {
        field = kept;
        if (!first_error) first_error = read.error();
      }
    }
  };
  Schema<ErrorResponse>::Fields(lenient, body);
  if (first_error && body.Message.empty()) return Fail(*first_error);
  return Ok();
}

std::string ErrorResponse::Error() const {
  return fmt::format("{} {}: {} {}", Method, Path, Status, Message);
}

std::string EncodeJSONBody(const Json& value) {
  // Invalid UTF-8 in a text is replaced rather than failing the whole request.
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  text = EscapeHTMLInJSON(text);
  // U+2028 and U+2029 end lines in JavaScript: escape them as well, as they can only occur in
  // texts.
  for (auto [raw, escaped] :
       {std::pair<std::string_view, std::string_view>{"\xE2\x80\xA8", "\\u2028"},
        {"\xE2\x80\xA9", "\\u2029"}}) {
    for (std::size_t pos = text.find(raw); pos != std::string::npos;
         pos = text.find(raw, pos + escaped.size())) {
      text.replace(pos, raw.size(), escaped);
    }
  }
  text.push_back('\n');
  return text;
}

}  // namespace vantle::api
