#include "run_outcome/outcome.hpp"

#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "watcher/run_report.hpp"

namespace vantle::run_outcome {
namespace {

using watcher::EntrySnapshot;
using watcher::FileStatus;

FinalStatus FinalOf(FileStatus status) {
  if (status == FileStatus::Complete) return FinalStatus::Complete;
  if (status == FileStatus::Failed) return FinalStatus::Failed;
  if (status == FileStatus::Skipped) return FinalStatus::Skipped;
  if (status == FileStatus::Orphan) return FinalStatus::Orphan;
  return FinalStatus::Unfinished;
}

// Why a file failed, as far as the entry itself tells.
std::string FailedReason(const EntrySnapshot& entry) {
  // Reading the file failed: the warning line's reason says why.
  if (entry.HashError || entry.IndexError) return watcher::FailureReason(entry);
  // The server refused the file for good; its answer is kept with the entry.
  if (entry.SkipError) return entry.SkipError->what();
  return watcher::FailureReason(entry);
}

// A failed file whose uploads failed without a reason of its own: the upload report's last error
// for it, when there is one, ends its reason.
bool AwaitsUploadError(const EntrySnapshot& entry, FinalStatus status) {
  return status == FinalStatus::Failed && !entry.HashError && !entry.IndexError &&
         !entry.SkipError && entry.UploadingAttempts > 0;
}

std::string ReasonOf(const EntrySnapshot& entry, FinalStatus status) {
  switch (status) {
    case FinalStatus::Failed:
      return FailedReason(entry);
    case FinalStatus::Skipped:
      return entry.SkipError ? entry.SkipError->what() : "skipped";
    case FinalStatus::Orphan:
      return watcher::kOrphanReason;
    default:
      return {};
  }
}

FileOutcome OutcomeOf(const EntrySnapshot& entry) {
  FileOutcome file;
  file.Path = entry.Path;
  file.Kind = KindName(entry.Type);
  file.Size = entry.Info ? entry.Info->Size : 0;
  if (entry.Info) {
    file.ModifiedNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(entry.Info->ModTime.time_since_epoch())
            .count();
  }
  file.Status = FinalOf(entry.Status);
  file.Reason = ReasonOf(entry, file.Status);
  file.Attempts = entry.UploadRequests;
  return file;
}

// The files of an index report, and which of them wait for an upload error.
struct IndexedOutcomes {
  std::vector<FileOutcome> Files;
  std::vector<std::size_t> AwaitingUploadError;
};

IndexedOutcomes OutcomesOf(const watcher::IndexReport& index) {
  IndexedOutcomes outcomes;
  outcomes.Files.reserve(index.Entries.size());
  index.Entries.ForEach([&](const EntrySnapshot& entry) {
    FileOutcome file = OutcomeOf(entry);
    if (AwaitsUploadError(entry, file.Status)) {
      outcomes.AwaitingUploadError.push_back(outcomes.Files.size());
    }
    outcomes.Files.push_back(std::move(file));
  });
  return outcomes;
}

void AddUploadErrors(std::vector<FileOutcome>& files, const std::vector<std::size_t>& awaiting,
                     const watcher::UploadReport& upload) {
  for (std::size_t i : awaiting) {
    const auto last = upload.LastUploadErrors.find(files[i].Path);
    if (last == upload.LastUploadErrors.end()) continue;
    files[i].Reason = fmt::format("{}: {}", files[i].Reason, last->second.what());
  }
}

// RFC 3339 in UTC with milliseconds: 2026-12-15T20:46:02.123Z.
std::string UtcText(std::chrono::system_clock::time_point when) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                     millis % 1000);
}

// A number, or null for 0 (no such thing in this run).
nlohmann::ordered_json IdOrNull(std::int64_t id) {
  return id == 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(id);
}

nlohmann::ordered_json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text);
}

// Appends `block` with `indent` in front of each of its lines.
void AppendIndented(std::string& out, std::string_view block, std::string_view indent) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = block.find('\n', start);
    out += indent;
    out += block.substr(start, end == std::string_view::npos ? end : end - start + 1);
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

