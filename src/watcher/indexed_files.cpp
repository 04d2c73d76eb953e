#include "watcher/indexed_files.hpp"

#include <algorithm>
#include <mutex>

namespace vantle::watcher {

std::string_view IndexedFiles::KeyFor(const std::string& path, const FileEntryPtr& entry) {
  if (entry && entry->Path() == path) return entry->Path();
  return *own_keys_.insert(path).first;
}

void IndexedFiles::Put(const std::string& path, FileEntryPtr entry) {
  const std::string_view key = KeyFor(path, entry);
  files_.emplace(key, std::move(entry));
  ++version_;
}

FileEntryPtr IndexedFiles::Take(Table::iterator it) {
  const std::string_view key = it->first;
  FileEntryPtr entry = std::move(it->second);
  files_.erase(it);
  // The key's text goes last: with its node gone nothing views it any more.
  if (auto own = own_keys_.find(key); own != own_keys_.end() && own->data() == key.data()) {
    own_keys_.erase(own);
  }
  ++version_;
  return entry;
}

FileEntryPtr IndexedFiles::Load(const std::string& path) const {
  std::shared_lock lock(mu_);
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : it->second;
}

void IndexedFiles::Store(const std::string& path, FileEntryPtr entry) {
  std::unique_lock lock(mu_);
  if (entry && entry->Path() == path) {
    // One search for what the walk stores most: an entry under a path not known yet. The entry
    // stays with the caller when the path is known (try_emplace leaves it alone).
    auto [it, inserted] = files_.try_emplace(std::string_view(entry->Path()), std::move(entry));
    if (inserted) {
      ++version_;
      return;
    }
    Take(it);
    Put(path, std::move(entry));
    return;
  }
  // A key views its entry's path: a new entry under the same path brings its own key.
  if (auto it = files_.find(path); it != files_.end()) Take(it);
  Put(path, std::move(entry));
}

void IndexedFiles::Range(
    const std::function<bool(const std::string&, const FileEntryPtr&)>& fn) const {
  for (const auto& entry : Snapshot()) {
    if (!fn(entry->Path(), entry)) return;
  }
}

std::vector<FileEntryPtr> IndexedFiles::Snapshot() const {
  // Only the entries are copied: an entry's path is its key, so no path text is copied.
  std::vector<FileEntryPtr> snapshot;
  std::shared_lock lock(mu_);
  snapshot.reserve(files_.size());
  for (const auto& [path, entry] : files_) snapshot.push_back(entry);
  return snapshot;
}

std::size_t IndexedFiles::Len() const {
  std::shared_lock lock(mu_);
  return files_.size();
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
