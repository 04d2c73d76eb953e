#include "http/client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "common/fd_guard.hpp"
#include "common/json_reader.hpp"
#include "common/secrets.hpp"
#include "common/system_error.hpp"
#include "common/text.hpp"
#include "http/curl_library.hpp"
#include "http/json_body.hpp"
#include "http/token.hpp"
#include "http/transport.hpp"

namespace vantle::http {
namespace {

// "Get", "Post": the method as transport errors name it.
std::string TitleMethod(std::string_view method) {
  std::string lower = ToLower(method);
  if (!lower.empty()) lower[0] = static_cast<char>(lower[0] - 'a' + 'A');
  return lower;
}

// Checks that a file to upload exists, is a regular readable file, before anything is sent.
Status CheckReadable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(SystemError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return Fail(SystemError("read", path, EISDIR));
  // Only regular files are sent; opening a named pipe would wait for a writer forever.
  if (!S_ISREG(st.st_mode)) return Fail(fmt::format("open {}: not a regular file", path));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  ::close(fd);
  return Ok();
}

// Small files are read when the request is made and sent from memory: a batch of small results
// and attachments then goes out in a few writes, where libcurl gives every file part it streams
// from disk its own stat, open, reads and write. What one request holds is bounded, so large
// files and a large batch are still streamed.
constexpr std::size_t kInlineFileBytes = 64 * 1024;
constexpr std::size_t kInlineRequestBytes = 1024 * 1024;

// The content of a small regular file, read in one go; nothing for a larger one (or once the
// request's `budget` is spent), which is streamed when sent. Fails as CheckReadable does.
Result<std::optional<std::string>> ReadSmallFile(const std::string& path, std::size_t& budget) {
  // O_NONBLOCK: a named pipe put in the file's place must not hold the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    VANTLE_TRY(CheckReadable(path));  // names the failing step as the check always did
    return Fail(SystemError("open", path, err));
  }
  FdGuard guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(SystemError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return Fail(SystemError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail(fmt::format("open {}: not a regular file", path));
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size > kInlineFileBytes || size > budget) return std::optional<std::string>();
  // One byte more than the size asks the file whether it grew; a shorter read of a regular file
  // means its end.
  std::string content(size + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SystemError("read", path, errno));
    got += static_cast<std::size_t>(n);
    if (n == 0 || got < content.size()) break;
    if (content.size() > kInlineFileBytes) return std::optional<std::string>();  // still growing
    content.resize(std::min(content.size() * 2, kInlineFileBytes + 1));
  }
  content.resize(got);
  budget -= std::min(budget, got);
  return std::optional<std::string>(std::move(content));
}

class ClientImpl final : public Client {
 public:
  ClientImpl(const concurrency::Context& ctx, Url base, const ClientSettings& settings,
             TlsFiles tls)
      : base_(std::move(base)),
        transport_(TransportSettings{settings.Insecure, settings.HTTPLimit, settings.HTTPTimeout,
                                     std::move(tls)}),
        // The endpoint text is kept whole: an endpoint path stays in the token URL.
        tokens_(transport_, ctx, fmt::format("{}/{}", settings.Endpoint, "api/uaa/oauth/token"),
                settings.Token) {}

  const Url& BaseURL() const override { return base_; }

  Result<Request> NewRequest(std::string_view method, std::string_view path,
                             const std::optional<nlohmann::ordered_json>& body) override {
    VANTLE_TRY_ASSIGN(auto url, base_.Resolve(path));
    Request req;
    req.Method = std::string(method);
    req.URL = url.String();
    if (body) req.Body = EncodeJSONBody(*body);
    req.Headers.emplace_back("Content-Type", "application/json");
    req.Headers.emplace_back("Accept", "application/json");
    return req;
  }

  Result<Request> NewFileUploadRequest(std::string_view method, std::string_view path,
                                       const std::vector<std::string>& files) override {
    VANTLE_TRY_ASSIGN(auto url, base_.Resolve(path));
    Request req;
    req.FileContents.reserve(files.size());
    std::size_t budget = kInlineRequestBytes;
    for (const std::string& file : files) {
      VANTLE_TRY_ASSIGN(auto content, ReadSmallFile(file, budget));
      req.FileContents.push_back(std::move(content));
    }
    req.Method = std::string(method);
    req.URL = url.String();
    req.Files = files;
    req.Multipart = true;
    // The multipart Content-Type with its random boundary is set when the body is written.
    req.Headers.emplace_back("Accept", "application/json");
    return req;
  }

