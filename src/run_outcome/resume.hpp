#pragma once
// Resuming a run from its report: which of the earlier run's files to send again, which of them
// changed or went away since, and the pipeline filter and upload wrapper that send only those into
// a new session of the same launch.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "run_outcome/outcome.hpp"
#include "watcher/callbacks.hpp"
#include "watcher/filters.hpp"

namespace vantle::run_outcome {

// One file as an earlier run's report lists it.
struct ReportedFile {
  std::string Path;
  std::string Kind;
  std::int64_t Size = 0;
  std::optional<std::int64_t> ModifiedNs;
  FinalStatus Status = FinalStatus::Unfinished;
  std::string Reason;
};

// What a resumed run needs of the earlier run's report.
struct EarlierRun {
  std::int64_t LaunchID = 0;
  std::vector<ReportedFile> Files;
};

// Reads a run report's text. Fails with "<source> is not a run report: <why>" for text that is
// not JSON or lacks the report's fields, and with "<source> names no launch: ..." when the
// earlier run had none (a dry run, silent mode, a session that could not be opened).
Result<EarlierRun> ParseRunReport(std::string_view text, const std::string& source);

// Reads the report at `path`: "cannot read the report <path>: <reason>" when it cannot be read.
Result<EarlierRun> ReadRunReport(const std::string& path);

// True for a file the earlier run did not get to the server and that sending again may get there:
// failed, unfinished or not sent, except a file refused as a second file of a name already sent in
// that session (sending it again would meet the same refusal).
bool ToSendAgain(const ReportedFile& file);

// The size and modification time of a file now; none when it is gone or cannot be read.
struct FileState {
  std::int64_t Size = 0;
  std::int64_t ModifiedNs = 0;
};
using StatFile = std::function<std::optional<FileState>(const std::string& path)>;

// The file system's answer (links followed, as the pipeline reads them).
std::optional<FileState> StatNow(const std::string& path);

// What a resumed run does with the earlier run's files.
struct ResumePlan {
  // Sent again: not sent by the earlier run and unchanged since.
  std::set<std::string> Resend;
  // Records the earlier run sent: read again so the attachments they list are sent in their
  // order, but not sent a second time.
  std::set<std::string> SentRecords;
  // Files to send again that changed or went away since the report, with why; in report order.
  std::vector<std::pair<std::string, std::string>> LeftOut;
  // The files left out because they went away, as the resumed run's report lists them: the
  // pipeline no longer finds them.
  std::vector<FileOutcome> Gone;
  // The folders the earlier files lie in (none inside another), for the pipeline to walk.
  std::vector<std::string> Folders;
};

// The reason of a file left out because it is gone since the report.
inline constexpr std::string_view kGoneSinceReport = "gone since the earlier run's report";
// The reason of a file left out because its size or modification time moved.
inline constexpr std::string_view kChangedSinceReport = "changed since the earlier run's report";

ResumePlan PlanResume(const EarlierRun& run, const StatFile& stat = StatNow);

// The reason of the other files of a resumed run's folders.
inline constexpr std::string_view kNotToSendAgain = "not to be sent again by this resumed run";

// The pipeline filter of a resumed run over the plan's folders: lets through the files to send
// again and the records already sent; skips the files left out with their reason and every other
// file as not to be sent again.
watcher::Filter ResumeFilter(const ResumePlan& plan);

// Wraps the upload function so that only the files to send again are sent: the records already
// sent (read again for the attachments they list) are taken out of each batch, a batch of only
// such records makes no request, and they count as uploaded, which they are.
watcher::Upload OnlyFilesToResend(const ResumePlan& plan, watcher::Upload upload);

}  // namespace vantle::run_outcome
