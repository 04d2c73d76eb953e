/*
 * Runs a local HTTP or HTTPS server that imitates a REST API from in-memory state, with faults
 * that can be armed and a log of requests. Bind loads the fixture, opens the log, arms the startup
 * faults, registers the routes and takes the port, so it has to succeed before Run; Stop may come
 * from another thread. Each connection has its own thread, and the library's hooks, the pre-checks
 * and the handlers share a thread-local record of the request being served. An API request passes
 * delay, drop, scripted reply and bearer check before its handler asks the state for an answer.
 * The post-routing hook then writes the log line from that record. Routes under /__admin/ skip
 * these pre-checks and the log.
 */
#include "server.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "faults.hpp"
#include "request_log.hpp"
#include "socket_drop.hpp"
#include "state.hpp"
#include "upload_sink.hpp"

namespace vantle::standin {
namespace {

using httplib::Request;
using httplib::Response;
using Clock = std::chrono::steady_clock;

// Caps only the raw text of a JSON body in its log line, at 65536 bytes; the parsed form beside it
// is not cut.
constexpr std::size_t kLoggedTextLimit = 64 * 1024;
// The optional first group lets the token endpoint answer below any path prefix too, so
// "/proxy/api/uaa/oauth/token" matches as well as the bare path.
const char* const kTokenPath = R"((/.*)?/api/uaa/oauth/token)";

// One thread per connection, so kept-alive connections never wait for a free worker however
// many a client opens. The shared block outlives the queue for threads still finishing.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  // Counts the connection before its thread starts. If the thread did the counting, shutdown could
  // see zero while a connection was still about to run.
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(shared_->mutex);
      ++shared_->running;
    }
    // The thread is detached and captures the shared block by value instead of `this`, so its last
    // steps do not depend on the queue object still existing.
    std::thread([shared = shared_, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(shared->mutex);
      --shared->running;
      shared->idle.notify_all();
    }).detach();
  }

  // Blocks until the count is back to zero. A connection counts until its function returns, so an
  // idle kept-alive client holds this up until its idle wait ends.
  void shutdown() override {
    std::unique_lock lock(shared_->mutex);
    shared_->idle.wait(lock, [this] { return shared_->running == 0; });
  }

 private:
  // Guarded by its own mutex; `running` is the number of connections accepted and not yet
  // finished, and `idle` is notified each time one ends.
  struct Shared {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// What the handlers learn about the request being served on this thread, for its log line.
struct Exchange {
  bool active = false;     // set when routing starts; a line without it was never routed
  bool logged = false;     // the line was already written (a dropped connection)
  bool keep_body = false;  // a scripted reply's body stays as it is, even when empty
  // Steady clock, so a change of the system time cannot distort the logged duration.
  Clock::time_point start;
  Json body;  // a summary set by handlers that read the body themselves
  // Stays "none" on routes that look at no credentials. Authenticate sets "missing", "malformed",
  // "unknown", "expired" or "ok"; the token endpoint sets "basic" or "other".
  std::string auth = "none";
  std::string account;
  // Filled only when Authenticate accepts the token; zero until then.
  std::int64_t account_id = 0;
  // The last fault applied wins: a request that was delayed and then got a scripted reply is
  // logged as "status", not "delay". Empty is logged as null.
  std::string fault;
};
// Thread-local works because one connection stays on one thread through routing, handler and
// logging. The same thread serves the later requests of a kept-alive connection, so the
// pre-routing hook must reset this for each of them.
thread_local Exchange current;

// Statuses outside the table, such as 418, read "Error"; a scripted reply may use any status, so
// the lookup must not fail.
std::string ReasonPhrase(int status) {
  static const std::map<int, std::string> phrases = {{200, "OK"},
                                                     {201, "Created"},
                                                     {204, "No Content"},
                                                     {400, "Bad Request"},
                                                     {401, "Unauthorized"},
                                                     {403, "Forbidden"},
                                                     {404, "Not Found"},
                                                     {405, "Method Not Allowed"},
                                                     {409, "Conflict"},
                                                     {413, "Payload Too Large"},
                                                     {429, "Too Many Requests"},
                                                     {500, "Internal Server Error"},
                                                     {502, "Bad Gateway"},
                                                     {503, "Service Unavailable"},
                                                     {504, "Gateway Timeout"}};
  auto it = phrases.find(status);
  return it == phrases.end() ? "Error" : it->second;
}

std::int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// UTC time with milliseconds. Seconds and milliseconds come from the same reading of the clock, so
// they cannot disagree: 1700000000123 ms since the epoch gives the fraction ".123".
std::string IsoTime() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  // The reentrant form is needed because many connection threads format times at once; gmtime
  // would share one static buffer.
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis));
  return text;
}

void SendJson(Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// The server's error body: timestamp, path, error, status, message.
void SendError(const Request& req, Response& res, int status, const std::string& message) {
  // `path` holds the request path without its query, and `error` is derived from the status, so
  // callers supply only the status and the message.
  SendJson(res, status,
           Json{{"timestamp", NowMillis()},
                {"path", req.path},
                {"error", ReasonPhrase(status)},
                {"status", status},
                {"message", message}});
}

// Turns an error from the state or from a parameter check into the reply, keeping the status
// chosen where the refusal arose.
void SendRefusal(const Request& req, Response& res, const ApiError& error) {
  SendError(req, res, error.status, error.message);
}

// Decodes form text: "a%20b+c" becomes "a b c". A percent sign without two hex digits after it is
// kept as it stands, so "100%" and "%zz" come through unchanged and stoi never sees a bad digit.
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() &&
               std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      // Skips the two digits; the loop's own increment then passes the percent sign.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Keeps letters, digits and "-_.~" and escapes every other byte, so a blank becomes "%20" rather
// than "+".
std::string PercentEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned matters here: byte 0xE9 gives the indexes 14 and 9 and so "%E9", while a signed char
  // could index before the start of the table.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Form fields in the order they were sent.
std::vector<std::pair<std::string, std::string>> ParseForm(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t start = 0;
  // The `<=` allows one last pass with an empty rest, which ends the loop cleanly: for "a=1&" the
  // second pass starts at 4, finds an empty pair, skips it and moves start to 5. An empty body
  // yields no fields.
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string pair = body.substr(start, end - start);
    if (!pair.empty()) {
      // Splits at the first "=" only, so "x=1=2" has the value "1=2". A pair without "=" becomes a
      // name with an empty value. Splitting comes before decoding, so an encoded "&" or "=" stays
      // part of its field.
      auto eq = pair.find('=');
      fields.emplace_back(PercentDecode(pair.substr(0, eq)),
                          eq == std::string::npos ? "" : PercentDecode(pair.substr(eq + 1)));
    }
    start = end + 1;
  }
  return fields;
}

