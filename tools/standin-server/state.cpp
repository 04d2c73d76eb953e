/*
 * Keeps accounts, projects, jobs, launches, test cases, job runs and sessions in memory and
 * answers requests from them with JSON or a refusal carrying an HTTP status. Load fills the state
 * from a fixture; later requests start job runs, open sessions on launches and record files
 * against those sessions. Records refer to each other by id, so a lookup must cope with a target
 * that is gone. Public methods take mutex_ themselves, while the helpers ending in Locked expect
 * the caller to hold it. New ids for launches, tags, jobs, parameters, runs and sessions come from
 * one counter, next_id_.
 */
#include "state.hpp"

#include <algorithm>
#include <string>

#include "query_filter.hpp"

namespace vantle::standin {
namespace {

// Page falls back to this when the requested size is zero or negative.
constexpr std::int64_t kDefaultPageSize = 20;

// Accepts an integer or its text form, so 42 and "42" both give 42. An absent or null key gives
// the fallback. Other types throw, as does text that std::stoll cannot read; Load and StartJobRun,
// among others, turn those exceptions into error results.
std::int64_t IntOf(const Json& object, const char* key, std::int64_t fallback = 0) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_string()) return std::stoll(it->get<std::string>());
  throw Json::type_error::create(302, std::string("key ") + key + " is not an integer", &object);
}

// Absent and null both become an empty string, which StartJobRun treats as a missing uid. A value
// of another type is not converted: get throws.
std::string TextOf(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return "";
  return it->get<std::string>();
}

// The fallback covers absent and null only; a number or a string such as "true" throws instead of
// being read as a flag.
bool FlagOf(const Json& object, const char* key, bool fallback = false) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  return it->get<bool>();
}

// Returns a copy, so a caller can loop over the result directly. An absent or null key reads as an
// empty list, which lets a fixture leave out whole sections.
Json ArrayOf(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return Json::array();
  if (!it->is_array()) {
    throw Json::type_error::create(302, std::string("key ") + key + " is not an array", &object);
  }
  return *it;
}

// The paged envelope of list replies over one slice of `items`.
Json Page(const std::vector<Json>& items, std::int64_t page, std::int64_t size) {
  // Both values are corrected before the arithmetic: size is a divisor below, and a negative page
  // would produce negative indexes.
  if (size <= 0) size = kDefaultPageSize;
  if (page < 0) page = 0;
  auto total = static_cast<std::int64_t>(items.size());
  // Rounds up: 45 items at size 20 give (45 + 19) / 20 = 3 pages, and page 2, counted from zero,
  // holds items 40 to 44. With no items the count is 0 and "last" is still true, since 1 >= 0. A
  // page past the end returns empty content, not an error.
  std::int64_t total_pages = (total + size - 1) / size;
  Json content = Json::array();
  for (std::int64_t i = page * size; i < total && i < (page + 1) * size; ++i) {
    content.push_back(items[static_cast<std::size_t>(i)]);
  }
  return Json{{"size", size},
              {"number", page},
              {"totalPages", total_pages},
              {"last", page + 1 >= total_pages},
              {"content", std::move(content)}};
}

// Reads the keys with the const operator[], which requires them to exist. Every stored job must
// therefore carry all seven, as NormalizeJob and FindOrCreateJobLocked ensure; a new field has to
// be added in both before it is read here.
Json JobReply(const Json& job) {
  return Json{{"id", job["id"]},
              {"projectId", job["projectId"]},
              {"externalId", job["externalId"]},
              {"url", job["url"]},
              {"name", job["name"]},
              {"type", job["type"]},
              {"parameters", job["parameters"]}};
}

// Gives a fixture job the full set of keys, with 0 for missing numbers and "" for missing text.
// Keys it does not name are dropped. The empty "type" matters later: StartJobRun fills it from the
// request's "ci" object.
Json NormalizeJob(const Json& job) {
  Json parameters = Json::array();
  for (const auto& p : ArrayOf(job, "parameters")) {
    parameters.push_back(Json{{"id", IntOf(p, "id")},
                              {"name", TextOf(p, "name")},
                              {"defaultValue", TextOf(p, "defaultValue")}});
  }
  return Json{{"id", IntOf(job, "id")},
              {"projectId", IntOf(job, "projectId")},
              {"externalId", TextOf(job, "externalId")},
              {"url", TextOf(job, "url")},
              {"name", TextOf(job, "name")},
              {"type", TextOf(job, "type")},
              {"parameters", parameters}};
}

}  // namespace

