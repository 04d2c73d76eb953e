#include "http/transport.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/process.hpp"
#include "common/text.hpp"
#include "http/curl_library.hpp"
#include "http/json_body.hpp"
#include "http/url.hpp"
#include "version/version.hpp"

namespace vantle::http {
namespace {

// Stands in for the reason text when a status line has none, as in HTTP/2; an unlisted code gives
// an empty text.
std::string ReasonPhrase(int code) {
  switch (code) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 413:
      return "Request Entity Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// What the callbacks fill while a reply arrives.
struct Collector {
  const Exchange* exchange = nullptr;
  Response response;
  bool too_large = false;     // a 2xx body passed its limit: the exchange fails
  std::size_t discarded = 0;  // bytes of a 2xx body read but not kept
};

constexpr int kMaxRedirects = 10;

bool IsRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

bool IsSuccess(int code) {
  return code >= 200 && code <= 299;
}

// Called by libcurl once per header line, status lines included. It has to return the full size:
// any other value makes libcurl abort the transfer.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* c = static_cast<Collector*>(user);
  // The data has no terminating zero, so its length comes from the arguments.
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new reply starts (after a redirect or an interim 1xx): forget what came before.
    c->response = Response{};
    // "HTTP/1.1 404 Not Found" gives the code 404 and the reason "Not Found"; "HTTP/2 200" has no
    // reason, and the table makes it "200 OK".
    std::size_t sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? "" : line.substr(sp + 1);
    std::string_view code = rest.substr(0, rest.find(' '));
    c->response.StatusCode = std::atoi(std::string(code).c_str());
    std::string_view reason =
        rest.find(' ') == std::string_view::npos ? "" : rest.substr(rest.find(' ') + 1);
    std::string phrase =
        reason.empty() ? ReasonPhrase(c->response.StatusCode) : std::string(reason);
    c->response.Status = fmt::format("{} {}", c->response.StatusCode, phrase);
    // Without a phrase the format above would leave a blank after the number, so the bare number
    // is used.
    if (phrase.empty()) c->response.Status = std::to_string(c->response.StatusCode);
    return size * count;
  }
  std::size_t colon = line.find(':');
  // The blank line that ends the headers has no colon and is passed over. A repeated header gets
  // an entry for each occurrence.
  if (colon != std::string_view::npos) {
    c->response.Headers.emplace_back(std::string(line.substr(0, colon)),
                                     TrimSpace(line.substr(colon + 1)));
  }
  return size * count;
}

// Keeps the body up to its limit; past it the transfer stops (a short count ends it), so an
// endless reply is never read to its end.
std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* c = static_cast<Collector*>(user);
  const std::size_t n = size * count;
  const bool success = IsSuccess(c->response.StatusCode);
  if (success && !c->exchange->KeepSuccessBody) {
    // Not kept, but not read for ever either.
    c->discarded += n;
    if (c->discarded <= c->exchange->BodyLimit) return n;
    c->too_large = true;
    return 0;
  }
  const std::size_t limit =
      success ? c->exchange->BodyLimit : std::min(c->exchange->BodyLimit, kMaxErrorBodyBytes);
  std::string& body = c->response.Body;
  const std::size_t room = limit - std::min(limit, body.size());
  if (n <= room) {
    body.append(data, n);
    return n;
  }
  body.append(data, room);
  if (success) {
    c->too_large = true;
  } else {
    c->response.BodyCut = true;
  }
  return 0;
}

// A result other than 0 makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which RoundTrip reports
// as a cancellation.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ctx = static_cast<const concurrency::Context*>(user);
  return ctx != nullptr && ctx->Cancelled() ? 1 : 0;
}

// A file part streamed from disk with the size it had when the request was built. A read that
// ends early (the file was cut while it was sent) or fails ends the request at once: libcurl
// would otherwise wait for the bytes it announced until the time limit. A file that grew is sent
// up to its announced size, so the body stays well-formed.
struct StreamedFile {
  std::string Path;
  int Fd = -1;
  curl_off_t Size = 0;
  curl_off_t Sent = 0;
  std::string Failure;  // why the read ended the request

  ~StreamedFile() {
    if (Fd >= 0) ::close(Fd);
  }