// Appends the files as the "files" array of the report, at its place in the document's layout.
void AppendFileList(std::string& text, const std::vector<FileOutcome>& files) {
  using Json = nlohmann::ordered_json;
  text += "[\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileOutcome& file = files[i];
    const Json entry{{"path", file.Path},
                     {"kind", file.Kind},
                     {"size", file.Size},
                     {"modifiedAt", file.ModifiedNs ? Json(NanosText(*file.ModifiedNs)) : Json()},
                     {"status", StatusName(file.Status)},
                     {"reason", TextOrNull(file.Reason)},
                     {"attempts", file.Attempts}};
    if (i > 0) text += ",\n";
    AppendIndented(text, entry.dump(2, ' ', false, Json::error_handler_t::replace), "    ");
  }
  text += "\n  ]";
}

}  // namespace

std::string_view StatusName(FinalStatus status) {
  switch (status) {
    case FinalStatus::Complete:
      return "complete";
    case FinalStatus::Failed:
      return "failed";
    case FinalStatus::Skipped:
      return "skipped";
    case FinalStatus::Orphan:
      return "orphan";
    case FinalStatus::NotSent:
      return "not sent";
    case FinalStatus::Unfinished:
      break;
  }
  return "unfinished";
}

std::string_view KindName(const watcher::FileType& type) {
  if (type == watcher::ResultType) return "result";
  if (type == watcher::ContainerType) return "container";
  if (type == watcher::AttachType) return "attachment";
  return "unknown";
}

StatusCounts CountStatuses(const std::vector<FileOutcome>& files) {
  StatusCounts counts;
  for (const auto& file : files) {
    switch (file.Status) {
      case FinalStatus::Complete:
        ++counts.Complete;
        break;
      case FinalStatus::Failed:
        ++counts.Failed;
        break;
      case FinalStatus::Skipped:
        ++counts.Skipped;
        break;
      case FinalStatus::Orphan:
        ++counts.Orphan;
        break;
      case FinalStatus::Unfinished:
        ++counts.Unfinished;
        break;
      case FinalStatus::NotSent:
        ++counts.NotSent;
        break;
    }
  }
  return counts;
}

void MarkNotSent(std::vector<FileOutcome>& files, const std::string& why) {
  for (auto& file : files) {
    if (file.Status != FinalStatus::Complete) continue;
    file.Status = FinalStatus::NotSent;
    file.Reason = why;
  }
}

struct Collector::Kept {
  mutable std::mutex mu;
  // The files as the index report left them: compact copies, since they are read after the
  // uploads still running were aborted, and kept for every file of the run.
  std::optional<IndexedOutcomes> index;
  std::vector<watcher::UnreadPath> unread;
  watcher::UploadReport upload;
};

Collector::Collector() : kept_(std::make_shared<Kept>()) {}

watcher::RunReportHooks Collector::Hooks(watcher::RunReportHooks shown) const {
  watcher::RunReportHooks hooks = shown;
  hooks.OnIndexStats = [kept = kept_, show = shown.OnIndexStats](const auto& report) {
    if (show) show(report);
    IndexedOutcomes outcomes = OutcomesOf(report);
    std::lock_guard lock(kept->mu);
    kept->index = std::move(outcomes);
    kept->unread = report.UnreadPaths;
  };
  hooks.OnUploadStats = [kept = kept_, show = shown.OnUploadStats](const auto& report) {
    if (show) show(report);
    std::lock_guard lock(kept->mu);
    kept->upload = report;
  };
  return hooks;
}

std::vector<FileOutcome> Collector::Files() const {
  std::lock_guard lock(kept_->mu);
  if (!kept_->index) return {};
  std::vector<FileOutcome> files = kept_->index->Files;
  AddUploadErrors(files, kept_->index->AwaitingUploadError, kept_->upload);
  return files;
}

std::vector<watcher::UnreadPath> Collector::UnreadPaths() const {
  std::lock_guard lock(kept_->mu);
  return kept_->unread;
}

std::string NanosText(std::int64_t nanos) {
  constexpr std::int64_t kPerSecond = 1'000'000'000;
  // Floor division, so a time before 1970 keeps a fraction in 0..999999999.
  std::int64_t seconds = nanos / kPerSecond;
  std::int64_t fraction = nanos % kPerSecond;
  if (fraction < 0) {
    fraction += kPerSecond;
    --seconds;
  }
  const auto whole = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}Z", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
}