// Replaces the whole state under one lock, so other threads see the old data or the result of the
// load, never a half-filled mixture. Sessions are cleared and not read from the fixture; they
// arise only from requests.
tl::expected<void, std::string> State::Load(const Json& fixture) {
  std::lock_guard lock(mutex_);
  accounts_.clear();
  projects_.clear();
  jobs_.clear();
  launches_.clear();
  test_cases_.clear();
  job_runs_.clear();
  sessions_.clear();
  std::int64_t max_id = 0;
  // Tracks the highest id seen so that next_id_ can start above it. Any new record kind that
  // shares the counter needs a call to this as well.
  auto note = [&max_id](std::int64_t id) { max_id = std::max(max_id, id); };
  try {
    for (const auto& a : ArrayOf(fixture, "accounts")) {
      Json account{{"id", IntOf(a, "id")},
                   {"username", TextOf(a, "username")},
                   {"email", TextOf(a, "email")},
                   {"firstName", TextOf(a, "firstName")},
                   {"lastName", TextOf(a, "lastName")},
                   {"enabled", FlagOf(a, "enabled", true)},
                   {"approved", FlagOf(a, "approved", true)},
                   {"apiTokens", ArrayOf(a, "apiTokens")}};
      accounts_.push_back(std::move(account));
    }
    for (const auto& p : ArrayOf(fixture, "projects")) {
      std::int64_t id = IntOf(p, "id");
      note(id);
      projects_[id] =
          Json{{"id", id}, {"name", TextOf(p, "name")}, {"isPublic", FlagOf(p, "isPublic")}};
    }
    for (const auto& j : ArrayOf(fixture, "jobs")) {
      Json job = NormalizeJob(j);
      std::int64_t id = job["id"].get<std::int64_t>();
      note(id);
      // Parameter ids count too, because FindOrCreateJobLocked draws ids for new parameters from
      // the same counter.
      for (const auto& p : job["parameters"]) note(p["id"].get<std::int64_t>());
      jobs_[id] = std::move(job);
    }
    for (const auto& l : ArrayOf(fixture, "launches")) {
      LaunchRecord launch;
      std::int64_t id = IntOf(l, "id");
      note(id);
      Json tags = Json::array();
      for (const auto& t : ArrayOf(l, "tags")) {
        note(IntOf(t, "id"));
        tags.push_back(Json{{"id", IntOf(t, "id")}, {"name", TextOf(t, "name")}});
      }
      launch.data = Json{{"id", id},
                         {"projectId", IntOf(l, "projectId")},
                         {"name", TextOf(l, "name")},
                         {"tags", tags},
                         {"closed", FlagOf(l, "closed")},
                         {"external", FlagOf(l, "external")}};
      for (const auto& s : ArrayOf(l, "statistic")) {
        launch.statistic.push_back(
            Json{{"status", TextOf(s, "status")}, {"count", IntOf(s, "count")}});
      }
      // A launch is ready unless the fixture says otherwise. With "ready" false, "readyAfterPolls"
      // decides when LaunchProgress switches it; left at 0, polling never does.
      launch.ready = FlagOf(l, "ready", true);
      launch.ready_after_polls = IntOf(l, "readyAfterPolls");
      launches_[id] = std::move(launch);
    }
    // Test cases must be loaded before job runs, whose plans look them up by id below.
    for (const auto& t : ArrayOf(fixture, "testCases")) {
      std::int64_t id = IntOf(t, "id");
      note(id);
      test_cases_[id] = Json{{"id", id},
                             {"projectId", IntOf(t, "projectId")},
                             {"name", TextOf(t, "name")},
                             {"fullName", TextOf(t, "fullName")}};
    }
    for (const auto& r : ArrayOf(fixture, "jobRuns")) {
      std::int64_t id = IntOf(r, "id");
      note(id);
      Json plan = Json::array();
      for (const auto& entry : ArrayOf(r, "plan")) {
        // A plan entry is either an object, whose id and selector are taken as they are, or a bare
        // test case id. For the bare id 12, the selector becomes the fullName of test case 12.
        if (entry.is_object()) {
          plan.push_back(Json{{"id", IntOf(entry, "id")}, {"selector", TextOf(entry, "selector")}});
          continue;
        }
        auto test_case = test_cases_.find(entry.get<std::int64_t>());
        if (test_case == test_cases_.end()) {
          // A dangling id fails the whole load through the catch below, so a typo in the fixture
          // shows up at once and not as a shorter plan.
          throw Json::other_error::create(501, "plan names unknown test case " + entry.dump(), &r);
        }
        plan.push_back(Json{{"id", test_case->first}, {"selector", test_case->second["fullName"]}});
      }
      job_runs_[id] = Json{{"id", id},
                           {"projectId", IntOf(r, "projectId")},
                           {"jobId", IntOf(r, "jobId")},
                           {"launchId", IntOf(r, "launchId")},
                           {"uid", TextOf(r, "uid")},
                           {"name", TextOf(r, "name")},
                           {"url", TextOf(r, "url")},
                           {"status", r.value("status", "in_progress")},
                           {"parameters", ArrayOf(r, "parameters")},
                           {"plan", plan}};
    }
  } catch (const std::exception& e) {
    // Drops whatever was read before the failure, leaving an empty state. The previous contents
    // are not restored, and next_id_ keeps its old value.
    accounts_.clear();
    projects_.clear();
    jobs_.clear();
    launches_.clear();
    test_cases_.clear();
    job_runs_.clear();
    return tl::unexpected<std::string>(std::string("bad fixture: ") + e.what());
  }
  // Generated ids start at 1000 or just above the highest noted id, whichever is greater: a
  // highest id of 57 gives 1000, and 2500 gives 2501.
  next_id_ = std::max<std::int64_t>(1000, max_id + 1);
  return {};
}

