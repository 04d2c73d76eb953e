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
// NotSent: the pipeline went through with it but nothing reached a server (silent mode).
enum class FinalStatus : std::int8_t { Complete, Failed, Skipped, Orphan, Unfinished, NotSent };

// "complete", "failed", "skipped", "orphan", "unfinished", "not sent".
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
  // When the file was last modified, in nanoseconds since 1970 (UTC); none when it was never read.
  // With Size it tells a later run whether the file is still the one this run saw.
  std::optional<std::int64_t> ModifiedNs;
};

// The files per final status.
struct StatusCounts {
  std::int64_t Complete = 0;
  std::int64_t Failed = 0;
  std::int64_t Skipped = 0;
  std::int64_t Orphan = 0;
  std::int64_t Unfinished = 0;
  std::int64_t NotSent = 0;
  // Not files: the paths whose files were not read (Collector::UnreadPaths); set by the caller.
  std::int64_t UnreadPaths = 0;

  std::int64_t Files() const { return Complete + Failed + Skipped + Orphan + Unfinished + NotSent; }
};

StatusCounts CountStatuses(const std::vector<FileOutcome>& files);

// Silent mode: no session was open, so a file the pipeline counts as uploaded was not sent. Each
// such file becomes NotSent with `why` as its reason.
void MarkNotSent(std::vector<FileOutcome>& files, const std::string& why);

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
  // The paths the index report names as not read; none before it came.
  std::vector<watcher::UnreadPath> UnreadPaths() const;

 private:
  struct Kept;
  std::shared_ptr<Kept> kept_;
};

// What the command knows about the run.
struct RunFacts {
  std::string Command;  // "upload" or "watch"
  bool DryRun = false;
  // watch --silent went on without a session: nothing was sent, for the reason given.
  bool Silent = false;
  std::string SilentReason;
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

// A time in nanoseconds since 1970 as RFC 3339 text in UTC with nine decimals
// (2026-12-15T20:46:02.123456789Z): a JSON number of nanoseconds would lose its last digits in
// readers that hold numbers as doubles.
std::string NanosText(std::int64_t nanos);
// The time NanosText wrote; none for any other text.
std::optional<std::int64_t> ParseNanosText(std::string_view text);

// The report's format version; raised when a field changes meaning or goes away.
inline constexpr int kReportFormatVersion = 1;

// The run report as JSON text (2-space indent, final line feed).
// `unread` are the paths whose files were not read.
std::string ReportJson(const RunFacts& facts, const std::vector<FileOutcome>& files,
                       const std::vector<watcher::UnreadPath>& unread = {});

// Writes the text to `path` atomically: a temporary file in the same folder, flushed to disk and
// renamed over the path, so a reader never sees a partial report. The file gets the usual
// permissions for a new file (0666 less the umask). A path that is a link or a special file is
// never replaced: standard output, a FIFO someone reads, a terminal or /dev/null are written
// through, anything else is refused (WriteOutputFile). Fails with "cannot write the report <path>:
// <reason>", leaving any earlier file at `path` as it was.
Status WriteReportFile(const std::string& path, std::string_view text);

// True when a strict run must fail: some file ended Failed or was not sent, a path could not be
// read, the wait timed out, or a silent run (which sends nothing) found any file. Skipped files
// (left out on purpose or gone) and orphans are no failure otherwise.
bool LostResults(const StatusCounts& counts, bool timed_out, bool silent = false);

// Why a strict run failed, for the error line: "2 files were not uploaded", "1 path was not read",
// "the wait for the uploads timed out", joined by "; ".
std::string LostText(const StatusCounts& counts, bool timed_out, bool silent = false);

}  // namespace vantle::run_outcome