// Exact, case-sensitive names of the form fields whose values BodyForLog replaces. A new
// credential field has to be added here, or its value ends up in the log.
bool IsSecretField(const std::string& name) {
  return name == "token" || name == "password" || name == "client_secret" ||
         name == "refresh_token" || name == "access_token";
}

// Ignores case, as header names and authorization schemes require. The length test must come
// first, because std::equal reads as many characters of the text as the prefix has.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// Header values as sent, except credentials: only the scheme of an authorization is kept.
Json HeadersForLog(const Request& req) {
  Json headers = Json::object();
  for (const auto& [name, value] : req.headers) {
    // The HTTP library adds these entries to the header table itself; the client did not send
    // them.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    std::string shown = value;
    if (StartsWith(name, "authorization") || StartsWith(name, "proxy-authorization")) {
      // "Bearer abc" is logged as "Bearer [redacted]". A value without a blank has no scheme that
      // can be told from the secret, so nothing of it is kept.
      auto blank = value.find(' ');
      shown =
          (blank == std::string::npos ? std::string() : value.substr(0, blank + 1)) + "[redacted]";
    } else if (StartsWith(name, "cookie")) {
      shown = "[redacted]";
    }
    // A header sent several times is joined into one value with ", ", because the JSON object
    // holds one entry per name.
    if (headers.contains(name)) {
      headers[name] = headers[name].get<std::string>() + ", " + shown;
    } else {
      headers[name] = shown;
    }
  }
  return headers;
}

// Session variables are the client's environment: their values stay out of the log.
bool RedactEnvironment(Json& body) {
  // Returns true only when a top-level "environment" array was found, even an empty one.
  // BodyForLog relies on this to decide whether the raw text may be logged too.
  if (!body.is_object()) return false;
  auto it = body.find("environment");
  if (it == body.end() || !it->is_array()) return false;
  for (auto& variable : *it) {
    if (variable.is_object() && variable.contains("value")) variable["value"] = "[redacted]";
  }
  return true;
}

// Describes a body that the library has already read into the request. Uploads are read piece by
// piece and set their own summary in `current.body`, which WriteLog prefers over this one.
Json BodyForLog(const Request& req) {
  const std::string& body = req.body;
  std::string type = req.get_header_value("Content-Type");
  if (body.empty()) return Json{{"kind", "empty"}, {"bytes", 0}};
  if (StartsWith(type, "application/json")) {
    Json summary{{"kind", "json"}, {"bytes", body.size()}};
    // The third argument turns exceptions off: malformed JSON gives a discarded value, which is
    // logged as null beside the raw text.
    Json parsed = Json::parse(body, nullptr, false);
    bool redacted = !parsed.is_discarded() && RedactEnvironment(parsed);
    // The raw text would still show the environment values, so it is left out once the parsed copy
    // has been redacted.
    if (!redacted) summary["text"] = body.substr(0, kLoggedTextLimit);
    summary["json"] = parsed.is_discarded() ? Json(nullptr) : parsed;
    return summary;
  }
  if (StartsWith(type, "application/x-www-form-urlencoded")) {
    Json fields = Json::array();
    for (const auto& [name, value] : ParseForm(body)) {
      // An array of name and value pairs rather than an object, so repeated fields and their order
      // stay visible in the log.
      fields.push_back(Json{{"name", name}, {"value", IsSecretField(name) ? "[redacted]" : value}});
    }
    return Json{{"kind", "form"}, {"bytes", body.size()}, {"fields", fields}};
  }
  return Json{{"kind", "raw"},
              {"bytes", body.size()},
              {"contentType", type},
              {"text", body.substr(0, 4096)}};
}

// Everything after the first "?" of the target, still encoded; empty when there is no query.
std::string QueryOf(const Request& req) {
  auto mark = req.target.find('?');
  return mark == std::string::npos ? "" : req.target.substr(mark + 1);
}

