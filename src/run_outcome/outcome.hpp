#pragma once
// What became of each file of an upload or watch run, read from the entries the pipeline hands
// out as it stops (kept as compact outcomes), and the facts the command knows about the run. The
// run report (--report) writes both as one JSON document; the strict exit and the dry run's plan
// read the files.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "watcher/run_report.hpp"

namespace vantle::run_outcome {

// Where a file ended. Unfinished: still on its way when the wait for the uploads timed out.
enum class FinalStatus : std::int8_t { Complete, Failed, Skipped, Orphan, Unfinished };

// "complete", "failed", "skipped", "orphan", "unfinished".
std::string_view StatusName(FinalStatus status);

// The kind of a file as the report names it: "result", "container", "attachment" or "unknown".
std::string_view KindName(const watcher::FileType& type);

// One indexed file at the end of the run.
struct FileOutcome {
  std::string Path;
  std::string_view Kind;  // KindName
  std::int64_t Size = 0;
  FinalStatus Status = FinalStatus::Unfinished;
  // Why a file failed, was skipped or is an orphan; empty for the others.
  std::string Reason;
  int Attempts = 0;  // upload requests that carried the file, repeats included
};

// The files per final status.
struct StatusCounts {
  std::int64_t Complete = 0;
  std::int64_t Failed = 0;
  std::int64_t Skipped = 0;
  std::int64_t Orphan = 0;
  std::int64_t Unfinished = 0;
};

StatusCounts CountStatuses(const std::vector<FileOutcome>& files);

// Keeps the reports the pipeline hands out as it stops. Copies share what they kept, so one can be
// given to the pipeline's settings and another asked afterwards.
class Collector {
 public:
  Collector();
  // Hooks that hand each report to `shown` (the tables, or nothing) and then keep it.
  watcher::RunReportHooks Hooks(watcher::RunReportHooks shown) const;
  // The files as the index report left them, in its order, with the reasons of failures told by
  // the upload report's last errors where the entry itself holds none; none before the index
  // report came.
  std::vector<FileOutcome> Files() const;

 private:
  struct Kept;
  std::shared_ptr<Kept> kept_;
};

// What the command knows about the run.
struct RunFacts {
  std::string Command;  // "upload" or "watch"
  bool DryRun = false;
  // Of the session; 0 or empty when there was none (dry run, silent mode, failed to open).
  std::int64_t SessionID = 0;
  std::int64_t LaunchID = 0;
  std::int64_t JobRunID = 0;
  std::string ReportLink;
  std::chrono::system_clock::time_point Start;
  std::chrono::system_clock::time_point End;
  bool TimedOut = false;               // the wait for the uploads ran out
  std::optional<int> TestsExitStatus;  // watch, once the tests ran
  std::optional<std::string> Error;    // the error that ended the run, if one did
};

// The report's format version; raised when a field changes meaning or goes away.
inline constexpr int kReportFormatVersion = 1;

// The run report as JSON text (2-space indent, final line feed).
std::string ReportJson(const RunFacts& facts, const std::vector<FileOutcome>& files);

// Writes the text to `path` atomically: a temporary file in the same folder, flushed to disk and
// renamed over the path, so a reader never sees a partial report. The file gets the usual
// permissions for a new file (0666 less the umask). A path that is a link or a special file is
// never replaced: standard output, a FIFO someone reads, a terminal or /dev/null are written
// through, anything else is refused (WriteOutputFile). Fails with "cannot write the report <path>:
// <reason>", leaving any earlier file at `path` as it was.
Status WriteReportFile(const std::string& path, std::string_view text);

// True when a strict run must fail: some file ended Failed, or the wait timed out. Skipped files
// (left out on purpose or gone) and orphans are no failure.
bool LostResults(const StatusCounts& counts, bool timed_out);

}  // namespace vantle::run_outcome
