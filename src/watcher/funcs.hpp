#pragma once
// Function types shared by the watcher pipeline.

#include <functional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace vantle::watcher {

// Uploads the files at the given local paths; an error when the upload failed. Called from several
// upload tasks at once, so implementations must be thread-safe.
using Upload = std::function<vantle::Status(const std::vector<std::string>& paths)>;

// Ends a started pipeline module (or the whole watcher); an error when it did not end cleanly.
using Stop = std::function<vantle::Status()>;

}  // namespace vantle::watcher
