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

// True when a stored skip error comes from a SkipError (the user's own settings: exclude filters,
// skip rules, the size limit), also when wrapped for an attachment of a record skipped so. A file
// skipped for any other reason must not be stored through SkipError, so that the end of a run
// names it.
bool IsSkipByChoice(const vantle::Error& err);

}  // namespace vantle::watcher
