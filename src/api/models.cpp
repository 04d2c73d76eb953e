/*
 * Turns API records into JSON and back, using one field list per record for both directions so
 * that their keys cannot drift apart. A field list is a template that calls a visitor with a key,
 * a member and, for some fields, an omit flag. to_json passes a Writer, which fills a JSON object;
 * DecodeJSON passes a Reader, which looks up each key and stores into the member. Nested records
 * and lists go through the same pair of functions one level down.
 */
#include "api/models.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "common/text.hpp"

namespace vantle::api {
namespace {

// Only writing acts on this flag; Reader accepts and ignores it, so one field list suits both
// visitors.
constexpr bool kOmitEmpty = true;

// ---- Field lists: one per record, shared by writing and reading ----

template <class T>
struct Schema;

// The macro ends at the head of Fields, so the braces after each use are that function's body. R
// is deduced as a const record when writing and a mutable one when reading. The type's spelling
// becomes kName, which Read hands to the JSON reader.
#define VANTLE_SCHEMA(Type)                          \
  template <>                                        \
  struct Schema<Type> {                              \
    static constexpr std::string_view kName = #Type; \
    template <class V, class R>                      \
    static void Fields(V& v, R& r);                  \
  };                                                 \
  template <class V, class R>                        \
  void Schema<Type>::Fields(V& v, R& r)

// Jobs and Launches are separate structs rather than Page instances, but have the same five
// members, so a template can serve them all.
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

// A default Launch shows the rules: id is 0 and left out, tags and statistic are null, and closed
// is still written as false because it lacks the flag.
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

// With only Name and IntegrationID set, just those two keys are written. A false closed is dropped
// too, so the output does not tell false from unset.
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

// The four nested records are converted by their own field lists: Json(field) when writing,
// DecodeJSON when reading.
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

#undef VANTLE_SCHEMA

// ---- Writing ----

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
    // IsZero has overloads for text, 64-bit integers and booleans only. A list or nested record
    // fails this compile-time test and is written even if the flag is set.
    if constexpr (requires { IsZero(field); }) {
      if (omit_empty && IsZero(field)) return;
    }
    out[key] = Json(field);
  }
};

template <class T>
void Write(Json& j, const T& record) {
  // Starting from an object makes a record whose fields are all omitted come out as {} rather than
  // null.
  j = Json::object();
  Writer w{j};
  Schema<T>::Fields(w, record);
}

// ---- Reading ----

// Reads the fields of one record; the first failure is kept and ends the reading.
struct Reader {
  const JsonObjectReader& in;
  Status status = Ok();

  template <class F>
  void operator()(const char* key, F& field, bool /*omit_empty*/ = false) {
    // Fields read before the failure keep their new values, so a failed decode can leave the
    // record partly filled.
    if (!status) return;
    // Scalars also have DecodeJSON overloads, but those know the field just as "value". Testing
    // for a scalar first lets in.Read receive the real key.
    if constexpr (requires { ReadJsonScalar(Json(), field, std::string_view()); }) {
      status = in.Read(key, field);
    } else if (const Json* value = in.Find(key)) {
      // A missing key gives a null pointer and skips this branch, leaving the member as it was.
      status = DecodeJSON(*value, field);
    }
  }
};

template <class T>
Status Read(const Json& j, T& record) {
  VANTLE_TRY_ASSIGN(auto in, JsonObjectReader::Open(j, Schema<T>::kName));
  Reader r{in};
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
// A type in the header's record list needs a field list above: the general Schema is only
// declared, so a missing one stops the build.
VANTLE_API_JSON_RECORDS(VANTLE_API_DEFINE_JSON)
#undef VANTLE_API_DEFINE_JSON

Status DecodeJSON(const Json& j, std::string& value) {
  // List elements arrive here without a key of their own, hence the fixed name.
  return ReadJsonScalar(j, value, "value");
}
Status DecodeJSON(const Json& j, std::int64_t& value) {
  return ReadJsonScalar(j, value, "value");
}
Status DecodeJSON(const Json& j, bool& value) {
  return ReadJsonScalar(j, value, "value");
}

}  // namespace vantle::api