// Returns a copy of the first account holding the token, with its "apiTokens" list still inside.
// Account is the lookup that strips the list for replies.
std::optional<Json> State::AccountByApiToken(const std::string& api_token) const {
  std::lock_guard lock(mutex_);
  for (const auto& account : accounts_) {
    for (const auto& token : account["apiTokens"]) {
      // The type check comes first because get<std::string> would throw on a token that is not a
      // string.
      if (token.is_string() && token.get<std::string>() == api_token) return account;
    }
  }
  return std::nullopt;
}

Reply<Json> State::Account(std::int64_t account_id) const {
  std::lock_guard lock(mutex_);
  for (const auto& account : accounts_) {
    if (account["id"] == account_id) {
      // The tokens are erased from a copy, so the stored account can still be matched by
      // AccountByApiToken.
      Json reply = account;
      reply.erase("apiTokens");
      return reply;
    }
  }
  return Refuse(404, "account not found");
}

Reply<Json> State::ListProjects(std::int64_t page, std::int64_t size) const {
  std::lock_guard lock(mutex_);
  std::vector<Json> items;
  for (const auto& [id, project] : projects_) items.push_back(project);
  return Page(items, page, size);
}

Reply<Json> State::Project(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = projects_.find(id);
  if (it == projects_.end())
    return Refuse(404, "Project with id [" + std::to_string(id) + "] not found");
  return it->second;
}

Reply<Json> State::ListJobs(std::int64_t project_id) const {
  std::lock_guard lock(mutex_);
  if (!projects_.count(project_id)) {
    return Refuse(404, "Project with id [" + std::to_string(project_id) + "] not found");
  }
  std::vector<Json> items;
  for (const auto& [id, job] : jobs_) {
    if (job["projectId"] == project_id) items.push_back(JobReply(job));
  }
  // Puts every job on a single page by using their number as the size. The minimum of 1 matters
  // for an empty list: a size of 0 would make Page report the default of 20.
  return Page(items, 0, std::max<std::int64_t>(1, static_cast<std::int64_t>(items.size())));
}

Reply<Json> State::Job(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return Refuse(404, "Job with id [" + std::to_string(id) + "] not found");
  return JobReply(it->second);
}

// External ids are matched within one project, so two projects can use the same one. If a project
// holds duplicates, the first in the order of jobs_ is returned.
Reply<Json> State::JobByExternalId(std::int64_t project_id, const std::string& external_id) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, job] : jobs_) {
    if (job["projectId"] == project_id && job["externalId"] == external_id) return JobReply(job);
  }
  return Refuse(404, "Job with external id [" + external_id + "] not found");
}

// Copies only the data part of the record. Statistic, readiness, poll count and issues are kept in
// separate fields, so they do not appear in launch replies.
Json State::LaunchReplyLocked(const LaunchRecord& launch) const {
  return launch.data;
}

