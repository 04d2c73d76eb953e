#include "watcher/batch_stats.hpp"

#include <map>

namespace vantle::watcher {

std::vector<BatchReport> CountEachSentFileOnce(const std::vector<BatchPtr>& batches) {
  // The last batch that holds each entry.
  std::map<const FileEntry*, std::size_t> last_batch;
  for (std::size_t i = 0; i < batches.size(); ++i) {
    for (const auto& entry : batches[i]->Entries()) last_batch[entry.get()] = i;
  }
  std::vector<BatchReport> reports;
  reports.reserve(batches.size());
  for (std::size_t i = 0; i < batches.size(); ++i) {
    BatchReport report = batches[i]->Report();
    for (const auto& entry : batches[i]->Entries()) {
      if (last_batch[entry.get()] == i || !batches[i]->Accepted(*entry)) continue;
      --report.Len;
      --report.Uploaded;
      report.Size -= entry->Size();
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

}  // namespace vantle::watcher