  Result<Response> Do(const Request& request, const ModelDecoder* decoder) override {
    // Whatever the error, a password in a URL of its text (the endpoint's, a proxy's named by
    // libcurl, a redirect's) never reaches a person or a report.
    auto reply = Send(request, decoder);
    if (!reply) reply.error().message = RedactUrlPasswords(reply.error().message);
    return reply;
  }

 private:
  Result<Response> Send(const Request& request, const ModelDecoder* decoder) {
    auto transport_error = [&](Error cause) {
      cause.message =
          fmt::format("{} {}: {}", TitleMethod(request.Method), Quote(request.URL), cause.message);
      if (cause.kind != ErrorKind::Timeout && cause.kind != ErrorKind::Canceled) {
        cause.kind = ErrorKind::Transport;
        cause.status = 0;
      }
      return Fail(std::move(cause));
    };
    auto url = Url::Parse(request.URL);
    if (!url) return transport_error(url.error());
    if (url->Scheme != "http" && url->Scheme != "https") {
      return transport_error(
          Error(fmt::format("unsupported protocol scheme {}", Quote(url->Scheme))));
    }
    if (url->Host.empty()) return transport_error(Error("http: no Host in request URL"));

    if (request.Cancel && request.Cancel->Cancelled()) {
      return transport_error(Error("context canceled", ErrorKind::Canceled));
    }
    const concurrency::Context* cancel = request.Cancel ? &*request.Cancel : nullptr;
    auto token = tokens_.Get(cancel);
    if (!token) return transport_error(token.error());

    Exchange ex;
    ex.Method = request.Method;
    ex.URL = request.URL;
    ex.Headers = request.Headers;
    ex.Headers.emplace_back("Authorization",
                            fmt::format("{} {}", token->Type(), token->AccessToken));
    ex.Body = request.Body;
    ex.Files = &request.Files;
    ex.FileContents = &request.FileContents;
    ex.Multipart = request.Multipart;
    ex.KeepSuccessBody = decoder != nullptr;
    // A redirected upload is a failed attempt: an SSO gateway's login page is no upload.
    ex.FollowRedirects = !request.Multipart;
    ex.Cancel = cancel;
    auto reply = transport_.RoundTrip(ex);
    if (!reply && reply.error().kind == ErrorKind::Http) {
      // A redirect that is not followed: the server's answer, kept with its status.
      Error refused = reply.error();
      refused.message =
          fmt::format("{} {}: {}", request.Method, Quote(request.URL), refused.message);
      return Fail(std::move(refused));
    }
    if (!reply) return transport_error(reply.error());

    if (reply->StatusCode < 200 || reply->StatusCode > 299) {
      // A refused bearer token (the server restarted or revoked it before its expiry) is dropped,
      // so the next request exchanges the API token again; this request keeps its answer.
      if (reply->StatusCode == 401) tokens_.Forget(token->AccessToken);
      return Fail(ErrorFromReply(request, *reply));
    }
    if (decoder == nullptr) return reply;
    if (TrimSpace(reply->Body).empty()) {
      return Fail(ReplyError(request, "the reply is empty (EOF)"), ErrorKind::EndOfInput);
    }
    auto value = ParseJson(reply->Body);
    if (!value) {
      // The parser's message quotes what it last read of the reply.
      return Fail(
          ReplyError(request, "the reply is not valid JSON: " + ServerText(value.error().message)));
    }
    if (auto decoded = (*decoder)(*value); !decoded) {
      return Fail(ReplyError(request, "the reply does not have the expected form: " +
                                          ServerText(decoded.error().message)));
    }
    return reply;
  }

  // A problem with a successful reply, naming the request: "GET /api/rs/launch/5: <what>".
  static std::string ReplyError(const Request& request, std::string_view what) {
    auto url = Url::Parse(request.URL);
    std::string target = url ? url->Path : request.URL;
    if (url && url->HasQuery) target += "?" + url->Query;
    return fmt::format("{} {}: {}", request.Method, target, what);
  }

