#pragma once
// Reading a small file that outside hands may have replaced by something else.

#include <cstddef>
#include <string>

#include "common/error.hpp"

namespace vantle {

// The whole content of the regular file at `path` (links followed), at most `max_bytes` long. It
// is opened without blocking, so a FIFO or a device in its place cannot stall the run; anything
// but a regular file is refused. Fails with "open <path>: <reason>" (the system's words, kind
// NotFound for a missing file), "read <path>: Is a directory", "read <path>: <kind>, not a regular
// file", "read <path>: larger than <max> (1 MiB, 512 bytes)" or "read <path>: <reason>" for a
// failed read.
Result<std::string> ReadSmallRegularFile(const std::string& path, std::size_t max_bytes);

}  // namespace vantle