Reply<Json> State::SearchLaunches(std::int64_t project_id, const std::string& rql,
                                  std::int64_t size) const {
  // Parsing needs no shared state, so it runs before the lock. A bad query is thus refused with
  // 400 even when the project does not exist either.
  auto filter = QueryFilter::Parse(rql);
  if (!filter) return Refuse(400, "Cannot parse query: " + filter.error());
  std::lock_guard lock(mutex_);
  if (!projects_.count(project_id)) {
    return Refuse(404, "Project with id [" + std::to_string(project_id) + "] not found");
  }
  std::vector<Json> items;
  for (auto it = launches_.rbegin(); it != launches_.rend(); ++it) {  // newest first
    // The filter runs on the reply form, so a query can match only on fields that a client also
    // sees in the result.
    Json reply = LaunchReplyLocked(it->second);
    if (reply["projectId"] == project_id && filter->Matches(reply)) items.push_back(reply);
  }
  // Only the first page is available here: size caps the result, and "totalPages" shows whether
  // more launches matched.
  return Page(items, 0, size);
}

Reply<Json> State::Launch(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = launches_.find(id);
  if (it == launches_.end())
    return Refuse(404, "Launch with id [" + std::to_string(id) + "] not found");
  return LaunchReplyLocked(it->second);
}

Reply<Json> State::LaunchStatistic(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = launches_.find(id);
  if (it == launches_.end())
    return Refuse(404, "Launch with id [" + std::to_string(id) + "] not found");
  return it->second.statistic;
}

// Each call counts as a poll and may change the launch, which is why this query is not const.
Reply<Json> State::LaunchProgress(std::int64_t id) {
  std::lock_guard lock(mutex_);
  auto it = launches_.find(id);
  if (it == launches_.end())
    return Refuse(404, "Launch with id [" + std::to_string(id) + "] not found");
  LaunchRecord& launch = it->second;
  ++launch.polls;
  // The comparison is strict, so the configured number of polls still answers not ready. With
  // ready_after_polls at 2, polls 1 and 2 return false and poll 3 returns true. Once set, ready
  // stays true on later polls.
  if (!launch.ready && launch.ready_after_polls > 0 && launch.polls > launch.ready_after_polls) {
    launch.ready = true;
  }
  return Json{{"ready", launch.ready}};
}

// Draws the launch id first and then one id per tag. With next_id_ at 1000 and two tags, the
// launch is 1000, the tags are 1001 and 1002, and the counter ends at 1003. The caller must have
// checked the project.
std::int64_t State::CreateLaunchLocked(std::int64_t project_id, const std::string& name,
                                       const Json& tag_names) {
  std::int64_t id = next_id_++;
  Json tags = Json::array();
  if (tag_names.is_array()) {
    for (const auto& tag : tag_names) {
      // A tag that is not a string is named by its JSON text, so the number 7 becomes "7".
      tags.push_back(Json{{"id", next_id_++},
                          {"name", tag.is_string() ? tag.get<std::string>() : tag.dump()}});
    }
  }
  LaunchRecord launch;
  // An empty name is replaced by one built from the id, such as "Launch #1000".
  launch.data = Json{{"id", id},
                     {"projectId", project_id},
                     {"name", name.empty() ? "Launch #" + std::to_string(id) : name},
                     {"tags", tags},
                     {"closed", false},
                     {"external", false}};
  launches_[id] = std::move(launch);
  return id;
}

Reply<Json> State::CreateLaunch(const Json& request) {
  std::lock_guard lock(mutex_);
  std::int64_t project_id = IntOf(request, "projectId");
  if (!projects_.count(project_id)) {
    return Refuse(404, "Project with id [" + std::to_string(project_id) + "] not found");
  }
  auto tags = request.find("tags");
  // Without a "tags" key a null value is passed, which CreateLaunchLocked reads as no tags.
  std::int64_t id = CreateLaunchLocked(project_id, TextOf(request, "name"),
                                       tags == request.end() ? Json() : *tags);
  return LaunchReplyLocked(launches_[id]);
}

// Removes the launch alone. Sessions and job runs that name it stay, and CheckUploadTarget and
// CreateJobRunSession answer 404 when they follow the id.
Reply<void> State::DeleteLaunch(std::int64_t id) {
  std::lock_guard lock(mutex_);
  if (!launches_.erase(id))
    return Refuse(404, "Launch with id [" + std::to_string(id) + "] not found");
  return {};
}

