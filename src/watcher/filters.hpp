#pragma once
// Path filters: decide from a file's name whether it is excluded from the upload.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "watcher/errors.hpp"

namespace vantle::watcher {

// Judges one path; a returned skip error marks the file as excluded, nothing lets it through.
using Filter = std::function<std::optional<SkipError>(const std::string& path)>;

// A filter that searches each pattern (in order, unanchored) in the base name of the path and, at
// the first match, returns "skipped by filter: regexp filter: <pattern>". An empty list never
// skips. Fails, naming the pattern, when a pattern is not a valid regular expression.
vantle::Result<Filter> RegexpFilter(const std::vector<std::string>& patterns);

}  // namespace vantle::watcher
