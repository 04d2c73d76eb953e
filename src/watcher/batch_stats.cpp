#include "watcher/batch_stats.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>

namespace vantle::watcher {

namespace {

// The index of the last batch that holds each entry, looked up by entry. A sorted list rather than
// a tree: it is built once at the end of a run over every file sent, when memory peaks, and takes
// a third of a tree's room.
class LastBatches {
 public:
  explicit LastBatches(const std::vector<BatchPtr>& batches) {
    std::size_t total = 0;
    for (const auto& batch : batches) total += static_cast<std::size_t>(batch->Len());
    last_.reserve(total);
    for (std::size_t i = 0; i < batches.size(); ++i) {
      for (const auto& entry : batches[i]->Entries()) last_.emplace_back(entry.get(), i);
    }
    // Stable, so that among the pairs of one entry the last batch stays last.
    std::stable_sort(last_.begin(), last_.end(),
                     [](const auto& a, const auto& b) { return std::less<>()(a.first, b.first); });
  }

  std::size_t Of(const FileEntry* entry) const {
    auto end = std::upper_bound(
        last_.begin(), last_.end(), entry,
        [](const FileEntry* e, const auto& pair) { return std::less<>()(e, pair.first); });
    return std::prev(end)->second;
  }

 private:
  std::vector<std::pair<const FileEntry*, std::size_t>> last_;
};

}  // namespace

std::vector<BatchReport> CountEachSentFileOnce(const std::vector<BatchPtr>& batches) {
  const LastBatches last_batch(batches);
  std::vector<BatchReport> reports;
  reports.reserve(batches.size());
  for (std::size_t i = 0; i < batches.size(); ++i) {
    BatchReport report = batches[i]->Report();
    for (const auto& entry : batches[i]->Entries()) {
      if (last_batch.Of(entry.get()) == i || !batches[i]->Accepted(*entry)) continue;
      --report.Len;
      --report.Uploaded;
      report.Size -= entry->Size();
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

}  // namespace vantle::watcher