Reply<void> State::AddIssues(std::int64_t id, const Json& issues) {
  if (!issues.is_array()) return Refuse(400, "expected a list of issues");
  std::lock_guard lock(mutex_);
  auto it = launches_.find(id);
  if (it == launches_.end())
    return Refuse(404, "Launch with id [" + std::to_string(id) + "] not found");
  // The whole list is checked before anything is stored, so the call adds all issues or none. If
  // the third of three lacks a name, the first two are not kept. An empty list is accepted and
  // changes nothing.
  for (const auto& issue : issues) {
    if (!issue.is_object() || TextOf(issue, "name").empty()) {
      return Refuse(400, "every issue needs a name");
    }
  }
  for (const auto& issue : issues) it->second.issues.push_back(issue);
  return {};
}

Reply<Json> State::MergeLaunches(const Json& request) {
  std::lock_guard lock(mutex_);
  std::int64_t from = IntOf(request, "from");
  std::int64_t to = IntOf(request, "to");
  // This must be refused before the work below: with one launch as both source and target, the
  // final erase would remove the very launch that is then returned.
  if (from == to) return Refuse(400, "cannot merge a launch into itself");
  auto source = launches_.find(from);
  auto target = launches_.find(to);
  if (source == launches_.end())
    return Refuse(404, "Launch with id [" + std::to_string(from) + "] not found");
  if (target == launches_.end())
    return Refuse(404, "Launch with id [" + std::to_string(to) + "] not found");
  for (const auto& pair : source->second.statistic) {
    // Counts are added per status: 3 passed in the source and 5 in the target make 8. A status the
    // target lacks is appended with its count.
    auto same = std::find_if(target->second.statistic.begin(), target->second.statistic.end(),
                             [&](const Json& s) { return s["status"] == pair["status"]; });
    if (same == target->second.statistic.end()) {
      target->second.statistic.push_back(pair);
    } else {
      (*same)["count"] = (*same)["count"].get<std::int64_t>() + pair["count"].get<std::int64_t>();
    }
  }
  // Sessions opened on the source move to the target, so their later uploads pass
  // CheckUploadTarget instead of failing on the erased launch.
  for (auto& [id, session] : sessions_) {
    if (session.data["launchId"] == from) session.data["launchId"] = to;
  }
  launches_.erase(source);
  return LaunchReplyLocked(target->second);
}

// Closing and reopening share this method, and setting the current value again succeeds. A closed
// launch makes new sessions and CheckUploadTarget answer 409.
Reply<void> State::SetLaunchClosed(std::int64_t id, bool closed) {
  std::lock_guard lock(mutex_);
  auto it = launches_.find(id);
  if (it == launches_.end())
    return Refuse(404, "Launch with id [" + std::to_string(id) + "] not found");
  it->second.data["closed"] = closed;
  return {};
}

// The sort text is a field name with an optional direction, as in "name,desc". An empty text sorts
// by ascending id.
Reply<Json> State::SearchTestCases(std::int64_t project_id, const std::string& rql,
                                   std::int64_t page, std::int64_t size,
                                   const std::string& sort) const {
  auto filter = QueryFilter::Parse(rql);
  if (!filter) return Refuse(400, "Cannot parse query: " + filter.error());
  std::string field = "id";
  bool descending = false;
  if (!sort.empty()) {
    auto comma = sort.find(',');
    field = sort.substr(0, comma);
    // Only the exact text "desc" reverses the order; "name", "name,asc" and "name,DESC" all sort
    // ascending.
    descending = comma != std::string::npos && sort.substr(comma + 1) == "desc";
    // Limits sorting to fields that every stored test case has, because the comparison below looks
    // the field up by name without checking for it.
    if (field != "id" && field != "name" && field != "fullName") {
      return Refuse(400, "Cannot sort by " + field);
    }
  }
  std::lock_guard lock(mutex_);
  if (!projects_.count(project_id)) {
    return Refuse(404, "Project with id [" + std::to_string(project_id) + "] not found");
  }
  std::vector<Json> items;
  for (const auto& [id, test_case] : test_cases_) {
    if (test_case["projectId"] == project_id && filter->Matches(test_case))
      items.push_back(test_case);
  }
  // Descending order swaps the operands. Negating the result would call equal items less than each
  // other, which breaks the ordering std::stable_sort requires. Items with equal keys keep the
  // order they had in test_cases_.
  std::stable_sort(items.begin(), items.end(), [&](const Json& a, const Json& b) {
    return descending ? b[field] < a[field] : a[field] < b[field];
  });
  return Page(items, page, size);
}