std::optional<std::int64_t> ParseNanosText(std::string_view text) {
  // "YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ"
  constexpr std::size_t kLength = 30;
  if (text.size() != kLength) return std::nullopt;
  std::tm utc{};
  long fraction = 0;
  int used = 0;
  const std::string copy(text);
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%9ldZ%n", &utc.tm_year, &utc.tm_mon,
                  &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &fraction, &used) != 7 ||
      used != static_cast<int>(kLength)) {
    return std::nullopt;
  }
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  const std::time_t seconds = timegm(&utc);
  const std::int64_t nanos = static_cast<std::int64_t>(seconds) * 1'000'000'000 + fraction;
  // Only the exact text NanosText gives back for the time counts (no 25:61 or February 30).
  if (NanosText(nanos) != text) return std::nullopt;
  return nanos;
}

std::string ReportJson(const RunFacts& facts, const std::vector<FileOutcome>& files,
                       const std::vector<watcher::UnreadPath>& unread) {
  using Json = nlohmann::ordered_json;
  StatusCounts counts = CountStatuses(files);
  counts.UnreadPaths = static_cast<std::int64_t>(unread.size());
  Json report;
  report["formatVersion"] = kReportFormatVersion;
  report["command"] = facts.Command;
  report["dryRun"] = facts.DryRun;
  report["silent"] = facts.Silent;
  report["sessionId"] = IdOrNull(facts.SessionID);
  report["launchId"] = IdOrNull(facts.LaunchID);
  report["jobRunId"] = IdOrNull(facts.JobRunID);
  report["reportLink"] = TextOrNull(facts.ReportLink);
  report["startedAt"] = UtcText(facts.Start);
  report["endedAt"] = UtcText(facts.End);
  report["timedOut"] = facts.TimedOut;
  report["testsExitStatus"] = facts.TestsExitStatus ? Json(*facts.TestsExitStatus) : Json();
  report["error"] = facts.Error ? Json(*facts.Error) : Json();
  report["counts"] = Json{{"complete", counts.Complete},      {"failed", counts.Failed},
                          {"skipped", counts.Skipped},        {"orphan", counts.Orphan},
                          {"unfinished", counts.Unfinished},  {"notSent", counts.NotSent},
                          {"unreadPaths", counts.UnreadPaths}};
  report["unreadPaths"] = Json::array();
  for (const auto& path : unread) {
    report["unreadPaths"].push_back(Json{{"path", path.Path}, {"reason", path.Reason}});
  }
  report["files"] = Json::array();
  // Paths and reasons are the file system's bytes: anything that is not UTF-8 is replaced rather
  // than failing the whole report.
  std::string text = report.dump(2, ' ', false, Json::error_handler_t::replace);
  if (files.empty()) return text + "\n";
  // The list is written one file at a time, in the layout the whole document's dump would give:
  // a tree of every file's fields took several times the memory of the files themselves.
  constexpr std::string_view kEmptyListEnd = "[]\n}";
  text.resize(text.size() - kEmptyListEnd.size());
  AppendFileList(text, files);
  text += "\n}\n";
  return text;
}

bool LostResults(const StatusCounts& counts, bool timed_out, bool silent) {
  return timed_out || counts.Failed > 0 || counts.NotSent > 0 || counts.UnreadPaths > 0 ||
         (silent && counts.Files() > 0);
}

std::string LostText(const StatusCounts& counts, bool timed_out, bool silent) {
  std::vector<std::string> parts;
  if (timed_out) parts.emplace_back("the wait for the uploads timed out");
  const std::int64_t not_sent = silent ? counts.Files() : counts.Failed + counts.NotSent;
  if (not_sent > 0) {
    parts.push_back(
        fmt::format("{} {} not uploaded", not_sent, not_sent == 1 ? "file was" : "files were"));
  }
  if (counts.UnreadPaths > 0) {
    parts.push_back(fmt::format("{} {} not read", counts.UnreadPaths,
                                counts.UnreadPaths == 1 ? "path was" : "paths were"));
  }
  return fmt::format("{}", fmt::join(parts, "; "));
}

}  // namespace vantle::run_outcome
