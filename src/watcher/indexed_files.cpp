#include "watcher/indexed_files.hpp"

#include <algorithm>
#include <mutex>

namespace vantle::watcher {

bool IndexedFiles::Remove(std::string_view path) {
  if (files_.Erase(path)) return true;
  if (others_.empty()) return false;
  auto other = others_.find(path);
  if (other == others_.end()) return false;
  others_.erase(other);
  return true;
}

FileEntryPtr IndexedFiles::Load(const std::string& path) const {
  std::shared_lock lock(mu_);
  if (const FileEntryPtr* entry = files_.Find(path)) return *entry;
  if (others_.empty()) return nullptr;
  auto other = others_.find(path);
  return other == others_.end() ? nullptr : other->second;
}

void IndexedFiles::Store(const std::string& path, FileEntryPtr entry) {
  std::unique_lock lock(mu_);
  ++version_;
  if (entry && entry->Path() == path) {
    // One search for what the walk stores most: an entry under a path not known yet.
    if (!others_.empty()) others_.erase(path);
    auto [slot, inserted] = files_.Insert(entry);
    if (!inserted) slot = std::move(entry);  // same path, so the slot's key stays the same
    return;
  }
  Remove(path);
  others_.insert_or_assign(path, std::move(entry));
}

void IndexedFiles::Range(
    const std::function<bool(const std::string&, const FileEntryPtr&)>& fn) const {
  // One buffer for every path: an entry keeps its path as text in its own block.
  std::string path;
  for (const auto& entry : Snapshot()) {
    path.assign(entry->Path());
    if (!fn(path, entry)) return;
  }
}

std::vector<FileEntryPtr> IndexedFiles::Snapshot() const {
  // Only the entries are copied: an entry's path is its key, so no path text is copied.
  std::vector<FileEntryPtr> snapshot;
  std::shared_lock lock(mu_);
  snapshot.reserve(files_.size() + others_.size());
  files_.ForEach([&](const FileEntryPtr& entry) { snapshot.push_back(entry); });
  for (const auto& [path, entry] : others_) snapshot.push_back(entry);
  return snapshot;
}

std::size_t IndexedFiles::Len() const {
  std::shared_lock lock(mu_);
  return files_.size() + others_.size();
}

std::uint64_t IndexedFiles::Version() const {
  std::shared_lock lock(mu_);
  return version_;
}

std::vector<FileEntryPtr> IndexedFiles::GetSorted() const {
  // Sorted in place: at the end of a large run this list is the biggest thing made, and a copy
  // keyed by time would take as much again.
  auto sorted = Snapshot();
  std::sort(sorted.begin(), sorted.end(), [](const FileEntryPtr& a, const FileEntryPtr& b) {
    return a->StartTime() < b->StartTime();
  });
  return sorted;
}

}  // namespace vantle::watcher
