#pragma once
// The path patterns of armed faults and of the request log queries: "*" matches any run of
// characters, every other character itself. Shared by the server and the tests that read its log.

#include <string_view>

namespace vantle::standin {

// True when `path` matches `pattern`.
bool PathMatches(std::string_view pattern, std::string_view path);

}  // namespace vantle::standin
