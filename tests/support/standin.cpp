#include "support/standin.hpp"

#include <httplib.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "path_pattern.hpp"
#include "support/temp_dir.hpp"

namespace vantle::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path ServerBinary() {
  // An empty STANDIN_SERVER counts as unset.
  if (const char* path = std::getenv("STANDIN_SERVER"); path && *path) return path;
  return STANDIN_SERVER_PATH;
}

// Starts `argv` with its standard output and error in the given files; the child dies with us.
Result<pid_t> Spawn(const std::vector<std::string>& argv, const fs::path& out,
                    const fs::path& err) {
  // Read before the fork, so that the child can tell whether its parent is still the same process.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return Fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Linux sends this signal when the thread that forked ends, so the server must be started from
    // a thread that outlives its use.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal will come, so the child has to notice
    // by itself and leave.
    if (getppid() != parent) _exit(127);
    int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out_fd < 0 || err_fd < 0) _exit(127);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which stay alive until execv replaces the process
    // image.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the exit handlers and stream buffers inherited
    // from the parent. Spawn has still returned a pid by then, so callers learn of the failure
    // from exit status 127.
    _exit(127);
  }
  return pid;
}

// Runs a helper program to the end; fails when it does not exit with status 0.
Status RunToEnd(const std::vector<std::string>& argv, const fs::path& dir) {
  auto pid = Spawn(argv, dir / "helper.out", dir / "helper.err");
  if (!pid) return Fail(pid.error());
  int status = 0;
  if (waitpid(*pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Fail(argv[0] + " failed: " + ReadFile(dir / "helper.err"));
  }
  return Ok();
}

// A self-signed certificate for 127.0.0.1 and localhost, valid for two days.
Status MakeCertificate(const fs::path& dir) {
  // execv does not search PATH, hence the absolute program path. "-nodes" leaves the key
  // unencrypted, so no passphrase is needed to load it.
  return RunToEnd({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                   "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", (dir / "key.pem").string(),
                   "-out", (dir / "cert.pem").string(), "-days", "2", "-subj", "/CN=localhost",
                   "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"},
                  dir);
}

Status AsStatus(const Result<Json>& reply) {
  if (!reply) return Fail(reply.error());
  return Ok();
}

}  // namespace

fs::path StandinServer::DefaultFixture() {
  return STANDIN_DEFAULT_FIXTURE;
}

Result<std::unique_ptr<StandinServer>> StandinServer::Start(StandinOptions options) {
  std::unique_ptr<StandinServer> server(new StandinServer());
  // Set before the first early return, since the destructor runs on those paths too and cleans up
  // only when owner_ matches the current process.
  server->owner_ = getpid();
  auto dir = MakeTempFolder("standin-");
  if (!dir) return Fail(dir.error());
  server->dir_ = *dir;
  server->tls_ = options.tls;

  std::vector<std::string> argv = {
      ServerBinary().string(),
      "--fixture",
      (options.fixture.empty() ? DefaultFixture() : options.fixture).string(),
      "--data-dir",
      server->DataDir().string(),
      "--log",
      server->LogFile().string(),
      "--port-file",
      (server->dir_ / "port").string()};
  if (options.tls) {
    VANTLE_TRY(MakeCertificate(server->dir_));
    server->cert_file_ = server->dir_ / "cert.pem";
    argv.insert(argv.end(), {"--cert", server->cert_file_.string(), "--key",
                             (server->dir_ / "key.pem").string()});
  }
  argv.insert(argv.end(), options.args.begin(), options.args.end());

  auto pid = Spawn(argv, server->dir_ / "server.out", server->dir_ / "server.err");
  if (!pid) return Fail(pid.error());
  server->pid_ = *pid;

  fs::path port_file = server->dir_ / "port";
  bool exited = false;
  // Ends early when the child exits, so a bad argument is reported at once rather than after the
  // timeout; exited tells the two outcomes apart.
  bool ready = WaitFor([&] {
    int status = 0;
    if (waitpid(server->pid_, &status, WNOHANG) == server->pid_) {
      exited = true;
      // waitpid has collected the child, so its number may be reused; -1 keeps Stop from
      // signalling a stranger.
      server->pid_ = -1;
      return true;
    }
    return fs::exists(port_file);
  });
  if (exited || !ready) {
    std::string why = exited ? "exited" : "did not start within 30 seconds";
    return Fail("stand-in server " + why + ": " + ReadFile(server->dir_ / "server.err"));
  }
  server->port_ = std::atoi(ReadFile(port_file).c_str());
  return server;
}

StandinServer::~StandinServer() {
  if (getpid() != owner_) return;
  Stop();
  // Setting STANDIN_KEEP, even to an empty value, leaves the folder with its logs and output in
  // place.
  if (!std::getenv("STANDIN_KEEP")) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
}

void StandinServer::Stop() {
  // The check makes a second call harmless. It also matters for kill, where 0 or -1 would address
  // a group of processes or nearly all of them.
  if (pid_ <= 0 || getpid() != owner_) return;
  kill(pid_, SIGTERM);
  int status = 0;
  bool gone = WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 5s);
  // After five seconds without an exit the child is killed, and the blocking waitpid then collects
  // it so that no zombie remains.
  if (!gone) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

std::string StandinServer::BaseURL() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

fs::path StandinServer::SessionDir(std::int64_t session_id) const {
  return DataDir() / std::to_string(session_id);
}

