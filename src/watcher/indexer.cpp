#include "watcher/indexer.hpp"

#include <sys/stat.h>

#include <mutex>
#include <optional>

#include "common/process.hpp"
#include "logger/logger.hpp"
#include "watcher/discovery.hpp"
#include "watcher/errors.hpp"

namespace vantle::watcher {

namespace {

// The part of `path` below `root`, as the walk produced it.
vantle::Result<std::string> RelativePath(const std::string& root, const std::string& path) {
  if (path == root) return std::string(".");
  const std::string prefix = (!root.empty() && root.back() == '/') ? root : root + "/";
  if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
    return path.substr(prefix.size());
  }
  return vantle::Fail(fmt::format("Rel: can't make {} relative to {}", path, root));
}

}  // namespace

Indexer::Indexer(std::shared_ptr<const WatcherConfig> config, std::shared_ptr<EntryQueue> queue)
    : config_(std::move(config)),
      files_(std::make_shared<IndexedFiles>()),
      queue_(std::move(queue)) {}

std::shared_ptr<IndexedFiles> Indexer::GetIndexedFiles() const {
  std::shared_lock lock(mu_);
  return files_;
}

std::map<FileStatus, std::int64_t> Indexer::GetStatusMap() const {
  std::map<FileStatus, std::int64_t> counts;
  GetIndexedFiles()->Range([&](const std::string&, const FileEntryPtr& e) {
    ++counts[e->Status()];
    return true;
  });
  return counts;
}

std::map<FileType, std::int64_t> Indexer::IndexStats() const {
  std::map<FileType, std::int64_t> counts;
  GetIndexedFiles()->Range([&](const std::string&, const FileEntryPtr& e) {
    ++counts[e->GetType()];
    return true;
  });
  return counts;
}

void Indexer::IndexFolder(const FolderErr& folder) {
  std::unique_lock lock(mu_);
  folders_[folder.Path] = folder.Err;
}

std::map<std::string, std::optional<vantle::Error>> Indexer::Folders() const {
  std::shared_lock lock(mu_);
  return folders_;
}

void Indexer::RecordUnreadableFolder(const std::string& path, const vantle::Error& err) {
  bool first = false;
  {
    std::unique_lock lock(mu_);
    first = unreadable_folders_.insert_or_assign(path, err).second;
  }
  if (first) {
    logger::Warnf("Folder {} cannot be read, its files are not uploaded: {}", path, err.what());
  } else {
    logger::Tracef("Folder {} still cannot be read: {}", path, err.what());
  }
}

void Indexer::RecordReadableFolder(const std::string& path) {
  {
    std::shared_lock lock(mu_);
    if (!unreadable_folders_.contains(path)) return;
  }
  std::unique_lock lock(mu_);
  unreadable_folders_.erase(path);
}

std::map<std::string, vantle::Error> Indexer::UnreadableFolders() const {
  std::shared_lock lock(mu_);
  return unreadable_folders_;
}

void Indexer::RecordFolderLink(const std::string& path) {
  bool first = false;
  {
    std::unique_lock lock(mu_);
    first = folder_links_.try_emplace(path, "a link to a folder, not followed").second;
  }
  if (first) {
    logger::Warnf(
        "{} is a link to a folder: links to folders are not followed, its files are not "
        "uploaded",
        path);
  }
}

void Indexer::RecordMissingPath(const std::string& path, const std::string& reason) {
  std::unique_lock lock(mu_);
  missing_paths_.insert_or_assign(path, reason);
}

std::vector<UnreadPath> Indexer::UnreadPaths() const {
  std::map<std::string, std::string> by_path;
  {
    std::shared_lock lock(mu_);
    for (const auto& [path, err] : unreadable_folders_) by_path.emplace(path, err.what());
    for (const auto& [path, reason] : folder_links_) by_path.emplace(path, reason);
    for (const auto& [path, reason] : missing_paths_) by_path.emplace(path, reason);
  }
  std::vector<UnreadPath> paths;
  paths.reserve(by_path.size());
  for (auto& [path, reason] : by_path) paths.push_back({path, std::move(reason)});
  return paths;
}

std::vector<std::string> Indexer::ProblemLines() const {
  std::map<std::string, std::string> by_path;
  GetIndexedFiles()->Range([&](const std::string& path, const FileEntryPtr& e) {
    // Most files end well: only those that did not are copied out.
    if (e->Status().NotIn(FileStatus::Failed, FileStatus::Skipped)) return true;
    const EntrySnapshot snap = e->Snapshot();
    if (snap.Status == FileStatus::Failed) {
      by_path[path] = fmt::format("File {} failed: {}", path, FailureReason(snap));
    } else if (snap.Status == FileStatus::Skipped &&
               !(snap.SkipError && IsSkipByChoice(*snap.SkipError))) {
      by_path[path] = fmt::format("File {} skipped: {}", path,
                                  snap.SkipError ? snap.SkipError->what() : "no reason recorded");
    }
    return true;
  });
  for (const auto& [path, err] : UnreadableFolders()) {
    by_path[path] = fmt::format("Folder {} could not be read: {}", path, err.what());
  }
  {
    std::shared_lock lock(mu_);
    for (const auto& [path, reason] : folder_links_) {
      by_path[path] = fmt::format("Folder link {} was not followed: {}", path, reason);
    }
    for (const auto& [path, reason] : missing_paths_) {
      by_path[path] = fmt::format("Results path {} was not read: {}", path, reason);
    }
  }
  std::vector<std::string> lines;
  lines.reserve(by_path.size());
  for (auto& [path, line] : by_path) lines.push_back(std::move(line));
  return lines;
}

