#pragma once
// Sets the global log level for a test's scope and restores the previous one on the way out, also
// when an assertion ends the test early.

#include "logger/logger.hpp"

namespace vantle::testing {

class ScopedLogLevel {
 public:
  explicit ScopedLogLevel(logger::LogLevel level) : saved_(logger::GlobalLogLevel()) {
    logger::SetGlobalLogLevel(level);
  }
  ~ScopedLogLevel() { logger::SetGlobalLogLevel(saved_); }
  ScopedLogLevel(const ScopedLogLevel&) = delete;
  ScopedLogLevel& operator=(const ScopedLogLevel&) = delete;

 private:
  logger::LogLevel saved_;
};

}  // namespace vantle::testing