// A query parameter decoded the way forms are ("+" is a blank), which the HTTP library's own
// parameter table does not do; nullopt when absent.
std::optional<std::string> Param(const Request& req, const std::string& name) {
  // Parses the query again on each call. The first of several equal names wins, and a parameter
  // sent without a value is present with empty text, unlike an absent one.
  for (const auto& [key, value] : ParseForm(QueryOf(req))) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// For callers that need not tell an absent parameter from an empty one.
std::string TextParam(const Request& req, const std::string& name) {
  return Param(req, name).value_or("");
}

// The fallback applies only when the parameter is absent. Present but empty, not a number or out
// of range, it gives a 400, because stoll throws for each of these.
Reply<std::int64_t> IntParam(const Request& req, const std::string& name, std::int64_t fallback) {
  auto param = Param(req, name);
  if (!param) return fallback;
  const std::string& value = *param;
  try {
    std::size_t used = 0;
    std::int64_t n = std::stoll(value, &used);
    // stoll stops at the first character that is not a digit, so "12x" parses as 12 with used = 2.
    // Comparing with the length, 3, sends it to the refusal below.
    if (used == value.size()) return n;
  } catch (const std::exception&) {
  }
  return Refuse(400, "Parameter '" + name + "' must be a number, got '" + value + "'");
}

// A page of numbered records for whatever page is asked, saying there are ever more.
void SendEndlessPage(const Request& req, Response& res, int status) {
  // Unlike IntParam, bad or absent numbers are not refused: atoll turns them into 0, which means
  // page 0 here and is raised to a size of 1 below.
  const std::int64_t page = std::max<std::int64_t>(0, std::atoll(TextParam(req, "page").c_str()));
  std::int64_t size = std::atoll(TextParam(req, "size").c_str());
  size = std::clamp<std::int64_t>(size, 1, 1000);
  Json content = Json::array();
  for (std::int64_t i = 0; i < size; ++i) {
    // The ids run on from page to page without a gap: page 2 of size 3 holds 7, 8 and 9.
    content.push_back(Json{{"id", page * size + i + 1}, {"name", "p"}, {"isPublic", false}});
  }
  SendJson(res, status,
           Json{{"content", content},
                {"number", page},
                {"size", size},
                {"totalPages", std::int64_t{1} << 40},
                {"last", false}});
}

// "[1,1,1,…" for a minute, or until the client goes away.
void SendEndlessBody(Response& res, int status) {
  res.status = status;
  // The deadline is fixed when the reply is made and copied into the provider, which the library
  // calls repeatedly after this function has returned.
  const auto until = Clock::now() + std::chrono::minutes(1);
  res.set_chunked_content_provider(
      "application/json", [until, first = true](std::size_t, httplib::DataSink& sink) mutable {
        // Built once and shared by every endless reply: 65536 times "1,", or 131072 bytes.
        static const std::string chunk = [] {
          std::string ones;
          for (int i = 0; i < 65536; ++i) ones += "1,";
          return ones;
        }();
        if (first) {
          first = false;
          return sink.write("[", 1);
        }
        // Ending with done() closes the chunked transfer properly although the JSON array is never
        // closed, so a client sees a complete transfer with an unfinished document.
        if (Clock::now() >= until || !sink.is_writable()) {
          sink.done();
          return true;
        }
        return sink.write(chunk.data(), chunk.size());
      });
}

// The reply a test scripted: a status with its headers and a body given inline, from a file,
// endless, or a page that is never the last.
void SendScripted(const Request& req, Response& res, const ScriptedReply& reply) {
  if (!reply.retry_after.empty()) res.set_header("Retry-After", reply.retry_after);
  if (!reply.location.empty()) res.set_header("Location", reply.location);
  // Keeps the error handler from replacing an empty or streamed body with the standard error JSON.
  // An endless reply needs this too, since its `body` is empty while a provider supplies the
  // bytes.
  current.keep_body = true;
  if (reply.pager) return SendEndlessPage(req, res, reply.status);
  if (reply.endless) return SendEndlessBody(res, reply.status);
  res.status = reply.status;
  if (!reply.body_file.empty()) {
    // Read anew for each reply, so a change to the file shows in the next one. The iterators work
    // on the buffer and leave the stream's flags alone, so the test below catches a file that
    // could not be opened.
    std::ifstream in(reply.body_file, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) return SendError(req, res, 500, "cannot read " + reply.body_file);
    return res.set_content(body, reply.content_type);
  }
  // A body given as empty text counts as given and is sent empty; only a reply with no body at all
  // falls through to the standard error JSON.
  if (reply.body) return res.set_content(*reply.body, reply.content_type);
  current.keep_body = false;
  SendError(req, res, reply.status, "Injected failure");
}

// Reads the first group of the route's pattern, so it is meant for routes whose first group is
// `(\d+)`. The pattern admits only digits, which leaves a number too large for 64 bits as the case
// that gets the 400.
Reply<std::int64_t> PathId(const Request& req) {
  try {
    return std::stoll(req.matches[1].str());
  } catch (const std::exception&) {
    return Refuse(400, "Identifier out of range");
  }
}

// Refuses an empty or malformed body with 400. Any valid JSON passes, an array or a plain number
// included, so the shape is left to the function that receives it.
Reply<Json> JsonBody(const Request& req) {
  if (req.body.empty()) return Refuse(400, "Required request body is missing");
  Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded()) return Refuse(400, "JSON parse error: malformed request body");
  return body;
}

std::string RandomHex(std::size_t length) {
  // One engine per thread, seeded on first use, so that concurrent token requests need no lock.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out += hex[engine() % 16];
  return out;
}

// Bearer tokens handed out by the token endpoint.
class Tokens {
 public:
  // Without an expiry the token stays valid until Clear.
  struct Grant {
    std::int64_t account_id = 0;
    std::string username;
    std::optional<std::chrono::system_clock::time_point> expiry;
  };

  // Needs an account with a numeric "id" and a text "username"; other types make get() throw. The
  // token is 40 hex digits, and a lifetime of 0 yields one that is already expired when first
  // used.
  std::string Issue(const Json& account, std::optional<std::int64_t> lifetime_seconds) {
    std::string token = RandomHex(40);
    Grant grant{account["id"].get<std::int64_t>(), account["username"].get<std::string>(), {}};
    if (lifetime_seconds) {
      grant.expiry = std::chrono::system_clock::now() + std::chrono::seconds(*lifetime_seconds);
    }
    std::lock_guard lock(mutex_);
    grants_[token] = grant;
    return token;
  }

  // Returns a copy, so the caller holds no lock and a Clear at the same time cannot pull the grant
  // away. Expired grants are returned as well; Authenticate checks the expiry, which lets it tell
  // "expired" from "unknown".
  std::optional<Grant> Find(const std::string& token) const {
    std::lock_guard lock(mutex_);
    auto it = grants_.find(token);
    if (it == grants_.end()) return std::nullopt;
    return it->second;
  }

  void Clear() {
    std::lock_guard lock(mutex_);
    grants_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Grant> grants_;
};

}  // namespace

// Everything the handlers share. They run on many threads at once, so whatever changes while
// serving has to do its own locking or be atomic, as `held` is.
struct Server::Impl {
  Options options;
  // Kept in parsed form so that /__admin/reset can load it again without reading the file. Without
  // a fixture it stays an empty object.
  Json fixture = Json::object();
  State state;
  Faults faults;
  // Requests a delay fault holds back right now (GET /__admin/held).
  std::atomic<int> held{0};
  RequestLog log;
  Tokens tokens;
  // Null until Bind has got as far as creating it, which is why Run and Stop test it first.
  std::unique_ptr<httplib::Server> http;
  bool tls = false;

