#pragma once
// The HTTP client every server call goes through: token authentication, JSON and multipart requests
// against the endpoint, reply status checks and reply decoding.
//
// One client serves a whole command run and is safe to share between threads. Its requests share
// one pool of kept-alive connections (at most `http_limit` idle ones); the bearer token obtained
// from the API token is cached under one lock and renewed 10 seconds before it expires.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/duration.hpp"
#include "common/error.hpp"
#include "common/text.hpp"
#include "concurrency/context.hpp"
#include "http/tls_files.hpp"
#include "http/url.hpp"

namespace vantle::http {

// Query escaping is shared with the rest of the program.
using vantle::QueryEscape;

// Header list in insertion order; names are compared without regard to case.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header of that name, or "".
std::string HeaderValue(const Headers& headers, std::string_view name);

// A request made by NewRequest or NewFileUploadRequest and sent by Client::Do.
struct Request {
  std::string Method;              // "GET", "POST", "DELETE"
  std::string URL;                 // absolute URL
  http::Headers Headers;           // without Authorization: Do adds it
  std::string Body;                // JSON body, possibly empty
  std::vector<std::string> Files;  // multipart file parts, streamed from disk when sent
  // The content of small files of `Files`, read when the request was made, by index; a part
  // without one (or beyond the list) is streamed from disk.
  std::vector<std::optional<std::string>> FileContents;
  bool Multipart = false;  // a multipart body (of `Files`, possibly none)
  // When set and cancelled, the request is not sent, or is aborted while it runs; Do then fails
  // with ErrorKind::Canceled ("context canceled").
  std::optional<concurrency::Context> Cancel;

  // One line for logs: method, URL, headers (Authorization redacted) and the body size or files.
  std::string Describe() const;
};

// A reply as Do returns it.
struct Response {
  int StatusCode = 0;
  std::string Status;  // "200 OK"
  http::Headers Headers;
  std::string Body;      // read only where needed (error replies and decoded replies)
  bool BodyCut = false;  // the body was longer than what was kept of it
};

// Decodes a reply's JSON value into the caller's record.
using ModelDecoder = std::function<Status(const nlohmann::ordered_json&)>;

// The client the services hold.
class Client {
 public:
  virtual ~Client() = default;

  // The parsed endpoint; web links are built from it.
  virtual const Url& BaseURL() const = 0;

  // Sends the request with the bearer token and checks the status: 200..299 is success; any other
  // status fails with ErrorKind::Http, the status code in `status` and the text of the server's
  // error body ("<method> <path>: <status> <message>"). With a decoder, the reply body is decoded
  // as one JSON value into the caller's record; a reply that is empty (ErrorKind::EndOfInput), not
  // JSON or not of the record's form fails with "<method> <path>: <what was wrong>" instead of
  // returning the response. Transport errors read `<Method> "<url>": <cause>`.
  virtual Result<Response> Do(const Request& request, const ModelDecoder* decoder) = 0;

  // A multipart request carrying the files as parts named "file" with their base names and type
  // "application/octet-stream". A missing or unreadable file fails here, so nothing is sent.
  virtual Result<Request> NewFileUploadRequest(std::string_view method, std::string_view path,
                                               const std::vector<std::string>& files) = 0;

  // A JSON request to `path` resolved against the endpoint; the body, when given, is written
  // compactly with "<", ">" and "&" escaped and a final line feed.
  virtual Result<Request> NewRequest(std::string_view method, std::string_view path,
                                     const std::optional<nlohmann::ordered_json>& body) = 0;
};

// Do with the reply decoded into `model` (any record with a DecodeJSON overload).
template <class T>
Result<Response> DoInto(Client& client, const Request& request, T& model) {
  ModelDecoder decoder = [&model](const nlohmann::ordered_json& json) {
    return DecodeJSON(json, model);
  };
  return client.Do(request, &decoder);
}

// The wait a "Retry-After" header value asks for: delay seconds, or an HTTP date taken relative to
// `now` (a date in the past gives zero). Nothing for a value that is neither.
std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value, std::time_t now);

// What a client is built from: the global options of the run.
struct ClientSettings {
  std::string Endpoint, Token;
  bool Insecure = false;         // skip certificate and host-name checks, token exchange included
  std::int64_t HTTPLimit = 100;  // idle connections kept in the pool
  Duration HTTPTimeout = std::chrono::seconds(600);  // time limit of one request
  TlsOptions Tls;                                    // trusted CA bundle and client certificate
};

// Validates the settings and builds the client. Fails on an empty endpoint ("provide endpoint
// using --endpoint flag"), an empty token ("provide token using --token flag"), an endpoint that
// does not parse ("Cannot parse endpoint [ <endpoint> ]: <error>"), an http-limit below 1 or a
// certificate file CheckTlsFiles refuses.
Result<std::shared_ptr<Client>> NewClient(const concurrency::Context& ctx,
                                          const ClientSettings& settings);

// Builds the client without checking that endpoint and token are given; fails only when the
// endpoint does not parse or a certificate file is refused.
Result<std::shared_ptr<Client>> NewClientFromToken(const concurrency::Context& ctx,
                                                   const ClientSettings& settings);

}  // namespace vantle::http
