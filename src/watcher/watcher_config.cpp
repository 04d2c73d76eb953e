/*
 * Turns the command's options into a checked pipeline configuration. NewConfigFromOpts tests the
 * numeric options and builds the exclude filter first, and only then fills a WatcherConfig through
 * the setters, so a refused option yields an error and no half-filled configuration. The numeric
 * and duration setters read zero as "not given", which lets option values go straight in while the
 * defaults survive. They do no range checks of their own; those belong to the caller.
 */
#include "watcher/watcher_config.hpp"

#include <fmt/format.h>

namespace vantle::watcher {
namespace {

// The pipeline sizes its batch queue and upload pool by the thread count, so it must stay within
// the 8-bit count; 0 keeps the default.
constexpr std::int64_t kMaxThreads = 127;

}  // namespace

WatcherConfig& WatcherConfig::WithBatchSize(std::int64_t bytes) {
  if (bytes != 0) BatchSize = bytes;
  return *this;
}

WatcherConfig& WatcherConfig::WithTimeOut(vantle::Duration d) {
  if (d != vantle::Duration::zero()) TimeOut = d;
  return *this;
}

WatcherConfig& WatcherConfig::WithProcessInterval(vantle::Duration d) {
  if (d != vantle::Duration::zero()) ProcessInterval = d;
  return *this;
}

WatcherConfig& WatcherConfig::WithPrepareInterval(vantle::Duration d) {
  if (d != vantle::Duration::zero()) PrepareInterval = d;
  return *this;
}

WatcherConfig& WatcherConfig::WithUpdateInterval(vantle::Duration d) {
  if (d != vantle::Duration::zero()) UpdateInterval = d;
  return *this;
}

WatcherConfig& WatcherConfig::WithPostWaitingInterval(vantle::Duration d) {
  if (d != vantle::Duration::zero()) PostWaitingInterval = d;
  return *this;
}

// The count is 8 bits wide, so a limit such as 300 has to be refused on the wider LimitOption()
// value before it gets here.
WatcherConfig& WatcherConfig::WithThreadCount(std::int8_t count) {
  if (count != 0) ThreadsCount = count;
  return *this;
}

WatcherConfig& WatcherConfig::WithSkipTooBig(bool skip) {
  SkipTooBig = skip;
  return *this;
}

WatcherConfig& WatcherConfig::WithFilters(std::vector<Filter> filters) {
  for (auto& f : filters) Filters.push_back(std::move(f));
  return *this;
}

// NewConfigFromOpts calls this twice and relies on appending: the optional rules land first and
// the parents-first rule after them, which is the order they are applied in.
WatcherConfig& WatcherConfig::WithRules(std::vector<RulePtr> rules) {
  for (auto& r : rules) Rules.push_back(std::move(r));
  return *this;
}

// Returns a status instead of the configuration, so it cannot join the chain of setters.
vantle::Status WatcherConfig::WithUploader(Upload uploader) {
  if (!uploader) return Fail("uploader function can't be nil");
  Uploader = std::move(uploader);
  return Ok();
}

std::vector<RulePtr> RuleFlags(const WatcherOpts& opts) {
  if (opts.IgnorePassedAttach()) {
    return {SkipAttachmentsForPassedTests(), KeepAttachmentsOfUnpassedTests()};
  }
  return {};
}

// Zero passes; -1 is refused.
vantle::Status CheckMaxBuffSize(std::int64_t bytes) {
  if (bytes < 0) {
    return Fail(fmt::format(
        "invalid value {} for option \"stdout-max-buff-size\": must not be negative", bytes));
  }
  return Ok();
}

vantle::Result<WatcherConfig> NewConfigFromOpts(const WatcherOpts& opts, Upload uploader) {
  // Refuse values the pipeline's timers and pools cannot work with before anything starts.
  const std::int64_t limit = opts.LimitOption();
  // 127 passes and 128 is refused. 0 passes too, and WithThreadCount then leaves the default of 2
  // in place.
  if (limit < 0 || limit > kMaxThreads || opts.ThreadsCount() < 0) {
    return Fail(
        fmt::format("invalid value {} for option \"limit\": must be between 1 and {} (0 keeps the "
                    "default of 2)",
                    limit, kMaxThreads));
  }
  // Zero is let through here and for the timeout below, and the setters then keep 2 seconds and 1
  // hour.
  if (opts.ProcessInterval() < vantle::Duration::zero()) {
    return Fail(fmt::format("invalid value {} for option \"interval\": must not be negative",
                            FormatDuration(opts.ProcessInterval())));
  }
  if (opts.TimeoutInterval() < vantle::Duration::zero()) {
    return Fail(fmt::format("invalid value {} for option \"timeout\": must not be negative",
                            FormatDuration(opts.TimeoutInterval())));
  }
  VANTLE_TRY_ASSIGN(auto filter, RegexpFilter(opts.Excludes()));

  // Fields that no option covers keep their defaults, such as the 10 MiB batch limit and the 1
  // second rediscovery period.
  WatcherConfig config;
  VANTLE_TRY(config.WithUploader(std::move(uploader)));
  config.WithThreadCount(opts.ThreadsCount())
      .WithProcessInterval(opts.ProcessInterval())
      .WithTimeOut(opts.TimeoutInterval())
      .WithFilters({std::move(filter)})
      .WithRules(RuleFlags(opts))
      .WithRules({ParentsFirstRule()})
      .WithSkipTooBig(opts.SkipTooBigFiles());
  config.FollowOutsideLinks = opts.FollowOutsideLinks();
  return config;
}

}  // namespace vantle::watcher
