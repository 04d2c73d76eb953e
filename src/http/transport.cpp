#include "http/transport.hpp"

#include <curl/curl.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "common/process.hpp"
#include "common/text.hpp"

namespace vantle::http {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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
  std::size_t dropped = 0;
};

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* c = static_cast<Collector*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new reply starts (after a redirect or an interim 1xx): forget what came before.
    c->response = Response{};
    std::size_t sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? "" : line.substr(sp + 1);
    std::string_view code = rest.substr(0, rest.find(' '));
    c->response.status_code = std::atoi(std::string(code).c_str());
    std::string_view reason =
        rest.find(' ') == std::string_view::npos ? "" : rest.substr(rest.find(' ') + 1);
    std::string phrase =
        reason.empty() ? ReasonPhrase(c->response.status_code) : std::string(reason);
    c->response.status = fmt::format("{} {}", c->response.status_code, phrase);
    if (phrase.empty()) c->response.status = std::to_string(c->response.status_code);
    return size * count;
  }
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    c->response.headers.emplace_back(std::string(line.substr(0, colon)),
                                     TrimSpace(line.substr(colon + 1)));
  }
  return size * count;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* c = static_cast<Collector*>(user);
  std::size_t n = size * count;
  int code = c->response.status_code;
  bool keep = c->exchange->keep_success_body || code < 200 || code > 299;
  if (keep) {
    std::size_t room =
        c->exchange->body_limit - std::min(c->exchange->body_limit, c->response.body.size());
    c->response.body.append(data, std::min(n, room));
  }
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ctx = static_cast<const concurrency::Context*>(user);
  return ctx != nullptr && ctx->Cancelled() ? 1 : 0;
}

// Frees what one exchange allocated on a handle.
struct ExchangeResources {
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  ~ExchangeResources() {
    if (headers != nullptr) curl_slist_free_all(headers);
    if (mime != nullptr) curl_mime_free(mime);
  }
};

}  // namespace

Transport::Transport(TransportSettings settings) : settings_(settings) {
  GlobalInit();
  if (settings_.max_idle == 0) {
    max_idle_ = 2;
  } else if (settings_.max_idle < 0) {
    max_idle_ = 0;
  } else {
    max_idle_ = static_cast<std::size_t>(settings_.max_idle);
  }
}

Transport::~Transport() {
  for (void* h : idle_) curl_easy_cleanup(static_cast<CURL*>(h));
}

void* Transport::Acquire() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      void* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  return curl_easy_init();
}

void Transport::Release(void* handle) {
  auto* h = static_cast<CURL*>(handle);
  // Reset keeps the handle's live connection, so the next exchange reuses it.
  curl_easy_reset(h);
  {
    std::lock_guard lock(mu_);
    if (idle_.size() < max_idle_) {
      idle_.push_back(h);
      return;
    }
  }
  curl_easy_cleanup(h);
}

Result<Response> Transport::RoundTrip(const Exchange& exchange) {
  CURL* h = static_cast<CURL*>(Acquire());
  if (h == nullptr) return Fail("cannot create an HTTP handle", ErrorKind::Transport);
  struct Returner {
    Transport* t;
    CURL* h;
    ~Returner() { t->Release(h); }
  } returner{this, h};

  ExchangeResources res;
  Collector collector;
  collector.exchange = &exchange;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, exchange.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  // Each pooled handle keeps one live connection: the pool's size bounds the idle connections.
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(
      h, CURLOPT_TIMEOUT_MS,
      static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(settings_.timeout).count()));
  curl_easy_setopt(h, CURLOPT_USERAGENT, "vantlectl/" VANTLE_VERSION);
  if (settings_.insecure) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &collector);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &collector);
  if (exchange.cancel != nullptr) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, exchange.cancel);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  for (const auto& [name, value] : exchange.headers) {
    res.headers = curl_slist_append(res.headers, fmt::format("{}: {}", name, value).c_str());
  }
  // No "Expect: 100-continue" round trip before large bodies.
  res.headers = curl_slist_append(res.headers, "Expect:");

  bool has_files = exchange.files != nullptr && !exchange.files->empty();
  std::string empty_multipart;
  if (exchange.multipart && !has_files) {
    // A form without parts is just its closing boundary.
    std::string boundary = "------------------------" + RandString(22);
    empty_multipart = "--" + boundary + "--\r\n";
    res.headers = curl_slist_append(
        res.headers, ("Content-Type: multipart/form-data; boundary=" + boundary).c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(empty_multipart.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, empty_multipart.data());
    if (exchange.method != "POST") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
    }
  } else if (has_files) {
    res.mime = curl_mime_init(h);
    for (const std::string& path : *exchange.files) {
      curl_mimepart* part = curl_mime_addpart(res.mime);
      curl_mime_name(part, "file");
      // File data is read from disk in chunks while sending, never held whole in memory.
      curl_mime_filedata(part, path.c_str());
      curl_mime_filename(part, std::filesystem::path(path).filename().c_str());
      curl_mime_type(part, "application/octet-stream");
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, res.mime);
    if (exchange.method != "POST") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
    }
  } else if (exchange.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (exchange.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (exchange.body.empty() && exchange.method != "POST" && exchange.method != "PUT" &&
             exchange.method != "PATCH") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, exchange.body.data());
    if (exchange.method != "POST") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
    }
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, res.headers);

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    std::string reason = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
    if (rc == CURLE_ABORTED_BY_CALLBACK) return Fail("context canceled", ErrorKind::Canceled);
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      return Fail(fmt::format("{} (time limit exceeded)", reason), ErrorKind::Timeout);
    }
    if (rc == CURLE_READ_ERROR && has_files) {
      // A file vanished or became unreadable after the request was built.
      return Fail(fmt::format("reading a file to upload failed: {}", reason), ErrorKind::Transport);
    }
    return Fail(reason, ErrorKind::Transport);
  }
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  collector.response.status_code = static_cast<int>(code);
  return std::move(collector.response);
}

}  // namespace vantle::http