std::vector<Json> StandinServer::Requests() const {
  std::vector<Json> requests;
  std::ifstream in(LogFile());
  std::string line;
  while (std::getline(in, line)) {
    // Parses without exceptions, so a line that is not complete JSON is skipped instead of ending
    // the read.
    Json entry = Json::parse(line, nullptr, false);
    if (!entry.is_discarded()) requests.push_back(std::move(entry));
  }
  return requests;
}

std::vector<Json> StandinServer::RequestsTo(std::string_view path, std::string_view method) const {
  std::vector<Json> matching;
  for (auto& request : Requests()) {
    // An empty method accepts every request method.
    if (!method.empty() && request.value("method", "") != method) continue;
    if (standin::PathMatches(path, request.value("path", "")))
      matching.push_back(std::move(request));
  }
  return matching;
}

std::size_t StandinServer::ConnectionCount() const {
  // Counts distinct "conn" values: requests with 3, 3 and 5 give two connections. Entries without
  // the field all fall under 0 and count as one.
  std::set<int> connections;
  for (const auto& request : Requests()) connections.insert(request.value("conn", 0));
  return connections.size();
}

Result<Json> StandinServer::Admin(const std::string& method, const std::string& path,
                                  const Json& body) const {
  httplib::Client client(BaseURL());
  if (tls_) client.set_ca_cert_path(cert_file_.string());
  client.set_connection_timeout(30s);
  client.set_read_timeout(30s);
  // Any method other than "GET" is sent as a POST, and body is ignored for a GET.
  httplib::Result reply =
      method == "GET" ? client.Get(path) : client.Post(path, body.dump(), "application/json");
  if (!reply) return Fail("admin " + path + ": " + httplib::to_string(reply.error()));
  Json parsed = Json::parse(reply->body, nullptr, false);
  // Checked before the parse result, so an error reply that is not JSON is still reported with its
  // status and raw text.
  if (reply->status != 200) {
    std::string message = parsed.is_object() ? parsed.value("message", reply->body) : reply->body;
    return Fail("admin " + path + ": " + std::to_string(reply->status) + " " + message);
  }
  if (parsed.is_discarded()) return Fail("admin " + path + ": reply is not JSON");
  return parsed;
}

Status StandinServer::ScriptReply(const ReplyFault& fault) {
  Json body{{"path", fault.path}, {"status", fault.status}, {"count", fault.count}};
  if (!fault.method.empty()) body["method"] = fault.method;
  if (fault.body) body["body"] = *fault.body;
  if (!fault.content_type.empty()) body["contentType"] = fault.content_type;
  if (!fault.retry_after.empty()) body["retryAfter"] = fault.retry_after;
  if (fault.for_ms > 0) body["forMs"] = fault.for_ms;
  if (!fault.location.empty()) body["location"] = fault.location;
  if (!fault.body_file.empty()) body["bodyFile"] = fault.body_file;
  if (fault.endless) body["endless"] = true;
  if (fault.pager) body["pager"] = true;
  return AsStatus(Admin("POST", "/__admin/fail", body));
}

Status StandinServer::FailNext(const std::string& path, int status, int count) {
  return ScriptReply(ReplyFault{path, status, count});
}

Status StandinServer::Delay(const std::string& path, std::chrono::milliseconds delay, int count) {
  return AsStatus(Admin("POST", "/__admin/delay",
                        Json{{"path", path}, {"ms", delay.count()}, {"count", count}}));
}

Status StandinServer::DropNext(const std::string& path, std::uint64_t after_bytes, int count) {
  return AsStatus(Admin("POST", "/__admin/drop",
                        Json{{"path", path}, {"afterBytes", after_bytes}, {"count", count}}));
}

Status StandinServer::SetToken(const Json& settings) {
  return AsStatus(Admin("POST", "/__admin/token", settings));
}

Status StandinServer::SetTokenLifetime(std::optional<int> seconds) {
  // No value sends an explicit null rather than leaving the key out. Both branches are wrapped in
  // Json because the conditional needs one common type.
  return SetToken(Json{{"lifetime", seconds ? Json(*seconds) : Json(nullptr)}});
}

Status StandinServer::RefuseBasic(bool refuse) {
  return SetToken(Json{{"refuseBasic", refuse}});
}

Status StandinServer::RevokeTokens() {
  return AsStatus(Admin("POST", "/__admin/tokens/revoke", Json::object()));
}

Status StandinServer::Reset() {
  return AsStatus(Admin("POST", "/__admin/reset", Json::object()));
}

Status StandinServer::ClearLog() {
  return AsStatus(Admin("POST", "/__admin/log/clear", Json::object()));
}

Result<Json> StandinServer::State() const {
  return Admin("GET", "/__admin/state", Json());
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (condition()) return true;
    // Checks once more at the deadline, in case the condition came true since the last look. The
    // condition thus runs at least once, even with a zero timeout, and must tolerate repeated
    // calls.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(10ms);
  }
}

std::string HeaderOf(const Json& request, std::string_view name) {
  auto headers = request.find("headers");
  if (headers == request.end() || !headers->is_object()) return "";
  for (const auto& [key, value] : headers->items()) {
    // The sizes are compared first because std::equal reads as many characters from name as key
    // has.
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      // The first match wins and must be a JSON string, or get throws. A missing header and an
      // empty one both give "".
      return value.get<std::string>();
    }
  }
  return "";
}

}  // namespace vantle::testing
