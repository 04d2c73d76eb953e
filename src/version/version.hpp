#pragma once
// The program's version, from the project version in the top-level CMakeLists.txt. It lives in
// one generated source file, so a version bump recompiles that file alone.

#include <string_view>

namespace vantle::version {

// The version as "major.minor.patch", e.g. "2.16.0".
std::string_view Text();

}  // namespace vantle::version
