#pragma once
// Small process helpers: ending the process, paths, random letters, closing.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vantle {

// Ends the process at once with the given status; pending clean-ups of the caller do not run.
// Standard output and standard error are flushed first so no printed line is lost.
[[noreturn]] void WithCode(int code);

// The path itself if absolute, else root and path joined.
std::string absPath(std::string_view root, std::string_view path);

// Lexically cleaned path: "." elements removed, ".." resolved textually, duplicate slashes
// collapsed.
std::string CleanPath(std::string_view path);

// Absolute, clean form of a path relative to the current working directory.
Result<std::string> ToAbsPaths(std::string_view path);

// n letters drawn uniformly from a-z and A-Z, from a process-wide generator seeded differently on
// every run. Thread-safe.
std::string RandString(int n);

// Closes a closable thing and discards the error (deferred closing of files and bodies).
template <class Closable>
void Close(Closable& c) {
  (void)c.Close();
}

}  // namespace vantle