  // The server's error body as the error of a reply outside 200..299.
  static Error ErrorFromReply(const Request& request, const Response& reply) {
    ErrorResponse body;
    body.Method = request.Method;
    if (!reply.Body.empty()) {
      // A body that is not the JSON error record is shown as it is (a cut body never is one).
      auto value = reply.BodyCut ? Result<JsonValue>(Fail("cut")) : ParseJson(reply.Body);
      if (!value || !DecodeErrorBody(*value, body)) body.Message = reply.Body;
    }
    // The server's texts are shown and stored: no control characters, no megabytes.
    body.Path = ServerText(body.Path);
    body.Message = ServerText(body.Message, reply.BodyCut);
    Error error(body.Error(), ErrorKind::Http, reply.StatusCode);
    if (std::string wait = HeaderValue(reply.Headers, "Retry-After"); !wait.empty()) {
      error.retry_after = ParseRetryAfter(wait, std::time(nullptr));
    }
    return error;
  }

  Url base_;
  Transport transport_;
  TokenSource tokens_;
};

}  // namespace

std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value, std::time_t now) {
  std::string text = TrimSpace(value);
  if (text.empty()) return std::nullopt;
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Anything beyond a day is as good as "a day"; the caller caps it anyway.
    if (text.size() > 6) return std::chrono::seconds(86400);
    return std::chrono::seconds(std::stoll(text));
  }
  auto curl = Curl();
  if (!curl) return std::nullopt;
  std::time_t when = (*curl)->getdate(text.c_str(), nullptr);
  if (when < 0) return std::nullopt;
  return std::chrono::seconds(when > now ? when - now : 0);
}

std::string HeaderValue(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (ToLower(key) == ToLower(name)) return value;
  }
  return "";
}

std::string Request::Describe() const {
  std::string text = fmt::format("{} {}", Method, RedactUrlPasswords(URL));
  for (const auto& [name, value] : Headers) {
    bool secret = ToLower(name) == "authorization";
    text += fmt::format(" [{}: {}]", name, secret ? "<redacted>" : value);
  }
  if (!Files.empty()) {
    text += fmt::format(" files={}", FormatList(Files));
  } else {
    text += fmt::format(" body={}B", Body.size());
  }
  return text;
}

namespace {

// The client over a parsed endpoint, once its certificate files pass the checks.
Result<std::shared_ptr<Client>> BuildClient(const concurrency::Context& ctx, Url base,
                                            const ClientSettings& settings) {
  if (settings.HTTPTimeout <= Duration::zero()) {
    // libcurl reads 0 as "no limit", and a negative limit as nothing sensible.
    return Fail(fmt::format("invalid http-timeout {}: the time limit must be positive",
                            FormatDuration(settings.HTTPTimeout)));
  }
  if (settings.Insecure && !settings.Tls.CACert.empty()) {
    return Fail(
        "--insecure and --ca-cert cannot be used together: --insecure turns off the check of the "
        "server's certificate that --ca-cert is given for");
  }
  VANTLE_TRY_ASSIGN(TlsFiles tls, CheckTlsFiles(settings.Tls));
  return std::shared_ptr<Client>(
      std::make_shared<ClientImpl>(ctx, std::move(base), settings, std::move(tls)));
}

}  // namespace

Result<std::shared_ptr<Client>> NewClientFromToken(const concurrency::Context& ctx,
                                                   const ClientSettings& settings) {
  VANTLE_TRY_ASSIGN(auto base, Url::Parse(settings.Endpoint));
  return BuildClient(ctx, std::move(base), settings);
}

Result<std::shared_ptr<Client>> NewClient(const concurrency::Context& ctx,
                                          const ClientSettings& settings) {
  // The second line says where else the value may come from.
  if (settings.Endpoint.empty()) {
    return Fail(
        "provide endpoint using --endpoint flag\n"
        "Or set VANTLE_ENDPOINT, or store the endpoint and token once with `vantlectl auth login "
        "--endpoint URL --token TOKEN`.");
  }
  if (settings.Token.empty()) {
    return Fail(
        "provide token using --token flag\n"
        "Or set VANTLE_TOKEN, or store the endpoint and token once with `vantlectl auth login "
        "--endpoint URL --token TOKEN`.");
  }
  auto base = Url::Parse(settings.Endpoint);
  if (!base) {
    return Fail(RedactUrlPasswords(
        fmt::format("Cannot parse endpoint [ {} ]: {}", settings.Endpoint, base.error().message)));
  }
  if (settings.HTTPLimit < 1) {
    return Fail(
        fmt::format("invalid http-limit {}: the HTTP connection pool needs a size of at least 1",
                    settings.HTTPLimit));
  }
  return BuildClient(ctx, std::move(*base), settings);
}

}  // namespace vantle::http