  // Opens the path and takes its size; false when it cannot be opened (libcurl then reads the
  // path itself and reports the failure as before).
  bool Open() {
    Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (Fd < 0 || ::fstat(Fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    Size = static_cast<curl_off_t>(st.st_size);
    return true;
  }

  static std::size_t Read(char* buffer, std::size_t size, std::size_t items, void* arg) {
    auto* file = static_cast<StreamedFile*>(arg);
    const auto left = static_cast<std::size_t>(file->Size - file->Sent);
    const std::size_t want = std::min(size * items, left);
    if (want == 0) return 0;
    for (;;) {
      const ssize_t n = ::read(file->Fd, buffer, want);
      if (n > 0) {
        file->Sent += n;
        return static_cast<std::size_t>(n);
      }
      if (n < 0 && errno == EINTR) continue;
      file->Failure = n == 0
                          ? fmt::format("{} became shorter while it was sent ({} of {} bytes read)",
                                        file->Path, file->Sent, file->Size)
                          : fmt::format("reading {} failed while it was sent: {}", file->Path,
                                        std::strerror(errno));
      return CURL_READFUNC_ABORT;
    }
  }

  static int Seek(void* arg, curl_off_t offset, int origin) {
    auto* file = static_cast<StreamedFile*>(arg);
    if (origin != SEEK_SET || ::lseek(file->Fd, offset, SEEK_SET) < 0) return CURL_SEEKFUNC_FAIL;
    file->Sent = offset;
    return CURL_SEEKFUNC_OK;
  }
};

// Frees what one exchange allocated on a handle.
struct ExchangeResources {
  const CurlLibrary& lib;
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  std::vector<std::unique_ptr<StreamedFile>> streamed;  // outlive the mime parts that read them
  std::string empty_form;  // the body of a form without parts, which libcurl does not copy
  ~ExchangeResources() {
    if (headers != nullptr) lib.slist_free_all(headers);
    if (mime != nullptr) lib.mime_free(mime);
  }

  // Why a streamed file ended the request, if one did.
  const std::string* StreamFailure() const {
    for (const auto& file : streamed) {
      if (!file->Failure.empty()) return &file->Failure;
    }
    return nullptr;
  }
};

// Hands the checked certificate files to the handle; empty ones keep libcurl's defaults.
void SetTlsFiles(const CurlLibrary& lib, CURL* h, const TlsFiles& tls) {
  // libcurl copies string options like this one, so the settings' texts need not outlive the call.
  if (!tls.CAFile.empty()) lib.easy_setopt(h, CURLOPT_CAINFO, tls.CAFile.c_str());
  if (tls.OnlyCAFile) {
    // The built-in certificate folder would otherwise still be trusted beside the bundle.
    lib.easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  } else if (!tls.CADir.empty()) {
    lib.easy_setopt(h, CURLOPT_CAPATH, tls.CADir.c_str());
  }
  if (!tls.ClientCert.empty()) {
    lib.easy_setopt(h, CURLOPT_SSLCERT, tls.ClientCert.c_str());
    lib.easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
    // CheckTlsFiles fills the key path whenever it fills the certificate; both name the same file
    // when the certificate's file holds the key.
    lib.easy_setopt(h, CURLOPT_SSLKEY, tls.ClientKey.c_str());
    lib.easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
  }
}

bool Mentions(std::string_view text, std::initializer_list<std::string_view> words) {
  const std::string lower = ToLower(text);
  return std::any_of(words.begin(), words.end(),
                     [&lower](std::string_view w) { return lower.find(w) != std::string::npos; });
}

// The "Expire date" of the server's certificate, or "". A refused handshake leaves libcurl no
// certificate to report, so a second handshake that does not verify reads it; it only connects
// and sends nothing, so nothing reaches a server that is not trusted.
std::string CertificateExpiry(const CurlLibrary& lib, const std::string& url, long timeout_ms) {
  CURL* h = lib.easy_init();
  if (h == nullptr) return "";
  lib.easy_setopt(h, CURLOPT_URL, url.c_str());
  lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  lib.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
  lib.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  lib.easy_setopt(h, CURLOPT_CERTINFO, 1L);
  lib.easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  std::string expiry;
  curl_certinfo* info = nullptr;
  if (lib.easy_perform(h) == CURLE_OK &&
      lib.easy_getinfo(h, CURLINFO_CERTINFO, &info) == CURLE_OK && info != nullptr &&
      info->num_of_certs > 0) {
    constexpr std::string_view kKey = "Expire date:";
    for (curl_slist* field = info->certinfo[0]; field != nullptr; field = field->next) {
      std::string_view line(field->data);
      if (line.substr(0, kKey.size()) == kKey) expiry = TrimSpace(line.substr(kKey.size()));
    }
  }
  lib.easy_cleanup(h);
  return expiry;
}

// The server's certificate did not verify: name the server and what is wrong with it. Only an
// issuer nobody vouches for gets the advice to trust a private CA: for a certificate made out to
// another name or past its date, another CA bundle would not help.
std::string UntrustedServerError(const CurlLibrary& lib, const std::string& url, long timeout_ms,
                                 const std::string& reason) {
  auto parsed = Url::Parse(url);
  std::string server = parsed ? parsed->Host : url;
  if (Mentions(reason, {"expired"})) {
    std::string expiry = CertificateExpiry(lib, url, timeout_ms);
    if (expiry.empty())
      return fmt::format("the certificate of {} has expired ({})", server, reason);
    return fmt::format("the certificate of {} expired on {} ({})", server, expiry, reason);
  }
  if (Mentions(reason, {"subject name", "host name", "hostname", "does not match"})) {
    return fmt::format("the certificate of {} is for another name ({})", server, reason);
  }
  if (Mentions(reason, {"issuer", "self-signed", "self signed", "first certificate"})) {
    return fmt::format(
        "the certificate of {} is not trusted ({}); if the server uses a private CA, give its "
        "certificate with --ca-cert FILE",
        server, reason);
  }
  return fmt::format("the certificate of {} did not verify ({})", server, reason);
}

// "host:port" with the scheme's port made explicit, so "h" and "h:443" are one https origin.
std::string HostWithPort(const Url& url) {
  std::string host = ToLower(url.Host);
  const std::size_t bracket = host.rfind(']');
  const std::size_t colon = host.rfind(':');
  const bool has_port =
      colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  if (has_port) return host;
  return host + (url.Scheme == "https" ? ":443" : ":80");
}

bool SameOrigin(const Url& a, const Url& b) {
  return a.Scheme == b.Scheme && HostWithPort(a) == HostWithPort(b) && a.Userinfo == b.Userinfo;
}

// Where a redirect reply leads, when the exchange may follow it; else the error naming the reply.
Result<std::string> RedirectTarget(const Exchange& exchange, const std::string& from,
                                   const Response& reply, const std::string& location, int hops) {
  auto refuse = [&](std::string_view why) {
    return Fail(
        fmt::format("the server answered {} with a redirect to {}, which is not followed: {}",
                    ServerText(reply.Status), ServerText(location), why),
        ErrorKind::Http, reply.StatusCode);
  };
  if (!exchange.FollowRedirects) return refuse("this request is never redirected");
  auto base = Url::Parse(from);
  if (!base) return refuse("the request's address does not parse");
  auto target = base->Resolve(location);
  if (!target) return refuse("the address does not parse");
  if (base->Scheme == "https" && target->Scheme != "https") {
    return refuse("it leads from https to an unencrypted address");
  }
  if (!SameOrigin(*base, *target)) return refuse("it leads to another server");
  const int code = reply.StatusCode;
  if (exchange.Method != "GET" && code != 307 && code != 308) {
    return refuse(fmt::format("it would turn the {} into a GET", exchange.Method));
  }
  if (hops >= kMaxRedirects) return refuse(fmt::format("more than {} redirects", kMaxRedirects));
  return target->String();
}

long TimeoutMilliseconds(Duration timeout) {
  // 0 means "no limit" to libcurl: a limit below one millisecond is one millisecond.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  return static_cast<long>(std::max<std::int64_t>(1, ms));
}

bool HasFiles(const Exchange& exchange) {
  return exchange.Files != nullptr && !exchange.Files->empty();
}

// What every exchange sets on its handle: the address, the connection and TLS settings, the time
// limit and where the reply's header and body go.
void SetCommonOptions(const CurlLibrary& lib, CURL* h, const TransportSettings& settings,
                      const std::string& url, char* error_buffer, Collector& collector) {
  lib.easy_setopt(h, CURLOPT_URL, url.c_str());
  lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  // Redirects are judged by RoundTrip, never followed by libcurl on its own.
  lib.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  // Each pooled handle keeps one live connection: the pool's size bounds the idle connections.
  lib.easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  lib.easy_setopt(h, CURLOPT_TIMEOUT_MS, TimeoutMilliseconds(settings.Timeout));
  static const std::string user_agent = fmt::format("vantlectl/{}", version::Text());
  lib.easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
  if (settings.Insecure) {
    lib.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    lib.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  SetTlsFiles(lib, h, settings.Tls);
  lib.easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  lib.easy_setopt(h, CURLOPT_HEADERDATA, &collector);
  lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  lib.easy_setopt(h, CURLOPT_WRITEDATA, &collector);
}

void AddRequestHeaders(const CurlLibrary& lib, const Exchange& exchange, ExchangeResources& res) {
  for (const auto& [name, value] : exchange.Headers) {
    res.headers = lib.slist_append(res.headers, fmt::format("{}: {}", name, value).c_str());
  }
  // No "Expect: 100-continue" round trip before large bodies.
  res.headers = lib.slist_append(res.headers, "Expect:");
}

// libcurl posts a body; any other method with one is named on the handle.
void NameMethodOfBody(const CurlLibrary& lib, CURL* h, const Exchange& exchange) {
  if (exchange.Method != "POST") {
    lib.easy_setopt(h, CURLOPT_CUSTOMREQUEST, exchange.Method.c_str());
  }
}

// A form without parts is just its closing boundary.
void SetEmptyForm(const CurlLibrary& lib, CURL* h, const Exchange& exchange,
                  ExchangeResources& res) {
  const std::string boundary = "------------------------" + RandString(22);
  res.empty_form = "--" + boundary + "--\r\n";
  res.headers = lib.slist_append(
      res.headers, ("Content-Type: multipart/form-data; boundary=" + boundary).c_str());
  lib.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(res.empty_form.size()));
  lib.easy_setopt(h, CURLOPT_POSTFIELDS, res.empty_form.data());
  NameMethodOfBody(lib, h, exchange);
}

// One "file" part per file: from memory when the exchange holds its content, else streamed from
// disk in chunks while sending, never held whole in memory.
void SetFileForm(const CurlLibrary& lib, CURL* h, const Exchange& exchange,
                 ExchangeResources& res) {
  res.mime = lib.mime_init(h);
  const auto* contents = exchange.FileContents;
  for (std::size_t i = 0; i < exchange.Files->size(); ++i) {
    const std::string& path = (*exchange.Files)[i];
    curl_mimepart* part = lib.mime_addpart(res.mime);
    lib.mime_name(part, "file");
    if (contents != nullptr && i < contents->size() && (*contents)[i]) {
      // Parts in memory are written together: libcurl sends each part streamed from a file
      // with a write of its own.
      lib.mime_data(part, (*contents)[i]->data(), (*contents)[i]->size());
    } else {
      auto file = std::make_unique<StreamedFile>();
      file->Path = path;
      if (file->Open()) {
        lib.mime_data_cb(part, file->Size, &StreamedFile::Read, &StreamedFile::Seek, nullptr,
                         file.get());
        res.streamed.push_back(std::move(file));
      } else {
        lib.mime_filedata(part, path.c_str());
      }
    }
    lib.mime_filename(part, std::filesystem::path(path).filename().c_str());
    lib.mime_type(part, "application/octet-stream");
  }
  lib.easy_setopt(h, CURLOPT_MIMEPOST, res.mime);
  NameMethodOfBody(lib, h, exchange);
}

// Encodes the exchange's body: a form of files, an empty form, none, or the body text.
void SetBody(const CurlLibrary& lib, CURL* h, const Exchange& exchange, ExchangeResources& res) {
  const bool has_files = HasFiles(exchange);
  if (exchange.Multipart && !has_files) {
    SetEmptyForm(lib, h, exchange, res);
  } else if (has_files) {
    SetFileForm(lib, h, exchange, res);
  } else if (exchange.Method == "GET") {
    lib.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (exchange.Method == "HEAD") {
    lib.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (exchange.Body.empty() && exchange.Method != "POST" && exchange.Method != "PUT" &&
             exchange.Method != "PATCH") {
    lib.easy_setopt(h, CURLOPT_CUSTOMREQUEST, exchange.Method.c_str());
  } else {
    lib.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.Body.size()));
    lib.easy_setopt(h, CURLOPT_POSTFIELDS, exchange.Body.data());
    NameMethodOfBody(lib, h, exchange);
  }
}

// The error of an exchange libcurl ended with `rc`: a stop, a time limit, an untrusted server, a
// file to upload that could not be read, or libcurl's own reason.
Error ExchangeFailure(const CurlLibrary& lib, CURLcode rc, const std::string& reason,
                      const std::string& url, long timeout_ms, bool has_files,
                      const ExchangeResources& res) {
  if (const std::string* cut = res.StreamFailure()) {
    return Error(fmt::format("reading a file to upload failed: {}", *cut), ErrorKind::Transport);
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK) return Error("context canceled", ErrorKind::Canceled);
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    return Error(fmt::format("{} (time limit exceeded)", reason), ErrorKind::Timeout);
  }
  if (rc == CURLE_PEER_FAILED_VERIFICATION) {
    return Error(UntrustedServerError(lib, url, timeout_ms, reason), ErrorKind::Transport);
  }
  if (rc == CURLE_READ_ERROR && has_files) {
    // A file vanished or became unreadable after the request was built.
    return Error(fmt::format("reading a file to upload failed: {}", reason), ErrorKind::Transport);
  }
  return Error(reason, ErrorKind::Transport);
}

}  // namespace

