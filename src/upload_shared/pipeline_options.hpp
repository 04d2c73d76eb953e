#pragma once
// What `upload` and `watch` share about the results pipeline: how their options become its
// configuration.

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "watcher/options.hpp"
#include "watcher/watcher_config.hpp"

namespace vantle::upload_shared {

// The default of the `size` option, the one value that draws no warning.
inline constexpr std::int64_t kDefaultSize = 100;

// The number of parallel uploads as the watcher takes it: the `limit` option saturated to 8 bits,
// so a large limit gives the largest count rather than a wrapped, possibly negative one.
std::int8_t ClampThreads(std::int64_t limit);

// The watcher's reading of an options record that holds the pipeline's fields (ExcludeFiles,
// IgnoredPassedTestAttachments, Interval, SkipTooBig, Limit, Timeout, FollowOutsideLinksOption):
// `upload` and `watch` derive their records from it.
template <class Record>
class PipelineOptions : public watcher::WatcherOpts {
 public:
  std::vector<std::string> Excludes() const override { return Self().ExcludeFiles; }
  bool IgnorePassedAttach() const override { return Self().IgnoredPassedTestAttachments; }
  Duration ProcessInterval() const override { return Self().Interval; }
  bool SkipTooBigFiles() const override { return Self().SkipTooBig; }
  std::int8_t ThreadsCount() const override { return ClampThreads(Self().Limit); }
  std::int64_t LimitOption() const override { return Self().Limit; }
  Duration TimeoutInterval() const override { return Self().Timeout; }
  bool FollowOutsideLinks() const override { return Self().FollowOutsideLinksOption; }

 private:
  const Record& Self() const { return static_cast<const Record&>(*this); }
};

// The `size` option is accepted but does not shape the batches: a value other than its default
// gets one warning line naming the fixed limits.
void WarnIgnoredSize(std::int64_t size);

// Checks the options that the pipeline cannot work with and builds its configuration without an
// upload function yet. Fails with a message naming the option (limit, interval, timeout, an
// exclude pattern).
Result<watcher::WatcherConfig> ValidatedConfig(const watcher::WatcherOpts& opts);

}  // namespace vantle::upload_shared