// Finds a run by the pair of uids that a client knows. The result points into job_runs_, so it may
// be used only while the caller holds mutex_ and the run is not erased.
const Json* State::FindJobRunLocked(std::int64_t project_id, const std::string& job_uid,
                                    const std::string& job_run_uid) const {
  for (const auto& [id, run] : job_runs_) {
    if (run["projectId"] != project_id || run["uid"] != job_run_uid) continue;
    // A run stores its job's numeric id, so the job uid is compared through the job's
    // "externalId". A run whose job is not in jobs_ is passed over.
    auto job = jobs_.find(run["jobId"].get<std::int64_t>());
    if (job != jobs_.end() && job->second["externalId"] == job_uid) return &run;
  }
  return nullptr;
}

Reply<Json> State::ExternalRunReplyLocked(const Json& job_run) const {
  return Json{{"projectId", job_run["projectId"]},
              {"launchId", job_run["launchId"]},
              {"jobId", job_run["jobId"]},
              {"jobRunId", job_run["id"]}};
}

// Resolves the job in three steps: a known numeric id, then a matching uid within the project,
// then a new job. Only a new job takes url and name from the request; an existing one keeps its
// own.
std::int64_t State::FindOrCreateJobLocked(std::int64_t project_id, const Json& job) {
  std::int64_t wanted = IntOf(job, "id");
  std::string uid = TextOf(job, "uid");
  Json* found = nullptr;
  // The count check keeps operator[] from inserting an empty job for an unknown id. An unknown or
  // zero id falls through to the uid search.
  if (wanted != 0 && jobs_.count(wanted)) found = &jobs_[wanted];
  for (auto& [id, existing] : jobs_) {
    if (!found && existing["projectId"] == project_id && existing["externalId"] == uid)
      found = &existing;
  }
  if (!found) {
    std::int64_t id = next_id_++;
    jobs_[id] = Json{{"id", id},
                     {"projectId", project_id},
                     {"externalId", uid},
                     {"url", TextOf(job, "url")},
                     {"name", TextOf(job, "name")},
                     {"type", ""},
                     {"parameters", Json::array()}};
    found = &jobs_[id];
  }
  // Parameters named for the first time become parameters of the job.
  for (const auto& p : ArrayOf(job, "parameters")) {
    auto& known = (*found)["parameters"];
    // Parameters are matched by name alone. One already known keeps its id and default value, even
    // if the request gives another default.
    bool present = std::any_of(known.begin(), known.end(),
                               [&](const Json& k) { return k["name"] == p.value("name", ""); });
    if (!present) {
      known.push_back(Json{{"id", next_id_++},
                           {"name", TextOf(p, "name")},
                           {"defaultValue", TextOf(p, "defaultValue")}});
    }
  }
  return (*found)["id"].get<std::int64_t>();
}

// Repeating a start with the same project, job uid and run uid returns the first run and creates
// nothing, so a client can retry. The JSON readers signal bad types by throwing, which the catch
// turns into a 400.
Reply<Json> State::StartJobRun(const Json& request) {
  try {
    std::lock_guard lock(mutex_);
    std::int64_t project_id = IntOf(request, "projectId");
    if (!projects_.count(project_id)) {
      return Refuse(404, "Project with id [" + std::to_string(project_id) + "] not found");
    }
    Json job = request.value("job", Json::object());
    Json run = request.value("jobRun", Json::object());
    Json launch = request.value("launch", Json::object());
    if (TextOf(job, "uid").empty()) return Refuse(400, "job uid is required");
    if (TextOf(run, "uid").empty()) return Refuse(400, "job run uid is required");
    if (const Json* existing =
            FindJobRunLocked(project_id, TextOf(job, "uid"), TextOf(run, "uid"))) {
      return ExternalRunReplyLocked(*existing);
    }
    std::int64_t launch_id = IntOf(launch, "id");
    // An unknown launch is refused before FindOrCreateJobLocked runs, so this refusal leaves no
    // new job or parameters behind.
    if (launch_id != 0 && !launches_.count(launch_id)) {
      return Refuse(404, "Launch with id [" + std::to_string(launch_id) + "] not found");
    }
    std::int64_t job_id = FindOrCreateJobLocked(project_id, job);
    if (auto ci = request.find("ci"); ci != request.end() && ci->is_object()) {
      // Fills the type only while it is empty; a type from the fixture or an earlier run is kept.
      if (jobs_[job_id]["type"] == "") jobs_[job_id]["type"] = TextOf(*ci, "type");
    }
    if (launch_id == 0) {
      std::string name = TextOf(launch, "name");
      // An unnamed launch takes its name from the job and the run: job "nightly" and run "#12"
      // give "nightly #12".
      if (name.empty()) name = TextOf(job, "name") + " " + TextOf(run, "name");
      launch_id = CreateLaunchLocked(project_id, name, launch.value("tags", Json()));
      // CreateLaunchLocked marks launches as not external, so the flag is set afterwards for one
      // opened by a job run. An existing launch named in the request keeps its flag.
      launches_[launch_id].data["external"] = true;
    }
    std::int64_t id = next_id_++;
    job_runs_[id] = Json{{"id", id},
                         {"projectId", project_id},
                         {"jobId", job_id},
                         {"launchId", launch_id},
                         {"uid", TextOf(run, "uid")},
                         {"name", TextOf(run, "name")},
                         {"url", TextOf(run, "url")},
                         {"status", "in_progress"},
                         {"parameters", ArrayOf(run, "parameters")},
                         {"plan", Json::array()}};
    return ExternalRunReplyLocked(job_runs_[id]);
  } catch (const std::exception& e) {
    return Refuse(400, std::string("malformed request: ") + e.what());
  }
}

