/*
 * Turns option values into settings for the results pipeline and warns about one that has no
 * effect.
 */
#include "upload_shared/pipeline_options.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "logger/logger.hpp"
#include "watcher/batch.hpp"
#include "watcher_tables/stats.hpp"

namespace vantle::upload_shared {
namespace {

constexpr std::int64_t kMiB = 1024 * 1024;

}  // namespace

// 300 gives 127 and -200 gives -128; a plain cast would turn 300 into 44. Zero and negative values
// within range pass unchanged.
std::int8_t ClampThreads(std::int64_t limit) {
  return static_cast<std::int8_t>(std::clamp<std::int64_t>(
      limit, std::numeric_limits<std::int8_t>::min(), std::numeric_limits<std::int8_t>::max()));
}

void WarnIgnoredSize(std::int64_t size) {
  if (size == kDefaultSize) return;
  // The limit shown comes from a default WatcherConfig, divided down to whole MiB.
  logger::Warnf(
      "--size {} is ignored: an upload request always carries at most {} files and {} MiB (a "
      "larger file goes alone)",
      size, watcher::kMaxBatchFiles, watcher::WatcherConfig{}.BatchSize / kMiB);
}

Result<watcher::WatcherConfig> ValidatedConfig(const watcher::WatcherOpts& opts) {
  // The real upload function is set once the session is open; a placeholder keeps the
  // configuration complete in the meantime.
  VANTLE_TRY_ASSIGN(auto config, watcher::NewConfigFromOpts(
                                     opts, [](const std::vector<std::string>&) { return Ok(); }));
  // This replaces the hooks as a whole, so RunOutcome::Install, which wraps them, has to come
  // afterwards.
  config.Reports = watcher_tables::PrintAsTables();
  return config;
}

}  // namespace vantle::upload_shared
