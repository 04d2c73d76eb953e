#pragma once
// The stand-in server: HTTP(S) on 127.0.0.1, the API routes over the in-memory State, bearer
// tokens, fault injection and the request log.

#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "options.hpp"

namespace vantle::standin {

class Server {
 public:
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Loads the fixture, opens the log and binds the port; returns the bound port or an error text.
  tl::expected<int, std::string> Bind();
  // Serves connections until Stop; returns false when the server could not run.
  bool Run();
  // Makes Run return; safe from any thread.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantle::standin
