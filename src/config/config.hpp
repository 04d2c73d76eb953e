#pragma once
// Global options and configuration loading.

#include <cstdint>
#include <functional>
#include <string>

#include "common/duration.hpp"
#include "config/store.hpp"

namespace vantle::config {

// The global options every command inherits, as loaded for this run.
struct GlobalOptions {
  std::string Endpoint;
  std::string Token;
  bool Insecure = false;
  std::string CACert;
  std::string ClientCert;
  std::string ClientKey;
  std::string Config;
  std::string Output = "table";
  std::int64_t HTTPLimit = 100;
  Duration HTTPTimeout = std::chrono::seconds(600);
  std::string LogLevel = "INFO";

  template <class V>
  void Visit(V& v) {
    v("endpoint", Endpoint);
    v("token", Token);
    v("insecure", Insecure);
    v("ca-cert", CACert);
    v("client-cert", ClientCert);
    v("client-key", ClientKey);
    v("config", Config);
    v("output", Output);
    v("http-limit", HTTPLimit);
    v("http-timeout", HTTPTimeout);
    v("log", LogLevel);
  }
};

// The one process-wide instance.
GlobalOptions& Globals();

// The folder .vantle in the user's home directory, created (0755, with parents) when missing.
// Fails when the home directory is unknown ("failed getting user directory: ...") or the folder
// cannot be created ("vantlectl failed creating config dir: ...").
Result<std::string> SetUpHomeConfig();

// Loads configuration once per run: log level from the `log` option, the configuration file and the
// environment lookup, then `ci_step` (the CI step; may be empty), then the global options into
// Globals(). Stops at the first error: "failed reading config: ...", the CI step's own error, or
// "failed unmarshalling config: ...".
Status InitConfig(const std::function<Status()>& ci_step);

}  // namespace vantle::config