// MaxIdle 0 means the default of 2 idle handles, a negative number means none are kept, and a
// positive one is taken as it is.
Transport::Transport(TransportSettings settings) : settings_(settings) {
  if (settings_.MaxIdle == 0) {
    max_idle_ = 2;
  } else if (settings_.MaxIdle < 0) {
    max_idle_ = 0;
  } else {
    max_idle_ = static_cast<std::size_t>(settings_.MaxIdle);
  }
}

// Frees only the idle handles. An exchange still running would return its handle to this object,
// so all of them have to end first.
Transport::~Transport() {
  // Handles exist only when the library was loaded.
  for (void* h : idle_) (*Curl())->easy_cleanup(static_cast<CURL*>(h));
}

void* Transport::Acquire(const CurlLibrary& lib) {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      // Takes the handle returned last, whose connection has been idle for the shortest time and
      // is the likeliest to be still open.
      void* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  return lib.easy_init();
}

void Transport::Release(const CurlLibrary& lib, void* handle) {
  auto* h = static_cast<CURL*>(handle);
  // Reset keeps the handle's live connection, so the next exchange reuses it.
  lib.easy_reset(h);
  {
    std::lock_guard lock(mu_);
    // When the pool is full the handle is freed below, after the lock is released, so closing its
    // connection holds up no other exchange.
    if (idle_.size() < max_idle_) {
      idle_.push_back(h);
      return;
    }
  }
  lib.easy_cleanup(h);
}

