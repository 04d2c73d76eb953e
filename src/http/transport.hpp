#pragma once
// One HTTP exchange over libcurl (loaded on first use, see curl_library.hpp), with a pool of easy
// handles whose kept-alive connections are reused by every thread of the run. Internal to the http
// module.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/duration.hpp"
#include "common/error.hpp"
#include "concurrency/context.hpp"
#include "http/client.hpp"
#include "http/tls_files.hpp"

namespace vantle::http {

struct CurlLibrary;

// The most a 2xx body kept by the client may hold: API records and pages are far smaller.
inline constexpr std::size_t kMaxReplyBytes = 64u << 20;
// The most kept of an error reply's body; the rest is not read.
inline constexpr std::size_t kMaxErrorBodyBytes = 64u << 10;

// What to send.
struct Exchange {
  std::string Method;
  std::string URL;
  http::Headers Headers;
  std::string Body;  // sent when `Files` is empty and the method posts
  const std::vector<std::string>* Files = nullptr;  // multipart parts named "file", streamed
  // Content already read for some of `Files`, by index (see Request::FileContents); may be null.
  const std::vector<std::optional<std::string>>* FileContents = nullptr;
  bool Multipart = false;       // send `Files` as multipart/form-data, even when there are none
  bool KeepSuccessBody = true;  // store the body of a 2xx reply
  // A 2xx body larger than this, kept or not, fails the exchange with "reply too large"; the
  // reading stops there, so an endless reply costs no more memory or time than this.
  std::size_t BodyLimit = kMaxReplyBytes;
  // Redirects to the same origin (scheme, host and port) are followed when this is set, a method
  // other than GET only through 307 and 308, which keep it and the body. Any other redirect fails
  // the exchange naming its status and Location: a credential or an upload never goes to another
  // server, nor from https to http.
  bool FollowRedirects = true;
  const concurrency::Context* Cancel = nullptr;  // aborts the exchange when cancelled
};

// How a transport behaves.
struct TransportSettings {
  bool Insecure = false;
  std::int64_t MaxIdle = 100;  // idle connections kept; 0 gives 2, negative keeps none
  Duration Timeout = std::chrono::seconds(600);
  TlsFiles Tls;  // checked by CheckTlsFiles
};

// Sends exchanges; safe for concurrent use.
class Transport {
 public:
  explicit Transport(TransportSettings settings);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Performs one exchange, following the redirects `FollowRedirects` allows. Fails when no reply
  // was received: the text is the library's reason (or why libcurl could not be loaded); kind
  // Timeout for the time limit, Canceled for a cancelled context, else Transport. A redirect that
  // is not followed fails with kind Http and its status; a kept body over its limit fails with
  // "reply too large". An error reply's body is kept up to kMaxErrorBodyBytes (`BodyCut` then set).
  Result<Response> RoundTrip(const Exchange& exchange);

 private:
  Result<Response> RoundTripOnce(const Exchange& exchange, const std::string& url);

  void* Acquire(const CurlLibrary& lib);
  void Release(const CurlLibrary& lib, void* handle);

  TransportSettings settings_;
  std::size_t max_idle_;
  std::mutex mu_;
  std::vector<void*> idle_;
};

}  // namespace vantle::http