Reply<Json> State::FindJobRun(std::int64_t project_id, const std::string& job_uid,
                              const std::string& job_run_uid) const {
  std::lock_guard lock(mutex_);
  const Json* run = FindJobRunLocked(project_id, job_uid, job_run_uid);
  if (!run) return Refuse(404, "Job run [" + job_run_uid + "] of job [" + job_uid + "] not found");
  return ExternalRunReplyLocked(*run);
}

// Changes only the status of the run, to the text the request gives. The launch stays open, so
// sessions can still be created for the run afterwards.
Reply<Json> State::StopJobRun(const Json& request) {
  try {
    std::lock_guard lock(mutex_);
    std::string job_uid = TextOf(request, "jobUid");
    std::string run_uid = TextOf(request, "jobRunUid");
    const Json* run = FindJobRunLocked(IntOf(request, "projectId"), job_uid, run_uid);
    if (!run) return Refuse(404, "Job run [" + run_uid + "] of job [" + job_uid + "] not found");
    // The search returns a const pointer, so the run is fetched again by id for writing. The id is
    // known to exist, so operator[] inserts nothing here.
    Json& stored = job_runs_[(*run)["id"].get<std::int64_t>()];
    stored["status"] = TextOf(request, "status");
    return ExternalRunReplyLocked(stored);
  } catch (const std::exception& e) {
    return Refuse(400, std::string("malformed request: ") + e.what());
  }
}

// Only runs from the fixture can have plan entries; those added by StartJobRun start with an empty
// plan, which is returned as an empty array and not as a 404.
Reply<Json> State::JobRunPlan(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = job_runs_.find(id);
  if (it == job_runs_.end())
    return Refuse(404, "Job run with id [" + std::to_string(id) + "] not found");
  return it->second["plan"];
}

// Stores the ids as given without looking them up, so callers must first check that the launch
// exists and is open.
Json State::NewSessionLocked(std::int64_t project_id, std::int64_t launch_id, std::int64_t job_id,
                             std::int64_t job_run_id, const Json& environment) {
  std::int64_t id = next_id_++;
  SessionRecord session;
  session.data = Json{{"id", id},
                      {"projectId", project_id},
                      {"launchId", launch_id},
                      {"jobId", job_id},
                      {"jobRunId", job_run_id}};
  // An environment that is not an array, including the null passed when the key is absent, leaves
  // the record's default in place.
  if (environment.is_array()) session.environment = environment;
  sessions_[id] = session;
  return session.data;
}

Reply<Json> State::CreateJobRunSession(const Json& request) {
  try {
    std::lock_guard lock(mutex_);
    const Json* run = nullptr;
    // A non-zero numeric id decides alone: if it is unknown the answer is 404, with no second
    // attempt by the uids. The uids are used only when the id is absent, null or 0.
    if (std::int64_t id = IntOf(request, "jobRunId"); id != 0) {
      auto it = job_runs_.find(id);
      if (it != job_runs_.end()) run = &it->second;
    } else {
      run = FindJobRunLocked(IntOf(request, "projectId"), TextOf(request, "jobUid"),
                             TextOf(request, "jobRunUid"));
    }
    if (!run) return Refuse(404, "Job run not found");
    std::int64_t launch_id = (*run)["launchId"].get<std::int64_t>();
    // The launch may have been deleted since the run started, so it is looked up again before its
    // closed flag is read.
    auto launch = launches_.find(launch_id);
    if (launch == launches_.end())
      return Refuse(404, "Launch with id [" + std::to_string(launch_id) + "] not found");
    if (launch->second.data["closed"].get<bool>()) return Refuse(409, "Launch is closed");
    return NewSessionLocked((*run)["projectId"].get<std::int64_t>(), launch_id,
                            (*run)["jobId"].get<std::int64_t>(), (*run)["id"].get<std::int64_t>(),
                            request.value("environment", Json()));
  } catch (const std::exception& e) {
    return Refuse(400, std::string("malformed request: ") + e.what());
  }
}

