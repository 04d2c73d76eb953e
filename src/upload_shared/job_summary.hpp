#pragma once
// The job summary at the end of `upload` and `watch`: where it goes (GitHub Actions' step summary,
// the `summary` option's file) and what it is made of (the run's facts, its files and the result
// records it sent).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "run_outcome/outcome.hpp"
#include "summary/summary.hpp"
#include "watcher/run_report.hpp"

namespace vantle::upload_shared {

// The environment variable that names GitHub Actions' summary file of the running step.
inline constexpr std::string_view kStepSummaryVariable = "GITHUB_STEP_SUMMARY";
// The `summary` value that turns the automatic step summary off.
inline constexpr std::string_view kSummaryOff = "off";

// One file the summary is written to.
struct SummaryTarget {
  std::string Path;
  summary::WriteMode Mode = summary::WriteMode::Replace;
};

// Where the summary goes for the `summary` option's value: the step summary (appended to) when
// GITHUB_STEP_SUMMARY is set and the value is not "off", and the file the value names (replaced),
// once when both are the same file.
std::vector<SummaryTarget> SummaryTargets(std::string_view option);

// Hooks that hand each report on to `hooks` and, when the index report comes, read the tests of
// the result records it shows as uploaded into `tests`. They are read then, as the pipeline stops,
// because by the end of the run they may be gone (`upload --junit` removes its converted records).
watcher::RunReportHooks ReadingSentTests(watcher::RunReportHooks hooks,
                                         std::shared_ptr<summary::TestTally> tests);

// The summary of a run that sent `tests` and ends with `end` (the status the command ends with).
summary::SummaryInput SummaryInputOf(const run_outcome::RunFacts& facts,
                                     const std::vector<run_outcome::FileOutcome>& files,
                                     summary::TestTally tests, const Status& end);

// Renders the summary and writes it to each target. A target that cannot be written is one
// warning line; nothing here changes how the run ends.
void WriteJobSummary(const std::vector<SummaryTarget>& targets, const summary::SummaryInput& input);

}  // namespace vantle::upload_shared
