#include "watcher/batch_stats.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>

namespace vantle::watcher {

namespace {

// Which batch is the last to hold each entry. Built once at the end of a run over every file sent,
// when memory peaks, so it holds a pointer per file for a moment and keeps only the entries that
// more than one batch held (records sent again), each with its last batch.
class LastBatches {
 public:
  explicit LastBatches(const std::vector<BatchPtr>& batches) {
    FindRepeated(batches);
    if (repeated_.empty()) return;
    last_.resize(repeated_.size());
    for (std::size_t i = 0; i < batches.size(); ++i) {
      for (const auto& entry : batches[i]->Entries()) {
        if (const auto at = IndexOf(entry.get())) last_[*at] = i;
      }
    }
  }

  // True when batch `batch` is the last that holds the entry.
  bool IsLast(const FileEntry* entry, std::size_t batch) const {
    const auto at = IndexOf(entry);
    return !at || last_[*at] == batch;
  }

 private:
  void FindRepeated(const std::vector<BatchPtr>& batches) {
    std::vector<const FileEntry*> all;
    std::size_t total = 0;
    for (const auto& batch : batches) total += static_cast<std::size_t>(batch->Len());
    all.reserve(total);
    for (const auto& batch : batches) {
      for (const auto& entry : batch->Entries()) all.push_back(entry.get());
    }
    std::sort(all.begin(), all.end(), std::less<>());
    for (auto it = all.begin(); it != all.end();) {
      const auto next = std::upper_bound(it, all.end(), *it, std::less<>());
      if (next - it > 1) repeated_.push_back(*it);
      it = next;
    }
  }

  std::optional<std::size_t> IndexOf(const FileEntry* entry) const {
    const auto it = std::lower_bound(repeated_.begin(), repeated_.end(), entry, std::less<>());
    if (it == repeated_.end() || *it != entry) return std::nullopt;
    return static_cast<std::size_t>(it - repeated_.begin());
  }

  std::vector<const FileEntry*> repeated_;  // sorted
  std::vector<std::size_t> last_;           // the last batch of each repeated entry
};

}  // namespace

std::vector<BatchReport> CountEachSentFileOnce(const std::vector<BatchPtr>& batches) {
  const LastBatches last_batch(batches);
  std::vector<BatchReport> reports;
  reports.reserve(batches.size());
  for (std::size_t i = 0; i < batches.size(); ++i) {
    BatchReport report = batches[i]->Report();
    for (const auto& entry : batches[i]->Entries()) {
      if (last_batch.IsLast(entry.get(), i) || !batches[i]->Accepted(*entry)) continue;
      --report.Len;
      --report.Uploaded;
      report.Size -= entry->Size();
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

}  // namespace vantle::watcher
