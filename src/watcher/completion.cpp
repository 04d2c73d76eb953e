// The completion check of the indexer: which entries are finished, which are orphans, and which
// vanished.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "logger/logger.hpp"
#include "watcher/folder_listing.hpp"
#include "watcher/indexer.hpp"

namespace vantle::watcher {

// One completion check's look at the folders of unfinished files. A file can only vanish by a
// change of its folder (removed, renamed, replaced), which moves the folder's stat fingerprint:
// while the stamp of a folder taken before its files were last found present still holds, they
// still are, and a check costs one stat per folder instead of one per file. Where no stamp
// vouches (the first check, or a folder that changed), a folder with many unfinished files is
// listed once instead of each of them being stat'ed.
class Indexer::FolderLook {
 public:
  explicit FolderLook(FolderStamps& kept) : kept_(kept) {}
  FolderLook(const FolderLook&) = delete;
  FolderLook& operator=(const FolderLook&) = delete;
  // Stamps taken in this check, before its files were looked at, vouch for the next check.
  ~FolderLook() {
    for (auto& [dir, stamp] : taken_) kept_.Stamps.insert_or_assign(dir, stamp);
  }

  // True when nothing in the file's folder changed since the last check found its files present.
  bool Unchanged(std::string_view path) { return FolderFor(path).Unchanged; }

  // True when the file is still there; false only when it is gone, as FileEntry::StillExists.
  bool StillExists(const FileEntry& entry) {
    Folder& folder = FolderFor(entry.Path());
    if (!folder.Listing && ++folder.FilesLooked > kStatsBeforeListing) {
      // Listed after the stamp was taken, like the stats it replaces.
      auto listing = ListRegularFiles(std::string(folder.Dir));
      folder.Listing = listing ? std::move(*listing) : FolderListing();
    }
    // A name the folder lists as a regular file is there; anything else (a link, or a file gone
    // since) is looked at alone.
    if (folder.Listing && folder.Listing->Contains(BaseNameOf(entry.Path()))) return true;
    return entry.StillExists();
  }

 private:
  // Files of one folder stat'ed one by one in a check before the folder is listed instead.
  static constexpr int kStatsBeforeListing = 64;

  struct Folder {
    std::string_view Dir;  // the key it is stored under
    bool Unchanged = false;
    int FilesLooked = 0;
    std::optional<FolderListing> Listing;
  };

  static std::string_view BaseNameOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
  }

  // The check's record of the file's folder; the first file of a folder takes its stamp. The
  // folder asked last is tried first: most runs write one folder.
  Folder& FolderFor(std::string_view path) {
    const std::string_view dir = FolderOf(path);
    if (last_ != nullptr && last_->Dir == dir) return *last_;
    auto [it, first] = folders_.try_emplace(std::string(dir));
    if (first) {
      it->second.Dir = it->first;
      it->second.Unchanged = Look(it->first);
    }
    last_ = &it->second;
    return *last_;
  }

  bool Look(const std::string& dir) {
    auto now = StampNow(dir);
    if (!now) return false;
    auto trusted = kept_.Trusted.find(dir);
    if (trusted == kept_.Trusted.end()) {
      trusted = kept_.Trusted.emplace(dir, KeepsFolderTimes(dir)).first;
    }
    const auto known = kept_.Stamps.find(dir);
    if (trusted->second && known != kept_.Stamps.end() && known->second.StillHolds(now->Before)) {
      return true;
    }
    taken_.insert_or_assign(dir, *now);
    return false;
  }

  FolderStamps& kept_;
  std::unordered_map<std::string, Folder> folders_;  // node-based: last_ stays valid
  Folder* last_ = nullptr;
  std::unordered_map<std::string, HashStamp> taken_;
};

DoneCounts Indexer::UpdateAllFilesDone() {
  std::lock_guard lock(done_mu_);
  auto files = GetIndexedFiles();
  if (const std::uint64_t version = files->Version(); done_version_ != version) {
    // Freed first, so that two lists of every entry never exist at once.
    unfinished_.clear();
    unfinished_.shrink_to_fit();
    finished_ = 0;
    unfinished_ = files->Snapshot();
    done_version_ = version;
  }
  const auto total = finished_ + static_cast<std::int64_t>(unfinished_.size());
  DoneCounts counts;
  FolderLook folders(folder_stamps_);
  // True when the entry is done with (final now, or found gone).
  const auto settle = [&](const FileEntryPtr& e) {
    const FileStatus status = e->Status();
    if (IsFinal(status)) {
      ++finished_;
      return true;
    }
    if (status == FileStatus::Orphan) {
      e->SetStop(Clock::now());
      ++counts.Orphans;
    } else if (folders.Unchanged(e->Path()) || folders.StillExists(*e)) {
      // Asked first: the arguments alone (a clock read, two texts) would be most of the cost of
      // a check that passes over a million unfinished files.
      if (logger::Enabled(logger::TraceLevel)) {
        logger::Tracef("file not finished yet: {} || status: {} || elapsed time: {}", e->Path(),
                       status.String(), vantle::FormatDuration(Clock::now() - e->StartTime()));
      }
    } else {
      e->SetSkipError(vantle::Error("no such file or directory", vantle::ErrorKind::NotFound));
      e->SetStatus(FileStatus::Skipped);  // stamps the stop time
      ++finished_;
      return true;
    }
    return false;
  };
  // The entries lie apart on the heap, so a check over many of them waits on memory: the entry a
  // few places ahead, and the path of one nearer, are fetched while this one is looked at.
  constexpr std::size_t kAhead = 24;
  const std::size_t count = unfinished_.size();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) __builtin_prefetch(unfinished_[i + kAhead].get());
    if (i + kAhead / 2 < count) __builtin_prefetch(unfinished_[i + kAhead / 2]->Path().data());
    if (settle(unfinished_[i])) continue;
    if (kept != i) unfinished_[kept] = std::move(unfinished_[i]);
    ++kept;
  }
  unfinished_.resize(kept);
  if (unfinished_.size() < unfinished_.capacity() / 4) unfinished_.shrink_to_fit();
  counts.Finished = finished_;
  logger::Infof("Total files indexed: {} || Finished files: {} || Orphan Files: {}", total,
                counts.Finished, counts.Orphans);
  counts.AllDone = total == counts.Finished + counts.Orphans;
  return counts;
}

void Indexer::RecountDone() {
  std::lock_guard lock(done_mu_);
  done_version_.reset();
}

}  // namespace vantle::watcher