Reply<Json> State::CreateManualSession(const Json& request) {
  try {
    std::lock_guard lock(mutex_);
    std::int64_t launch_id = IntOf(request, "launchId");
    auto launch = launches_.find(launch_id);
    if (launch == launches_.end())
      return Refuse(404, "Launch with id [" + std::to_string(launch_id) + "] not found");
    if (launch->second.data["closed"].get<bool>()) return Refuse(409, "Launch is closed");
    // The two zeros stand for no job and no job run. The project comes from the launch, so the
    // request need not name it.
    return NewSessionLocked(launch->second.data["projectId"].get<std::int64_t>(), launch_id, 0, 0,
                            request.value("environment", Json()));
  } catch (const std::exception& e) {
    return Refuse(400, std::string("malformed request: ") + e.what());
  }
}

// Tells a caller whether files may be uploaded to the session, without storing anything. It
// follows the session to its launch, so deleting or closing the launch blocks sessions opened
// earlier too.
Reply<void> State::CheckUploadTarget(std::int64_t session_id) const {
  std::lock_guard lock(mutex_);
  auto session = sessions_.find(session_id);
  if (session == sessions_.end()) {
    return Refuse(404, "Session with id [" + std::to_string(session_id) + "] not found");
  }
  auto launch = launches_.find(session->second.data["launchId"].get<std::int64_t>());
  if (launch == launches_.end()) return Refuse(404, "Launch of the session not found");
  if (launch->second.data["closed"].get<bool>()) return Refuse(409, "Launch is closed");
  return {};
}

// Appends to the files already recorded, so several uploads to one session add up. It does not
// look at the launch's closed flag; that answer comes from CheckUploadTarget, which has to be
// asked first.
void State::RecordUpload(std::int64_t session_id, const std::vector<StoredFile>& files) {
  std::lock_guard lock(mutex_);
  auto session = sessions_.find(session_id);
  // With no return value to report it, an unknown session is ignored and the files are not
  // recorded.
  if (session == sessions_.end()) return;
  session->second.files.insert(session->second.files.end(), files.begin(), files.end());
}

// Copies the state under a single lock, so the parts agree with each other. It also shows what
// ordinary launch replies leave out, such as issues and poll counts, and taking it does not count
// as a poll.
Json State::Snapshot() const {
  std::lock_guard lock(mutex_);
  Json snapshot = Json::object();
  Json accounts = Json::array();
  for (const auto& account : accounts_) {
    // Copies only id and username, which keeps API tokens out of the snapshot.
    accounts.push_back(Json{{"id", account["id"]}, {"username", account["username"]}});
  }
  snapshot["accounts"] = accounts;
  snapshot["projects"] = Json::array();
  for (const auto& [id, project] : projects_) snapshot["projects"].push_back(project);
  snapshot["jobs"] = Json::array();
  for (const auto& [id, job] : jobs_) snapshot["jobs"].push_back(job);
  snapshot["launches"] = Json::array();
  for (const auto& [id, launch] : launches_) {
    Json entry = launch.data;
    entry["statistic"] = launch.statistic;
    entry["ready"] = launch.ready;
    entry["progressPolls"] = launch.polls;
    entry["issues"] = launch.issues;
    snapshot["launches"].push_back(entry);
  }
  // Test cases are given as a number, not a list.
  snapshot["testCaseCount"] = test_cases_.size();
  snapshot["jobRuns"] = Json::array();
  for (const auto& [id, run] : job_runs_) snapshot["jobRuns"].push_back(run);
  snapshot["sessions"] = Json::array();
  for (const auto& [id, session] : sessions_) {
    Json entry = session.data;
    entry["environment"] = session.environment;
    entry["files"] = Json::array();
    for (const auto& file : session.files) {
      entry["files"].push_back(Json{{"name", file.name}, {"size", file.size}});
    }
    snapshot["sessions"].push_back(entry);
  }
  return snapshot;
}

}  // namespace vantle::standin