  // Pre-checks shared by every API route, in order: delay, drop, scripted reply, bearer token.
  // Returns true when the request was answered (or dropped) here.
  bool Intercept(const Request& req, Response& res, bool needs_token, bool body_read);
  std::optional<ApiError> Authenticate(const Request& req);
  bool CheckBearer(const Request& req, Response& res);
  void Dropped(const Request& req, Response& res);
  void WriteLog(const Request& req, const Response& res, bool dropped);

  // Wraps an API handler in the pre-checks and turns stray exceptions into a 500 reply.
  httplib::Server::Handler Api(std::function<void(const Request&, Response&)> handler,
                               bool needs_token = true);

  // Holds the request back by a delay fault's time (none for zero), counted in `held` meanwhile.
  void HoldBack(std::chrono::milliseconds delay);

  void Token(const Request& req, Response& res);
  void Upload(const Request& req, Response& res, const httplib::ContentReader& reader);
  // True when a body limit is set and the request announces a larger body.
  bool OverBodyLimit(const Request& req) const;
  void RegisterApi();
  void RegisterAdmin();
};

// Sleeps on the connection's own thread, so other connections go on. The count rises before the
// sleep and falls after it, so a test can poll /__admin/held until its request is waiting here.
void Server::Impl::HoldBack(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return;
  current.fault = "delay";
  ++held;
  std::this_thread::sleep_for(delay);
  --held;
}

// Faults come before the bearer check, so a scripted reply is sent whatever the credentials. A
// drop is taken before a reply is looked for, so a dropped request does not use up a scripted
// reply.
bool Server::Impl::Intercept(const Request& req, Response& res, bool needs_token, bool body_read) {
  HoldBack(faults.TakeDelay(req.method, req.path));
  if (body_read && faults.TakeDrop(req.method, req.path)) {
    current.fault = "drop";
    Dropped(req, res);
    return true;
  }
  if (auto reply = faults.TakeReply(req.method, req.path)) {
    current.fault = "status";
    SendScripted(req, res, *reply);
    return true;
  }
  // CheckBearer has already sent the 401 when it returns false, so true here means the handler
  // must not run.
  return needs_token && !CheckBearer(req, res);
}

// Looks the token up and records the outcome in `current` for the log line and the handlers.
// Returns nothing when the request may proceed, otherwise the 401 to send.
std::optional<ApiError> Server::Impl::Authenticate(const Request& req) {
  std::string header = req.get_header_value("Authorization");
  if (header.empty()) {
    current.auth = "missing";
    return ApiError{401, "Full authentication is required to access this resource"};
  }
  auto blank = header.find(' ');
  if (blank == std::string::npos || !StartsWith(header, "bearer ")) {
    current.auth = "malformed";
    return ApiError{401, "Bearer token is required"};
  }
  auto grant = tokens.Find(header.substr(blank + 1));
  if (!grant) {
    current.auth = "unknown";
    return ApiError{401, "Invalid access token"};
  }
  // Set before the expiry check, so the log names the account of an expired token too; the account
  // id is set only for a valid one.
  current.account = grant->username;
  // A token is expired from the very instant of its expiry on.
  if (grant->expiry && *grant->expiry <= std::chrono::system_clock::now()) {
    current.auth = "expired";
    return ApiError{401, "Access token expired"};
  }
  current.auth = "ok";
  current.account_id = grant->account_id;
  return std::nullopt;
}

// Returns true when the request may go on; otherwise the refusal is already in the response.
bool Server::Impl::CheckBearer(const Request& req, Response& res) {
  auto refusal = Authenticate(req);
  if (refusal) SendRefusal(req, res, *refusal);
  return !refusal;
}

// Writes the log line itself, with status 0, and sets `logged` so that the post-routing hook does
// not add a second line for the same request.
void Server::Impl::Dropped(const Request& req, Response& res) {
  DropConnection(req.local_port, req.remote_port);
  WriteLog(req, res, true);
  current.logged = true;
  res.status = 500;  // never reaches the client: the connection is gone
}

void Server::Impl::WriteLog(const Request& req, const Response& res, bool dropped) {
  // Control requests stay out of the log, so a test that arms faults or polls the state does not
  // disturb the lines and sequence numbers it is checking.
  if (req.path.rfind("/__admin/", 0) == 0) return;
  Json entry{{"time", IsoTime()},
             {"remotePort", req.remote_port},
             {"tls", tls},
             {"method", req.method},
             {"path", req.path},
             {"target", req.target},
             {"query", QueryOf(req)},
             {"headers", HeadersForLog(req)}};
  // Null means that no handler left a summary, so the body is described from the request itself.
  entry["body"] = current.body.is_null() ? BodyForLog(req) : current.body;
  entry["auth"] = current.auth;
  if (!current.account.empty()) entry["account"] = current.account;
  entry["fault"] = current.fault.empty() ? Json(nullptr) : Json(current.fault);
  entry["status"] = dropped ? 0 : res.status;
  entry["dropped"] = dropped;
  // Counts up to this call, delays included; the time for sending the reply is not part of it.
  entry["ms"] =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - current.start).count();
  log.Write(std::move(entry), req.remote_port);
}

httplib::Server::Handler Server::Impl::Api(std::function<void(const Request&, Response&)> handler,
                                           bool needs_token) {
  // Copies the handler into the closure, since the closure lives as long as the route does. Only
  // the handler is inside the try: what it throws, such as a JSON type error from a badly shaped
  // body, becomes a 500 with the exception's text.
  return [this, handler = std::move(handler), needs_token](const Request& req, Response& res) {
    if (Intercept(req, res, needs_token, true)) return;
    try {
      handler(req, res);
    } catch (const std::exception& e) {
      SendError(req, res, 500, e.what());
    }
  };
}

