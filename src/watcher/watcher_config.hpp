#pragma once
// The watcher pipeline's settings: batch size, filters, rules, upload function, too-big policy and
// the periods of the pipeline's timers. Built once per run and read-only afterwards.

#include <chrono>
#include <cstdint>
#include <vector>

#include "common/duration.hpp"
#include "common/error.hpp"
#include "watcher/callbacks.hpp"
#include "watcher/filters.hpp"
#include "watcher/options.hpp"
#include "watcher/rules.hpp"
#include "watcher/run_report.hpp"

namespace vantle::watcher {

struct WatcherConfig {
  std::int64_t BatchSize = 10 * 1024 * 1024;  // byte limit of one batch
  std::vector<Filter> Filters;                // applied by the indexer, in order
  std::vector<RulePtr> Rules;                 // applied by the pre-processor, in order
  Upload Uploader;                            // uploads one batch of paths
  bool SkipTooBig = false;  // skip results over 2,000,000 bytes and attachments over 1 GiB
  // Send files behind links whose target lies outside the results folder they were found in.
  bool FollowOutsideLinks = false;
  vantle::Duration TimeOut = std::chrono::hours(1);  // longest wait for all files to finish
  vantle::Duration ProcessInterval = std::chrono::seconds(2);  // period of the batching pass
  vantle::Duration PrepareInterval =
      std::chrono::milliseconds(100);  // period of the hand-over of ready candidates
  vantle::Duration UpdateInterval =
      std::chrono::seconds(1);  // period of the re-discovery of the results folders
  vantle::Duration PostWaitingInterval = std::chrono::seconds(2);  // period of the completion check
  std::int8_t ThreadsCount = 2;  // parallel uploads, batches per tick
  RunReportHooks Reports;        // who shows the statistics as the modules stop

  // Builders: each changes the configuration in place and returns it. The numeric and duration
  // ones replace their field only when the value is not zero.
  WatcherConfig& WithBatchSize(std::int64_t bytes);
  WatcherConfig& WithTimeOut(vantle::Duration d);
  WatcherConfig& WithProcessInterval(vantle::Duration d);
  WatcherConfig& WithPrepareInterval(vantle::Duration d);
  WatcherConfig& WithUpdateInterval(vantle::Duration d);
  WatcherConfig& WithPostWaitingInterval(vantle::Duration d);
  WatcherConfig& WithThreadCount(std::int8_t count);
  // Sets SkipTooBig to the value, false included.
  WatcherConfig& WithSkipTooBig(bool skip);
  // Append to the lists.
  WatcherConfig& WithFilters(std::vector<Filter> filters);
  WatcherConfig& WithRules(std::vector<RulePtr> rules);
  // Sets the upload function; refuses an empty one ("uploader function can't be nil") and keeps
  // the one set before.
  vantle::Status WithUploader(Upload uploader);
};

// The configuration of one upload or watch run from the command's options and the upload function:
// defaults, non-zero limit/interval/timeout, one exclude filter, the optional skip rule for passed
// tests' attachments, then the parents-first rule. Refuses, with one message naming the option or
// pattern, a limit outside 0..127, a negative interval or timeout, an invalid exclude pattern and
// an empty upload function.
vantle::Result<WatcherConfig> NewConfigFromOpts(const WatcherOpts& opts, Upload uploader);

// The optional rules the options switch on (the passed-tests skip rule).
std::vector<RulePtr> RuleFlags(const WatcherOpts& opts);

// Refuses a negative "stdout-max-buff-size" (the watch command's longest output line).
vantle::Status CheckMaxBuffSize(std::int64_t bytes);

}  // namespace vantle::watcher
