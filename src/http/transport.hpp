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
  std::size_t BodyLimit = std::numeric_limits<std::size_t>::max();  // bytes of body kept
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

  // Performs one exchange, following redirects. Fails only when no reply was received: the text is
  // the library's reason (or why libcurl could not be loaded); kind Timeout for the time limit,
  // Canceled for a cancelled context, else Transport.
  Result<Response> RoundTrip(const Exchange& exchange);

 private:
  void* Acquire(const CurlLibrary& lib);
  void Release(const CurlLibrary& lib, void* handle);

  TransportSettings settings_;
  std::size_t max_idle_;
  std::mutex mu_;
  std::vector<void*> idle_;
};

}  // namespace vantle::http
