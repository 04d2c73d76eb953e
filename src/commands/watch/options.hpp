#pragma once
// The options record of `watch`: filled from the configuration store by key
// (command::CmdConfig::PopulateOpts).

#include <cstdint>
#include <string>
#include <vector>

#include "common/duration.hpp"
#include "upload_shared/outcome.hpp"
#include "upload_shared/pipeline_options.hpp"

namespace vantle::commands::watch {

// watch: options of the watch command.
struct WatchOptions : upload_shared::PipelineOptions<WatchOptions>, upload_shared::OutcomeOptions {
  std::string JobRunOutput;          // output-file: read, not used
  Duration Timeout{};                // timeout: longest wait after the test command has ended
  std::int64_t MaxBuffSize = 0;      // stdout-max-buff-size: largest buffer for one output line
  std::int64_t Size = 0;             // size: read, not used
  std::int64_t Limit = 0;            // limit: number of parallel uploads
  Duration Interval{};               // interval: period of the batching pass
  Duration Cooldown{};               // cooldown: read, not used
  std::string Params;                // params: read, not used
  std::vector<std::string> Results;  // results: results directories
  std::vector<std::string> Junit;    // junit: JUnit reports (files, folders or patterns) converted
                                     // while the tests run
  std::vector<std::string> ExcludeFiles;      // exclude-files
  bool IgnoredPassedTestAttachments = false;  // ignore-passed-test-attachments
  bool FollowOutsideLinksOption = false;      // follow-outside-links
  bool SkipTooBig = false;                    // skip-too-big
  bool Silent = false;  // silent: run the tests even when the server is not available

  template <class V>
  void Visit(V& v) {
    v("output-file", JobRunOutput);
    v("timeout", Timeout);
    v("stdout-max-buff-size", MaxBuffSize);
    v("size", Size);
    v("limit", Limit);
    v("interval", Interval);
    v("cooldown", Cooldown);
    v("params", Params);
    v("results", Results);
    v("junit", Junit);
    v("exclude-files", ExcludeFiles);
    v("ignore-passed-test-attachments", IgnoredPassedTestAttachments);
    v("skip-too-big", SkipTooBig);
    v("follow-outside-links", FollowOutsideLinksOption);
    v("silent", Silent);
    upload_shared::OutcomeOptions::Visit(v);
  }
};

}  // namespace vantle::commands::watch
