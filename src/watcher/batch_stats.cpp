#include "watcher/batch_stats.hpp"

#include <map>

namespace vantle::watcher {
namespace {

// A batch with some of its files left out of its count and size.
class CountedBatch : public tables::BatchView {
 public:
  CountedBatch(BatchPtr batch, int left_out, std::int64_t left_out_size)
      : batch_(std::move(batch)), left_out_(left_out), left_out_size_(left_out_size) {}

  std::string StatusText() const override { return batch_->StatusText(); }
  int Len() const override { return batch_->Len() - left_out_; }
  int Uploaded() const override { return batch_->Uploaded() - left_out_; }
  std::int64_t Size() const override { return batch_->Size() - left_out_size_; }
  vantle::Duration Duration() const override { return batch_->Duration(); }
  std::int8_t Retries() const override { return batch_->Retries(); }
  std::optional<vantle::Error> Err() const override { return batch_->Err(); }
  TimePoint Start() const override { return batch_->Start(); }
  TimePoint Stop() const override { return batch_->Stop(); }

 private:
  BatchPtr batch_;
  int left_out_;
  std::int64_t left_out_size_;
};

}  // namespace

std::vector<std::unique_ptr<tables::BatchView>> CountEachSentFileOnce(
    const std::vector<BatchPtr>& batches) {
  // The last batch that holds each entry.
  std::map<const FileEntry*, std::size_t> last_batch;
  for (std::size_t i = 0; i < batches.size(); ++i) {
    for (const auto& entry : batches[i]->Entries()) last_batch[entry.get()] = i;
  }
  std::vector<std::unique_ptr<tables::BatchView>> views;
  views.reserve(batches.size());
  for (std::size_t i = 0; i < batches.size(); ++i) {
    int left_out = 0;
    std::int64_t left_out_size = 0;
    for (const auto& entry : batches[i]->Entries()) {
      if (last_batch[entry.get()] == i || !batches[i]->Accepted(*entry)) continue;
      ++left_out;
      left_out_size += entry->Size();
    }
    views.push_back(std::make_unique<CountedBatch>(batches[i], left_out, left_out_size));
  }
  return views;
}

}  // namespace vantle::watcher