// Exchanges an API token, sent as a form with grant_type "apitoken", for a bearer token. Errors
// have the OAuth shape, `error` and `error_description`, instead of the API's usual error body.
void Server::Impl::Token(const Request& req, Response& res) {
  // Taken once as a copy, so a change through /__admin/token in the middle of a request cannot mix
  // two settings in one reply.
  TokenSettings settings = faults.Token();
  auto oauth_error = [&](int status, const std::string& error, const std::string& description) {
    SendJson(res, status, Json{{"error", error}, {"error_description", description}});
  };
  std::string authorization = req.get_header_value("Authorization");
  if (!authorization.empty())
    current.auth = StartsWith(authorization, "basic ") ? "basic" : "other";
  if (settings.refuse_basic && StartsWith(authorization, "basic ")) {
    oauth_error(401, "unauthorized", "Basic credentials are not accepted");
    return;
  }
  if (!StartsWith(req.get_header_value("Content-Type"), "application/x-www-form-urlencoded")) {
    oauth_error(400, "invalid_request", "Expected a form-encoded body");
    return;
  }
  std::string grant_type, api_token;
  // When a field is repeated the last value wins, while Param takes the first.
  for (const auto& [name, value] : ParseForm(req.body)) {
    if (name == "grant_type") grant_type = value;
    if (name == "token") api_token = value;
  }
  if (grant_type != "apitoken") {
    oauth_error(400, "unsupported_grant_type", "Unsupported grant type: " + grant_type);
    return;
  }
  auto account = state.AccountByApiToken(api_token);
  if (!account) {
    oauth_error(401, "invalid_token", "Invalid API token");
    return;
  }
  // This route has no bearer check to fill in the account, so it is set here for the log line.
  current.account = (*account)["username"].get<std::string>();
  std::string access = tokens.Issue(*account, settings.lifetime_seconds);
  if (settings.format == "form") {
    std::string body =
        "access_token=" + access + "&token_type=" + PercentEncode(settings.token_type);
    if (settings.lifetime_seconds)
      body += "&expires_in=" + std::to_string(*settings.lifetime_seconds);
    res.status = 200;
    res.set_content(body, "application/x-www-form-urlencoded");
    return;
  }
  Json reply{{"access_token", access}, {"token_type", settings.token_type}};
  if (settings.lifetime_seconds) {
    // The same lifetime as text or as a number: 3600 is sent as "3600" when `expires_as_text` is
    // set.
    reply["expires_in"] = settings.expires_as_text
                              ? Json(std::to_string(*settings.lifetime_seconds))
                              : Json(*settings.lifetime_seconds);
  }
  reply["scope"] = "api";
  SendJson(res, 200, reply);
}

// Judges by the announced length alone. A limit of 0 means none, a body of exactly the limit
// passes, and a request without Content-Length counts as 0.
bool Server::Impl::OverBodyLimit(const Request& req) const {
  if (options.max_body == 0) return false;
  return req.get_header_value<std::uint64_t>("Content-Length") > options.max_body;
}

// Does its own pre-checks instead of going through Api, because the body is still unread. Verdicts
// are only collected at first; apart from a drop, the body is then read to its end before any
// answer, so the next request on the connection starts at the right byte.
void Server::Impl::Upload(const Request& req, Response& res, const httplib::ContentReader& reader) {
  std::optional<ApiError> refusal;
  HoldBack(faults.TakeDelay(req.method, req.path));
  // Holds the number of bytes after which to cut the connection. A value of 0 still counts as an
  // armed drop, since the optional is tested and not the number.
  auto drop_after = faults.TakeDrop(req.method, req.path);
  if (drop_after) current.fault = "drop";
  std::optional<ScriptedReply> scripted;
  if (!drop_after) scripted = faults.TakeReply(req.method, req.path);
  if (scripted) current.fault = "status";
  if (!drop_after && !scripted && OverBodyLimit(req)) {
    // Like a proxy with a body limit: refused whatever the credentials, the body is read and
    // thrown away so the connection stays usable.
    scripted = ScriptedReply{.status = 413, .body = std::nullopt};
    current.fault = "size";
  }
  // Stays 0 unless every check passes; in that case `store` is false as well, so the sink below is
  // told to store nothing under that id.
  std::int64_t session_id = 0;
  if (!drop_after && !scripted) {
    // The checks run in this order and the first failure decides: token, then the `id` parameter,
    // then whether the state accepts an upload for that session.
    if (auto denied = Authenticate(req)) {
      refusal = denied;
    } else if (auto id = IntParam(req, "id", 0); !id) {
      refusal = id.error();
    } else if (auto target = state.CheckUploadTarget(*id); !target) {
      refusal = target.error();
    } else {
      session_id = *id;
    }
  }

  bool accepted = !drop_after && !scripted && !refusal;
  bool store = accepted && !options.discard_uploads;
  UploadSink sink(std::filesystem::path(options.data_dir) / std::to_string(session_id), store);
  bool dropped = false;
  auto receive = [&](const char* data, std::size_t length) {
    // Tested before the piece is written: with a drop after 1000 bytes and 900 counted so far, a
    // piece of 200 ends the reading and is not passed to the sink. Returning false makes the
    // reader stop.
    if (drop_after && sink.Bytes() + length >= *drop_after) {
      dropped = true;
      return false;
    }
    sink.Write(data, length);
    return true;  // keep reading after a storage error, so the connection stays in step
  };
  bool multipart = req.is_multipart_form_data();
  // The library has separate reader forms: for multipart it announces each part first, then
  // delivers its data through the same `receive`.
  if (multipart) {
    reader(
        [&](const httplib::MultipartFormData& part) {
          sink.Begin(part.name, part.filename, part.content_type);
          return true;
        },
        receive);
  } else {
    reader(receive);
  }
  // Finish is not called on a dropped upload, so the sink is never told that a cut-off file is
  // complete.
  bool finished = !dropped && sink.Finish();

  Json parts = Json::array();
  for (const auto& part : sink.Parts()) {
    parts.push_back(Json{{"name", part.field},
                         {"filename", part.file_name},
                         {"contentType", part.content_type},
                         {"size", part.size}});
  }
  // Set before any of the replies below, so the log line has the part details whatever the
  // outcome. `bytes` is the announced length with the multipart framing, `partBytes` what the sink
  // counted.
  current.body = Json{{"kind", multipart ? "multipart" : "raw"},
                      {"bytes", req.get_header_value<std::uint64_t>("Content-Length")},
                      {"partBytes", sink.Bytes()},
                      {"contentType", req.get_header_value("Content-Type")},
                      {"parts", parts}};
  // The second condition covers a drop after 0 bytes when no part data arrived: `receive` was
  // never called, yet 0 >= 0 holds.
  if (dropped || (drop_after && sink.Bytes() >= *drop_after)) {
    Dropped(req, res);
    return;
  }
  if (scripted) return SendScripted(req, res, *scripted);
  if (refusal) return SendRefusal(req, res, *refusal);
  if (!multipart) return SendError(req, res, 400, "Current request is not a multipart request");
  if (!finished || !sink.Error().empty()) {
    // Tests whether the sink's error text begins with these words. The wording ties the two
    // together: if it changes there, a bad file name is answered with 500 instead of 400.
    bool bad_name = sink.Error().rfind("invalid file name", 0) == 0;
    return SendError(req, res, bad_name ? 400 : 500, sink.Error());
  }
  std::vector<StoredFile> stored;
  for (const auto& part : sink.Parts()) {
    // With uploads discarded no part is marked as stored, so a part named "file" that has a file
    // name is counted instead and the session still records its upload.
    bool is_file = part.field == "file" && !part.file_name.empty();
    if (part.stored || (options.discard_uploads && is_file)) {
      stored.push_back(StoredFile{part.file_name, part.size});
    }
  }
  if (stored.empty()) return SendError(req, res, 400, "Required part 'file' is not present");
  state.RecordUpload(session_id, stored);
  res.status = 200;
}

