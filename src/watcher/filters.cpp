/*
 * Compiles the exclude patterns once, up front, so a bad one fails the call before a filter exists
 * and judging a path only runs ready expressions.
 */
#include "watcher/filters.hpp"

#include <memory>

#include <fmt/format.h>
#include <re2/re2.h>

#include "common/paths.hpp"
#include "common/text.hpp"
#include "watcher/files.hpp"

namespace vantle::watcher {

vantle::Result<Filter> RegexpFilter(const std::vector<std::string>& patterns) {
  RE2::Options options;
  options.set_log_errors(false);
  // Shared because std::function needs a copyable callable, which a vector of unique pointers is
  // not; copies of the filter use one compiled set.
  auto compiled = std::make_shared<std::vector<std::unique_ptr<RE2>>>();
  for (const auto& pattern : patterns) {
    auto re = std::make_unique<RE2>(pattern, options);
    if (!re->ok()) {
      return Fail(fmt::format("invalid exclude-files pattern {}: {}", Quote(pattern), re->error()));
    }
    compiled->push_back(std::move(re));
  }
  return Filter([compiled](const std::string& path) -> std::optional<SkipError> {
    // Folders don't count: "tmp" skips "/a/tmp.log" but not "/tmp/a.log".
    const std::string base = BaseName(path);
    for (const auto& re : *compiled) {
      if (RE2::PartialMatch(base, *re)) {
        return SkipError{fmt::format("skipped by filter: {}: {}", "regexp filter", re->pattern()),
                         true};
      }
    }
    return std::nullopt;
  });
}

}  // namespace vantle::watcher
