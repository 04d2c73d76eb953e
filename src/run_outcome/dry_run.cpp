/*
 * Records the batches an upload would send and prints them as a plan. The function from
 * BatchRecorder::Upload appends each batch to a record shared under a mutex, and Batches copies
 * that record out. PrintPlan takes such batches together with the run's outcomes and matches the
 * two by path, because a batch carries paths only.
 */
#include "run_outcome/dry_run.hpp"

#include <map>
#include <mutex>

#include <fmt/format.h>

namespace vantle::run_outcome {

struct BatchRecorder::Record {
  mutable std::mutex mu;
  std::vector<std::vector<std::string>> batches;
};

BatchRecorder::BatchRecorder() : record_(std::make_shared<Record>()) {}

watcher::Upload BatchRecorder::Upload() const {
  // Holds the record by shared pointer, so the function stays usable after the recorder it came
  // from is gone.
  return [record = record_](const std::vector<std::string>& paths) {
    std::lock_guard lock(record->mu);
    record->batches.push_back(paths);
    return Ok();
  };
}

std::vector<std::vector<std::string>> BatchRecorder::Batches() const {
  // The copy is made before the lock is released, so a batch recorded meanwhile cannot disturb it.
  std::lock_guard lock(record_->mu);
  return record_->batches;
}

void PrintPlan(std::ostream& out, const std::vector<std::vector<std::string>>& batches,
               const std::vector<FileOutcome>& files) {
  // Keys and pointers refer into `files`, which must stay unchanged while the map is used. For a
  // repeated path the first outcome is kept.
  std::map<std::string_view, const FileOutcome*> by_path;
  for (const auto& file : files) by_path.emplace(file.Path, &file);

  out << "Dry run: nothing is sent. The upload would send these batches:\n";
  std::int64_t sent_files = 0, sent_bytes = 0;
  for (std::size_t i = 0; i < batches.size(); ++i) {
    std::int64_t bytes = 0;
    for (const auto& path : batches[i]) {
      const auto found = by_path.find(path);
      // A path without an outcome adds no bytes but still counts as a file of its batch; below it
      // is listed as "unknown" with size 0.
      if (found != by_path.end()) bytes += found->second->Size;
    }
    out << fmt::format("Batch {}: {} {}, {} bytes\n", i + 1, batches[i].size(),
                       batches[i].size() == 1 ? "file" : "files", bytes);
    for (const auto& path : batches[i]) {
      const auto found = by_path.find(path);
      const std::string_view kind = found != by_path.end() ? found->second->Kind : "unknown";
      const std::int64_t size = found != by_path.end() ? found->second->Size : 0;
      out << fmt::format("  {:<10} {:>10} bytes  {}\n", kind, size, path);
    }
    sent_files += static_cast<std::int64_t>(batches[i].size());
    sent_bytes += bytes;
  }

  const StatusCounts counts = CountStatuses(files);
  // The heading is left out when each file is complete.
  if (counts.Failed + counts.Skipped + counts.Orphan + counts.Unfinished > 0) {
    out << "Not sent:\n";
    for (const auto& file : files) {
      if (file.Status == FinalStatus::Complete) continue;
      // An unfinished file carries no reason, hence the fallback text.
      out << fmt::format("  {:<10} {}: {}\n", StatusName(file.Status), file.Path,
                         file.Reason.empty() ? "not done when the wait ended" : file.Reason);
    }
  }
  out << fmt::format(
      "Dry run: {} {} of {} {} ({} bytes) would be sent; {} failed, {} skipped, {} orphan\n",
      batches.size(), batches.size() == 1 ? "batch" : "batches", sent_files,
      sent_files == 1 ? "file" : "files", sent_bytes, counts.Failed, counts.Skipped, counts.Orphan);
}

}  // namespace vantle::run_outcome