void Indexer::ReportProblems() const {
  for (const auto& line : ProblemLines()) logger::Warn(line);
}

std::optional<FileEntryPtr> Indexer::IsFileIndexed(const std::string& path) const {
  if (auto entry = GetIndexedFiles()->Load(path)) return entry;
  return std::nullopt;
}

Indexer::Prepared Indexer::Prepare(const std::string& root, const std::string& path,
                                   const std::optional<vantle::Error>& walk_error) const {
  auto failed = [&](vantle::Error err) {
    return Prepared{NewEntryBase(path, FileStatus::New, std::nullopt, err, std::nullopt), err, ""};
  };
  if (walk_error) return failed(*walk_error);
  auto relative = RelativePath(root, path);
  if (!relative) return failed(relative.error());
  auto info = ReadFileInfo(path, /*follow_links=*/false);
  if (!info) return failed(info.error());
  // Pipes, sockets and devices (also behind a link) have no content to upload, and opening a pipe
  // could wait for a writer forever. Links to folders and broken links stay entries that fail when
  // read, as before.
  mode_t mode = info->Mode;
  if (info->IsSymlink()) {
    if (auto target = ReadFileInfo(path, /*follow_links=*/true)) mode = target->Mode;
    // The walk never follows links into folders: such a link is no file of the run.
    if (S_ISDIR(mode)) return Prepared{nullptr, std::nullopt, "", true};
  }
  std::string non_regular = NonRegularKind(mode);
  if (S_ISDIR(mode) || S_ISLNK(mode)) non_regular.clear();
  std::optional<vantle::Error> skip;
  if (!non_regular.empty()) {
    skip = vantle::Error("not a regular file: " + non_regular);
  } else if (auto outside = info->IsSymlink() && !config_->FollowOutsideLinks
                                ? LinkOutside(root, path)
                                : std::nullopt) {
    skip = std::move(outside);
  } else if (!info->IsDir()) {
    for (const auto& filter : config_->Filters) {
      if (auto err = filter(*relative)) {
        skip = err->ToError();
        break;
      }
    }
  }
  return {NewEntryBase(path, FileStatus::New, *info, std::nullopt, std::move(skip)), std::nullopt,
          std::move(non_regular)};
}

vantle::Status Indexer::IndexFile(const std::string& root, const std::string& path,
                                  const std::optional<vantle::Error>& walk_error) {
  auto indexed = IndexFileEntry(root, path, walk_error);
  if (!indexed) return vantle::Fail(std::move(indexed.error()));
  return vantle::Ok();
}

vantle::Result<FileEntryPtr> Indexer::IndexFileEntry(
    const std::string& root, const std::string& path,
    const std::optional<vantle::Error>& walk_error) {
  auto files = GetIndexedFiles();
  if (auto known = files->Load(path)) {
    logger::Tracef("File {} is already indexed", path);
    // Only a file waiting to be looked at again is refreshed and handed back. One on its way
    // through the pipeline is checked by the pipeline itself before it is sent, so a stat here
    // on every scan would buy nothing.
    if (known->Status() == FileStatus::Retry) {
      known->Update();
      // A file replaced by a link since it was found is held to the same rule as a link found
      // at once: the processor skips it before it is batched.
      if (!config_->FollowOutsideLinks) {
        const auto info = ReadFileInfo(path, /*follow_links=*/false);
        if (info && info->IsSymlink()) {
          if (auto outside = LinkOutside(root, path)) known->SetSkipError(std::move(outside));
        }
      }
      logger::Tracef("File {} is in status {} returning it to processor queue...", path,
                     FileStatus::Retry.String());
      // A detached send: the walk never waits for the pre-processor.
      queue_->SendAsync(known);
    }
    return known;
  }

  const auto started = logger::Enabled(logger::TraceLevel) ? Clock::now() : TimePoint();
  logger::Tracef("indexing file {}...", path);
  auto [entry, err, non_regular, folder_link] = Prepare(root, path, walk_error);
  if (folder_link) {
    RecordFolderLink(path);
    return FileEntryPtr();
  }
  files->Store(path, entry);
  entry->SetStatus(FileStatus::Indexed);
  if (err) {
    logger::Errorf("failed to indexing file {}. Reason: {}", path, err->what());
    entry->SetStatus(FileStatus::Failed);
    entry->SetIndexError(err);
    return vantle::Fail(*err);
  }
  if (!non_regular.empty()) {
    // Never handed on: nothing downstream may try to read it.
    logger::Infof("file {} will be skipped: it is a {}, not a regular file", path, non_regular);
    entry->SetStatus(FileStatus::Skipped);
    return entry;
  }
  if (logger::Enabled(logger::TraceLevel)) {  // two clock reads and a text per file otherwise
    logger::Tracef("indexing file {} complete for {}", path,
                   vantle::FormatDuration(Clock::now() - started));
  }
  queue_->SendAsync(entry);
  return entry;
}

IndexReport Indexer::Report() const {
  IndexReport report;
  report.TakenAt = Clock::now();
  // The counts by kind come from the same list as the rows, so the two always agree.
  auto entries = GetIndexedFiles()->GetSorted();
  for (const FileEntryPtr& entry : entries) ++report.TypeCounts[entry->GetType()];
  report.Entries = IndexedEntries(std::move(entries));
  report.UnreadPaths = UnreadPaths();
  return report;
}

void Indexer::ReportStats() const {
  if (config_->Reports.OnIndexStats) config_->Reports.OnIndexStats(Report());
}

}  // namespace vantle::watcher