Result<Response> Transport::RoundTrip(const Exchange& exchange) {
  std::string url = exchange.URL;
  for (int hops = 0;; ++hops) {
    VANTLE_TRY_ASSIGN(Response reply, RoundTripOnce(exchange, url));
    if (!IsRedirect(reply.StatusCode)) return reply;
    const std::string location = HeaderValue(reply.Headers, "Location");
    if (location.empty()) return reply;  // nowhere to go: a reply like any other
    VANTLE_TRY_ASSIGN(url, RedirectTarget(exchange, url, reply, location, hops));
  }
}

Result<Response> Transport::RoundTripOnce(const Exchange& exchange, const std::string& url) {
  VANTLE_TRY_ASSIGN(const CurlLibrary* curl, Curl());
  const CurlLibrary& lib = *curl;
  CURL* h = static_cast<CURL*>(Acquire(lib));
  if (h == nullptr) return Fail("cannot create an HTTP handle", ErrorKind::Transport);
  struct Returner {
    Transport* t;
    const CurlLibrary& lib;
    CURL* h;
    ~Returner() { t->Release(lib, h); }
  } returner{this, lib, h};

  ExchangeResources res{lib};
  Collector collector;
  collector.exchange = &exchange;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  SetCommonOptions(lib, h, settings_, url, error_buffer, collector);
  if (exchange.Cancel != nullptr) {
    lib.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    lib.easy_setopt(h, CURLOPT_XFERINFODATA, exchange.Cancel);
    lib.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  AddRequestHeaders(lib, exchange, res);
  SetBody(lib, h, exchange, res);
  lib.easy_setopt(h, CURLOPT_HTTPHEADER, res.headers);

  CURLcode rc = lib.easy_perform(h);
  if (rc == CURLE_WRITE_ERROR && collector.too_large) {
    return Fail(fmt::format("reply too large: more than {} MiB", exchange.BodyLimit >> 20),
                ErrorKind::Transport);
  }
  // An error reply whose body was cut is still the server's answer.
  if (rc == CURLE_WRITE_ERROR && collector.response.BodyCut) rc = CURLE_OK;
  if (rc != CURLE_OK) {
    const std::string reason = error_buffer[0] != '\0' ? error_buffer : lib.easy_strerror(rc);
    return Fail(ExchangeFailure(lib, rc, reason, url, TimeoutMilliseconds(settings_.Timeout),
                                HasFiles(exchange), res));
  }
  long code = 0;
  lib.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  collector.response.StatusCode = static_cast<int>(code);
  return std::move(collector.response);
}

}  // namespace vantle::http