// Binds each route to one call on the state; the small adapters below read the id or the body and
// turn the result into a reply. The library matches a pattern against the whole path, so `(\d+)`
// cannot capture "new" or "__search".
void Server::Impl::RegisterApi() {
  auto& s = *http;
  // Sends a result as 200 with its JSON, or its error as a refusal.
  auto with = [](const Request& req, Response& res, auto&& reply) {
    if (reply) {
      SendJson(res, 200, *reply);
    } else {
      SendRefusal(req, res, reply.error());
    }
  };
  // For calls that return no data: success is a 200 with an empty body.
  auto done = [](const Request& req, Response& res, const Reply<void>& reply) {
    if (reply) {
      res.status = 200;
    } else {
      SendRefusal(req, res, reply.error());
    }
  };
  // The returned handler captures `with` and `call` by value, because it runs long after this
  // function's locals are gone. The same holds for `with_body`.
  auto with_id = [with](auto&& call) {
    return [with, call](const Request& req, Response& res) {
      auto id = PathId(req);
      if (!id) return SendRefusal(req, res, id.error());
      with(req, res, call(*id));
    };
  };
  auto with_body = [with](auto&& call) {
    return [with, call](const Request& req, Response& res) {
      auto body = JsonBody(req);
      if (!body) return SendRefusal(req, res, body.error());
      with(req, res, call(*body));
    };
  };

  // Registered without the bearer check, since this is where a client gets its first token. The
  // faults still apply.
  s.Post(kTokenPath, Api([this](const Request& req, Response& res) { Token(req, res); }, false));

  s.Get("/api/uaa/account/me", Api([this](const Request& req, Response& res) {
          // Relies on the id that Authenticate stored on this thread just before, so this route
          // must keep its bearer check.
          auto account = state.Account(current.account_id);
          if (!account) return SendRefusal(req, res, account.error());
          SendJson(res, 200, *account);
        }));

  // Upload sessions and job runs.
  s.Post("/api/rs/upload/start",
         Api(with_body([this](const Json& b) { return state.StartJobRun(b); })));
  s.Get("/api/rs/upload/jobrun", Api([this, with](const Request& req, Response& res) {
          auto project = IntParam(req, "projectId", 0);
          if (!project) return SendRefusal(req, res, project.error());
          with(req, res,
               state.FindJobRun(*project, TextParam(req, "jobUid"), TextParam(req, "jobRunUid")));
        }));
  s.Post("/api/rs/upload/stop",
         Api(with_body([this](const Json& b) { return state.StopJobRun(b); })));
  s.Post("/api/rs/upload/session", Api([this, with](const Request& req, Response& res) {
           auto body = JsonBody(req);
           if (!body) return SendRefusal(req, res, body.error());
           bool manual = TextParam(req, "manual") == "true";
           with(req, res,
                manual ? state.CreateManualSession(*body) : state.CreateJobRunSession(*body));
         }));
  // Not wrapped in Api: the handler form with a content reader receives the body unread, and
  // Upload applies the faults and the token check itself.
  s.Post("/api/rs/upload/file",
         [this](const Request& req, Response& res, const httplib::ContentReader& reader) {
           Upload(req, res, reader);
         });
  s.Get(R"(/api/rs/jobrun/(\d+)/plan)",
        Api(with_id([this](std::int64_t id) { return state.JobRunPlan(id); })));

  // Jobs.
  s.Get("/api/rs/job", Api([this, with](const Request& req, Response& res) {
          auto project = IntParam(req, "projectId", 0);
          if (!project) return SendRefusal(req, res, project.error());
          // Tests for presence, not for content: "externalId=" with nothing after it still looks
          // up one job instead of listing them all.
          if (Param(req, "externalId")) {
            return with(req, res, state.JobByExternalId(*project, TextParam(req, "externalId")));
          }
          with(req, res, state.ListJobs(*project));
        }));
  s.Get(R"(/api/rs/job/(\d+))", Api(with_id([this](std::int64_t id) { return state.Job(id); })));

  // Launches.
  s.Get("/api/rs/launch/__search", Api([this, with](const Request& req, Response& res) {
          auto project = IntParam(req, "projectId", 0);
          if (!project) return SendRefusal(req, res, project.error());
          auto size = IntParam(req, "size", 20);
          if (!size) return SendRefusal(req, res, size.error());
          with(req, res, state.SearchLaunches(*project, TextParam(req, "rql"), *size));
        }));
  s.Get(R"(/api/rs/launch/(\d+))",
        Api(with_id([this](std::int64_t id) { return state.Launch(id); })));
  s.Get(R"(/api/rs/launch/(\d+)/statistic)",
        Api(with_id([this](std::int64_t id) { return state.LaunchStatistic(id); })));
  s.Get(R"(/api/rs/launch/(\d+)/progress)",
        Api(with_id([this](std::int64_t id) { return state.LaunchProgress(id); })));
  s.Post("/api/rs/launch/new",
         Api(with_body([this](const Json& b) { return state.CreateLaunch(b); })));
  s.Post("/api/rs/launch/merge",
         Api(with_body([this](const Json& b) { return state.MergeLaunches(b); })));
  s.Delete(R"(/api/rs/launch/(\d+))", Api([this, done](const Request& req, Response& res) {
             auto id = PathId(req);
             if (!id) return SendRefusal(req, res, id.error());
             done(req, res, state.DeleteLaunch(*id));
           }));
  s.Post(R"(/api/rs/launch/(\d+)/issue/export)",
         Api([this, done](const Request& req, Response& res) {
           auto id = PathId(req);
           if (!id) return SendRefusal(req, res, id.error());
           auto body = JsonBody(req);
           if (!body) return SendRefusal(req, res, body.error());
           done(req, res, state.AddIssues(*id, *body));
         }));
  // Registers two routes that differ only in the last path segment and the flag. The init-capture
  // `closed = closed` is needed because C++17 does not let a lambda capture a structured binding
  // directly.
  for (const auto& [action, closed] : {std::pair{"close", true}, std::pair{"reopen", false}}) {
    s.Post(std::string(R"(/api/rs/launch/(\d+)/)") + action,
           Api([this, done, closed = closed](const Request& req, Response& res) {
             auto id = PathId(req);
             if (!id) return SendRefusal(req, res, id.error());
             done(req, res, state.SetLaunchClosed(*id, closed));
           }));
  }

  // Projects and test cases.
  s.Get("/api/rs/project", Api([this, with](const Request& req, Response& res) {
          auto page = IntParam(req, "page", 0);
          if (!page) return SendRefusal(req, res, page.error());
          auto size = IntParam(req, "size", 20);
          if (!size) return SendRefusal(req, res, size.error());
          with(req, res, state.ListProjects(*page, *size));
        }));
  s.Get(R"(/api/rs/project/(\d+))",
        Api(with_id([this](std::int64_t id) { return state.Project(id); })));
  s.Get("/api/rs/testcase/__search", Api([this, with](const Request& req, Response& res) {
          auto project = IntParam(req, "projectId", 0);
          if (!project) return SendRefusal(req, res, project.error());
          auto page = IntParam(req, "page", 0);
          if (!page) return SendRefusal(req, res, page.error());
          auto size = IntParam(req, "size", 20);
          if (!size) return SendRefusal(req, res, size.error());
          with(req, res,
               state.SearchTestCases(*project, TextParam(req, "rql"), *page, *size,
                                     TextParam(req, "sort")));
        }));
}

