#include "run_outcome/outcome.hpp"

#include <ctime>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "watcher/indexer.hpp"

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

std::string FailedReason(const EntrySnapshot& entry,
                         const std::map<std::string, vantle::Error>& last_upload_errors) {
  // Reading the file failed: the warning line's reason says why.
  if (entry.HashError || entry.IndexError) return watcher::FailureReason(entry);
  // The server refused the file for good; its answer is kept with the entry.
  if (entry.SkipError) return entry.SkipError->what();
  const auto last = last_upload_errors.find(entry.Path);
  if (entry.UploadingAttempts > 0 && last != last_upload_errors.end()) {
    return fmt::format("{}: {}", watcher::FailureReason(entry), last->second.what());
  }
  return watcher::FailureReason(entry);
}

std::string ReasonOf(const EntrySnapshot& entry, FinalStatus status,
                     const std::map<std::string, vantle::Error>& last_upload_errors) {
  switch (status) {
    case FinalStatus::Failed:
      return FailedReason(entry, last_upload_errors);
    case FinalStatus::Skipped:
      return entry.SkipError ? entry.SkipError->what() : "skipped";
    case FinalStatus::Orphan:
      return watcher::kOrphanReason;
    default:
      return {};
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

std::vector<FileOutcome> FileOutcomes(const watcher::IndexReport& index,
                                      const watcher::UploadReport& upload) {
  std::vector<FileOutcome> files;
  files.reserve(index.Entries.size());
  index.Entries.ForEach([&](const watcher::EntrySnapshot& entry) {
    FileOutcome file;
    file.Path = entry.Path;
    file.Kind = KindName(entry.Type);
    file.Size = entry.Info ? entry.Info->Size : 0;
    file.Status = FinalOf(entry.Status);
    file.Reason = ReasonOf(entry, file.Status, upload.LastUploadErrors);
    file.Attempts = entry.UploadRequests;
    files.push_back(std::move(file));
  });
  return files;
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
    }
  }
  return counts;
}

struct Collector::Kept {
  mutable std::mutex mu;
  std::optional<watcher::IndexReport> index;
  watcher::UploadReport upload;
};

Collector::Collector() : kept_(std::make_shared<Kept>()) {}

watcher::RunReportHooks Collector::Hooks(watcher::RunReportHooks shown) const {
  watcher::RunReportHooks hooks = shown;
  hooks.OnIndexStats = [kept = kept_, show = shown.OnIndexStats](const auto& report) {
    if (show) show(report);
    // The entries are read later, after the uploads still running were aborted: they are kept as
    // they are now, like the tables just shown.
    watcher::IndexReport copy = report;
    copy.Entries = report.Entries.Copy();
    std::lock_guard lock(kept->mu);
    kept->index = std::move(copy);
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
  return FileOutcomes(*kept_->index, kept_->upload);
}

std::string ReportJson(const RunFacts& facts, const std::vector<FileOutcome>& files) {
  using Json = nlohmann::ordered_json;
  const StatusCounts counts = CountStatuses(files);
  Json report;
  report["formatVersion"] = kReportFormatVersion;
  report["command"] = facts.Command;
  report["dryRun"] = facts.DryRun;
  report["sessionId"] = IdOrNull(facts.SessionID);
  report["launchId"] = IdOrNull(facts.LaunchID);
  report["jobRunId"] = IdOrNull(facts.JobRunID);
  report["reportLink"] = TextOrNull(facts.ReportLink);
  report["startedAt"] = UtcText(facts.Start);
  report["endedAt"] = UtcText(facts.End);
  report["timedOut"] = facts.TimedOut;
  report["testsExitStatus"] = facts.TestsExitStatus ? Json(*facts.TestsExitStatus) : Json();
  report["error"] = facts.Error ? Json(*facts.Error) : Json();
  report["counts"] = Json{{"complete", counts.Complete},
                          {"failed", counts.Failed},
                          {"skipped", counts.Skipped},
                          {"orphan", counts.Orphan},
                          {"unfinished", counts.Unfinished}};
  Json list = Json::array();
  for (const auto& file : files) {
    list.push_back(Json{{"path", file.Path},
                        {"kind", file.Kind},
                        {"size", file.Size},
                        {"status", StatusName(file.Status)},
                        {"reason", TextOrNull(file.Reason)},
                        {"attempts", file.Attempts}});
  }
  report["files"] = std::move(list);
  // Paths and reasons are the file system's bytes: anything that is not UTF-8 is replaced rather
  // than failing the whole report.
  return report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool LostResults(const StatusCounts& counts, bool timed_out) {
  return timed_out || counts.Failed > 0;
}

}  // namespace vantle::run_outcome
