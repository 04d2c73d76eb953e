#pragma once
// What the watcher configuration reads from the upload and watch option records.

#include <cstdint>
#include <string>
#include <vector>

#include "common/duration.hpp"

namespace vantle::api {

class WatcherOpts {
 public:
  virtual ~WatcherOpts() = default;
  virtual std::vector<std::string> Excludes() const = 0;  // exclude-files
  virtual bool IgnorePassedAttach() const = 0;            // ignore-passed-test-attachments
  virtual Duration ProcessInterval() const = 0;           // interval
  virtual bool SkipTooBigFiles() const = 0;               // skip-too-big
  virtual std::int8_t ThreadsCount() const = 0;           // limit, narrowed to 8 bits
  virtual Duration TimeoutInterval() const = 0;           // timeout
};

}  // namespace vantle::api
