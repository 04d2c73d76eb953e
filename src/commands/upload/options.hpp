#pragma once
// The options record of `upload`: filled from the configuration store by key
// (command::CmdConfig::PopulateOpts).

#include <cstdint>
#include <string>
#include <vector>

#include "common/duration.hpp"
#include "upload_shared/outcome.hpp"
#include "upload_shared/pipeline_options.hpp"

namespace vantle::commands::upload {

// upload: options of the upload command.
struct UploadOptions : upload_shared::PipelineOptions<UploadOptions> {
  Duration Timeout{};                         // timeout: longest wait for all files to be done
  std::int64_t Size = 0;                      // size: read, not used
  std::int64_t Limit = 0;                     // limit: number of parallel uploads
  Duration Interval{};                        // interval: period of the batching pass
  Duration Cooldown{};                        // cooldown: read, not used
  bool ProgressBar = false;                   // pb: show the progress line
  std::vector<std::string> ExcludeFiles;      // exclude-files: regular expressions of file names
  bool SkipTooBig = false;                    // skip-too-big
  bool IgnoredPassedTestAttachments = false;  // ignore-passed-test-attachments
  bool FollowOutsideLinksOption = false;      // follow-outside-links
  std::vector<std::string> Junit;             // junit: JUnit XML reports, folders or patterns
  std::string Resume;                         // resume: run report of an earlier run to complete

  template <class V>
  void Visit(V& v) {
    v("timeout", Timeout);
    v("junit", Junit);
    v("resume", Resume);
    v("size", Size);
    v("limit", Limit);
    v("interval", Interval);
    v("cooldown", Cooldown);
    v("pb", ProgressBar);
    v("exclude-files", ExcludeFiles);
    v("skip-too-big", SkipTooBig);
    v("follow-outside-links", FollowOutsideLinksOption);
    v("ignore-passed-test-attachments", IgnoredPassedTestAttachments);
  }
};

// What upload reads before anything else: how the run ends and whether it only pretends.
struct UploadEndOptions : upload_shared::OutcomeOptions {
  bool DryRun = false;  // dry-run: run the pipeline without sending anything, print the batches

  template <class V>
  void Visit(V& v) {
    upload_shared::OutcomeOptions::Visit(v);
    v("dry-run", DryRun);
  }
};

}  // namespace vantle::commands::upload
