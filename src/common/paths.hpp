#pragma once
// Path text: joining, cleaning and taking apart paths as text, without asking the file system
// (but ToAbsPaths, which reads the working directory).

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vantle {

// The path itself if absolute, else root and path joined.
std::string AbsPath(std::string_view root, std::string_view path);

// Lexically cleaned path: "." elements removed, ".." resolved textually, duplicate slashes
// collapsed.
std::string CleanPath(std::string_view path);

// Absolute, clean form of a path relative to the current working directory.
Result<std::string> ToAbsPaths(std::string_view path);

// The last element of a path ("." for an empty path, "/" for the root).
std::string BaseName(std::string_view path);
// Everything but the last element, cleaned ("." when the path has no directory part).
std::string DirName(std::string_view path);

}  // namespace vantle
