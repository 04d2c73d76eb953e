#pragma once
// What the watcher pipeline's settings read from the upload and watch option records.

#include <cstdint>
#include <string>
#include <vector>

#include "common/duration.hpp"

namespace vantle::watcher {

class WatcherOpts {
 public:
  virtual ~WatcherOpts() = default;
  virtual std::vector<std::string> Excludes() const = 0;  // exclude-files
  virtual bool IgnorePassedAttach() const = 0;            // ignore-passed-test-attachments
  virtual Duration ProcessInterval() const = 0;           // interval
  virtual bool SkipTooBigFiles() const = 0;               // skip-too-big
  virtual std::int8_t ThreadsCount() const = 0;           // limit, narrowed to 8 bits
  virtual Duration TimeoutInterval() const = 0;           // timeout
  // The `limit` option as given, before narrowing, so out-of-range values can be refused. Records
  // that keep the raw value override this; the default reports the narrowed count.
  virtual std::int64_t LimitOption() const { return ThreadsCount(); }
  // follow-outside-links: send links whose target is outside their results folder.
  virtual bool FollowOutsideLinks() const { return false; }
};

}  // namespace vantle::watcher
