#pragma once
// The error value that marks a file as not to be uploaded.

#include <string>

#include "common/error.hpp"

namespace vantle::watcher {

// Why a file is skipped. Its text is "skipped: <Reason>".
struct SkipError {
  std::string Reason;
  bool SkipDir = false;  // true when a path filter produced it; informational only

  // "skipped: <Reason>".
  std::string Text() const;
  // The same as a plain error value, for storing in a file entry.
  vantle::Error ToError() const;

  bool operator==(const SkipError&) const = default;
};

}  // namespace vantle::watcher