// The control routes are registered bare, without Api, so an armed fault cannot hit the requests
// that arm, inspect or reset faults, and no token is needed.
void Server::Impl::RegisterAdmin() {
  auto& s = *http;
  // Builds a handler from a parser and a function that arms the result. An empty body is read as
  // "{}", so defaults can apply; malformed JSON reaches the parser as a discarded value. Nothing
  // is armed when the parser returns an error.
  auto arm = [this](auto parse, auto add) {
    return [parse, add](const Request& req, Response& res) {
      Json body = Json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
      auto fault = parse(body);
      if (!fault) return SendError(req, res, 400, fault.error());
      add(*fault);
      SendJson(res, 200, Json{{"armed", true}});
    };
  };
  s.Post("/__admin/fail",
         arm(ParseReplyFault, [this](ScriptedReply r) { faults.AddReply(std::move(r)); }));
  s.Post("/__admin/delay",
         arm(ParseDelayFault, [this](Delay d) { faults.AddDelay(std::move(d)); }));
  s.Post("/__admin/drop", arm(ParseDropFault, [this](Drop d) { faults.AddDrop(std::move(d)); }));
  s.Post("/__admin/token", [this](const Request& req, Response& res) {
    Json body = Json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
    // The current settings go in with the body as the starting point for the new ones.
    auto settings = ParseTokenSettings(body, faults.Token());
    if (!settings) return SendError(req, res, 400, settings.error());
    faults.SetToken(*settings);
    SendJson(res, 200, faults.Describe()["token"]);
  });
  s.Post("/__admin/tokens/revoke", [this](const Request&, Response& res) {
    // Bearer tokens issued so far are answered with 401 "Invalid access token" from here on; a
    // client has to ask the token endpoint for a new one.
    tokens.Clear();
    SendJson(res, 200, Json{{"revoked", true}});
  });
  s.Post("/__admin/reset", [this](const Request& req, Response& res) {
    faults.Reset();
    tokens.Clear();
    // Loads the fixture kept from Bind again. If that fails, faults and tokens are already cleared
    // but the log keeps its lines.
    auto loaded = state.Load(fixture);
    if (!loaded) return SendError(req, res, 500, loaded.error());
    log.Clear();
    SendJson(res, 200, Json{{"reset", true}});
  });
  s.Post("/__admin/log/clear", [this](const Request&, Response& res) {
    log.Clear();
    SendJson(res, 200, Json{{"cleared", true}});
  });
  s.Get("/__admin/state",
        [this](const Request&, Response& res) { SendJson(res, 200, state.Snapshot()); });
  s.Get("/__admin/faults",
        [this](const Request&, Response& res) { SendJson(res, 200, faults.Describe()); });
  s.Get("/__admin/held", [this](const Request&, Response& res) {
    SendJson(res, 200, Json{{"held", held.load()}});
  });
  s.Get("/__admin/health", [](const Request&, Response& res) {
    SendJson(res, 200, Json{{"ok", true}});
  });
}

Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

// Defined here rather than inline because the unique_ptr has to see the complete Impl to delete
// it.
Server::~Server() = default;

// Sets everything up in an order that matters and returns the port or the first error. Nothing is
// served yet; Run does that.
tl::expected<int, std::string> Server::Bind() {
  Impl& impl = *impl_;
  const Options& options = impl.options;
  std::error_code ec;
  // Comes before the log is opened, because the default log file lies inside this directory. A
  // directory that already exists is not an error.
  std::filesystem::create_directories(options.data_dir, ec);
  if (ec)
    return tl::unexpected<std::string>("cannot create " + options.data_dir + ": " + ec.message());
  if (!options.fixture.empty()) {
    std::ifstream in(options.fixture);
    if (!in) return tl::unexpected<std::string>("cannot read fixture " + options.fixture);
    impl.fixture = Json::parse(in, nullptr, false);
    if (impl.fixture.is_discarded()) {
      return tl::unexpected<std::string>("fixture " + options.fixture + " is not valid JSON");
    }
  }
  // Runs without a fixture too, then with an empty object, so the state is loaded either way.
  if (auto loaded = impl.state.Load(impl.fixture); !loaded)
    return tl::unexpected<std::string>(loaded.error());
  if (!impl.log.Open(options.log_file)) {
    return tl::unexpected<std::string>("cannot write the request log " + options.log_file);
  }
  // Token settings and faults from the command line are in place before the port is bound, so even
  // the first request meets them.
  impl.faults.SetTokenDefaults(options.token);
  for (const auto& reply : options.replies) impl.faults.AddReply(reply);
  for (const auto& delay : options.delays) impl.faults.AddDelay(delay);
  for (const auto& drop : options.drops) impl.faults.AddDrop(drop);

  if (!options.cert_file.empty()) {
    // With a client CA the handshake itself refuses a client that shows no certificate of it.
    const char* client_ca =
        options.client_ca_file.empty() ? nullptr : options.client_ca_file.c_str();
    auto server = std::make_unique<httplib::SSLServer>(options.cert_file.c_str(),
                                                       options.key_file.c_str(), client_ca);
    // The library ignores a client CA file it cannot load, and would then refuse every client.
    if (client_ca != nullptr && server->is_valid() &&
        sk_X509_OBJECT_num(
            X509_STORE_get0_objects(SSL_CTX_get_cert_store(server->ssl_context()))) == 0) {
      return tl::unexpected<std::string>("cannot load a certificate from the client CA file " +
                                         options.client_ca_file);
    }
    impl.http = std::move(server);
    impl.tls = true;
  } else {
    impl.http = std::make_unique<httplib::Server>();
  }
  // Covers a certificate or key that failed to load. The client CA test above runs only on a valid
  // server, so that a bad certificate is reported here and not as a CA error.
  if (!impl.http->is_valid())
    return tl::unexpected<std::string>("cannot load the certificate or key");

  auto& http = *impl.http;
  // The library takes ownership of the queue it gets from this factory.
  http.new_task_queue = [] { return new ThreadPerConnection(); };
  http.set_keep_alive_max_count(1000000);  // a kept-alive connection serves any number
  http.set_keep_alive_timeout(options.keep_alive_seconds);
  http.set_read_timeout(60);
  http.set_write_timeout(60);
  // Lifts the library's own limit so that large uploads reach Upload, where OverBodyLimit applies
  // the configured one.
  http.set_payload_max_length(std::numeric_limits<std::size_t>::max());
  // Runs before each routed request and clears what the previous request on the same connection
  // left behind. Returning Unhandled lets the normal routing go on.
  http.set_pre_routing_handler([](const Request&, Response&) {
    current = Exchange{};
    current.active = true;
    current.start = Clock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Gives errors without a body, such as an unknown path, the standard error JSON. Bodies that
  // handlers have set are left alone, and so are scripted replies marked with `keep_body`.
  http.set_error_handler([](const Request& req, Response& res) {
    if (res.body.empty() && !current.keep_body) {
      SendError(req, res, res.status,
                res.status == 404 ? "No handler found for " + req.method + " " + req.path
                                  : ReasonPhrase(res.status));
    }
  });
  // Writes the log line for each request that Dropped has not logged already. The reference to
  // `impl` stays valid because the Server owns both it and the HTTP server holding this hook.
  http.set_post_routing_handler([&impl](const Request& req, Response& res) {
    if (!current.active) {  // never routed: a request the library refused while reading it
      current = Exchange{};
      current.start = Clock::now();
    }
    if (!current.logged) impl.WriteLog(req, res, false);
    // Cleared so that a later request on this connection which the library refuses before routing
    // is recognised as such, and does not inherit this one's account and fault.
    current.active = false;
  });
  impl.RegisterApi();
  impl.RegisterAdmin();

  int port = options.port;
  // Port 0 lets the system choose a free one, and the number it chose is returned. Both ways bind
  // the loopback address only.
  if (port == 0) {
    port = http.bind_to_any_port("127.0.0.1");
    if (port < 0) return tl::unexpected<std::string>("cannot bind 127.0.0.1");
  } else if (!http.bind_to_port("127.0.0.1", port)) {
    return tl::unexpected<std::string>("cannot bind 127.0.0.1:" + std::to_string(port));
  }
  return port;
}

// Blocks while serving, until Stop is called. Returns false at once when Bind has not created the
// HTTP server.
bool Server::Run() {
  return impl_->http && impl_->http->listen_after_bind();
}

// Meant to be called from another thread, as Run occupies its own; it does nothing when there is
// no HTTP server yet.
void Server::Stop() {
  if (impl_->http) impl_->http->stop();
}

}  // namespace vantle::standin
