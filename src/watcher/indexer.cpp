#include "watcher/indexer.hpp"

#include <dirent.h>
#include <glob.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "common/process.hpp"
#include "common/system_error.hpp"
#include "concurrency/selector.hpp"
#include "logger/logger.hpp"
#include "watcher/errors.hpp"

namespace vantle::watcher {

namespace {

// Links followed while resolving one discovered path before it counts as a cycle.
constexpr int kMaxLinkHops = 40;

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path.append(dir);
  if (dir.empty() || dir.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// The part of `path` below `root`, as the walk produced it.
vantle::Result<std::string> RelativePath(const std::string& root, const std::string& path) {
  if (path == root) return std::string(".");
  const std::string prefix = (!root.empty() && root.back() == '/') ? root : root + "/";
  if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
    return path.substr(prefix.size());
  }
  return vantle::Fail(fmt::format("Rel: can't make {} relative to {}", path, root));
}

// A folder's children: their names packed in one buffer, each with whether it is a directory.
// The names of a folder of many files would otherwise each take a heap block, left behind as holes
// among the entries created while walking it.
class FolderListing {
 public:
  void Add(std::string_view name, bool is_dir) {
    children_.push_back(Child{names_.size(), static_cast<std::uint16_t>(name.size()), is_dir});
    names_.append(name);
  }
  // Gives back the room left for growth: the listing is kept while its files are indexed.
  void Trim() {
    names_.shrink_to_fit();
    children_.shrink_to_fit();
  }
  // In lexical order of the names.
  void Sort() {
    std::sort(children_.begin(), children_.end(),
              [this](const Child& a, const Child& b) { return Name(a) < Name(b); });
  }
  template <class Fn>
  void ForEach(Fn&& fn) const {
    for (const Child& child : children_) fn(Name(child), child.is_dir);
  }
  // Whether a child has this name (the listing is sorted).
  bool Contains(std::string_view name) const {
    auto it = std::lower_bound(
        children_.begin(), children_.end(), name,
        [this](const Child& child, std::string_view wanted) { return Name(child) < wanted; });
    return it != children_.end() && Name(*it) == name;
  }

 private:
  struct Child {
    std::size_t offset;
    std::uint16_t length;  // a name has at most NAME_MAX (255) bytes
    bool is_dir;
  };
  std::string_view Name(const Child& child) const {
    return std::string_view(names_).substr(child.offset, child.length);
  }

  std::string names_;
  std::vector<Child> children_;
};

// Calls `fn` with the name and the entry type (`d_type`) of each child of a folder but "." and
// "..", in the order the folder gives them. Fails when the folder cannot be read.
template <class Fn>
vantle::Status ForEachChild(const std::string& dir, Fn&& fn) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return vantle::Fail(SystemError("open", dir, errno, ReasonCase::AsSystem));
  while (const dirent* ent = ::readdir(handle)) {
    const std::string_view name = ent->d_name;
    if (name != "." && name != "..") fn(name, ent->d_type);
  }
  ::closedir(handle);
  return vantle::Ok();
}

// A folder's children in the order the folder gives them (links are not followed), leaving out
// those `keep` refuses as they are read: a folder of many files whose entries are final is passed
// over without holding their names. Fails when the folder cannot be read.
using KeepChild = std::function<bool(std::string_view name, bool is_dir)>;
vantle::Result<FolderListing> ListDir(const std::string& dir, const KeepChild& keep) {
  FolderListing children;
  const auto read = ForEachChild(dir, [&](std::string_view name, unsigned char type) {
    bool is_dir = type == DT_DIR;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::lstat(JoinPath(dir, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (keep(name, is_dir)) children.Add(name, is_dir);
  });
  if (!read) return vantle::Fail(read.error());
  children.Trim();
  return children;
}

// The names of a folder's regular files (as the folder's entries tell the type; links and
// entries of unknown type are left out), sorted. Fails when the folder cannot be read.
vantle::Result<FolderListing> ListRegularFiles(const std::string& dir) {
  FolderListing files;
  const auto read = ForEachChild(dir, [&](std::string_view name, unsigned char type) {
    if (type == DT_REG) files.Add(name, /*is_dir=*/false);
  });
  if (!read) return vantle::Fail(read.error());
  files.Sort();
  return files;
}

// Checks that every character class of the pattern is closed.
vantle::Status CheckPattern(const std::string& pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      ++i;
      continue;
    }
    if (pattern[i] != '[') continue;
    std::size_t j = i + 1;
    if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
    if (j < pattern.size() && pattern[j] == ']') ++j;  // a leading ']' is a member
    while (j < pattern.size() && pattern[j] != ']' && pattern[j] != '/') ++j;
    if (j >= pattern.size() || pattern[j] != ']') return vantle::Fail("syntax error in pattern");
    i = j;
  }
  return vantle::Ok();
}

// Follows symbolic links until the path is no link; a relative target is taken against the link's
// own folder.
vantle::Result<std::string> ResolveLinks(std::string path) {
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (hops >= kMaxLinkHops)
      return vantle::Fail(SystemError("readlink", path, ELOOP, ReasonCase::AsSystem));
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return vantle::Fail(SystemError("readlink", path, errno, ReasonCase::AsSystem));
    target.resize(static_cast<std::size_t>(n));
    path = (!target.empty() && target.front() == '/') ? target
                                                      : CleanPath(JoinPath(DirName(path), target));
  }
}

// One match of a results path: the resolved path (or the path that failed), whether it is a
// directory, and the error met while resolving it.
struct Match {
  std::string Path;
  bool IsDir = false;
  std::optional<vantle::Error> Err;
};

Match ResolveMatch(const std::string& match) {
  auto resolved = ResolveLinks(match);
  if (!resolved) return {match, false, resolved.error()};
  auto info = ReadFileInfo(*resolved, /*follow_links=*/true);
  if (!info) return {*resolved, false, info.error()};
  return {*resolved, info->IsDir(), std::nullopt};
}

// The real path (links resolved), or nothing when it cannot be resolved.
std::optional<std::string> RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string resolved(real);
  std::free(real);
  return resolved;
}

// Why the link at `path` must not be sent: its target lies outside the results folder `root` it
// was found in (a link planted to a file the tests never wrote, such as a token file). Nothing
// for a link that stays inside, or one that cannot be resolved (it fails when read, as before).
std::optional<vantle::Error> LinkOutside(const std::string& root, const std::string& path) {
  const auto target = RealPath(path);
  const auto folder = RealPath(root);
  if (!target || !folder) return std::nullopt;
  const std::string prefix = folder->back() == '/' ? *folder : *folder + "/";
  if (target->compare(0, prefix.size(), prefix) == 0) return std::nullopt;
  return vantle::Error(fmt::format(
      "a link to {}, outside the results folder {} (--follow-outside-links sends such links)",
      *target, root));
}

// Complete, Failed and Skipped: nothing changes an entry's status once it is one of these (until
// the one look after the tests, which tells the indexer).
bool IsFinal(FileStatus status) {
  return status.In(FileStatus::Complete, FileStatus::Failed, FileStatus::Skipped);
}

// The folder part of a file's path, as the walk joined it.
std::string_view FolderOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash);
}

}  // namespace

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

// ---- Indexer ----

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

  const auto started = Clock::now();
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
  logger::Tracef("indexing file {} complete for {}", path,
                 vantle::FormatDuration(Clock::now() - started));
  queue_->SendAsync(entry);
  return entry;
}

DoneCounts Indexer::IsAllFilesDone() {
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
  std::erase_if(unfinished_, [&](const FileEntryPtr& e) {
    const FileStatus status = e->Status();
    if (IsFinal(status)) {
      ++finished_;
      return true;
    }
    if (status == FileStatus::Orphan) {
      e->SetStop(Clock::now());
      ++counts.Orphans;
    } else if (folders.Unchanged(e->Path()) || folders.StillExists(*e)) {
      logger::Tracef("file not finished yet: {} || status: {} || elapsed time: {}", e->Path(),
                     status.String(), vantle::FormatDuration(Clock::now() - e->StartTime()));
    } else {
      e->SetSkipError(vantle::Error("no such file or directory", vantle::ErrorKind::NotFound));
      e->SetStatus(FileStatus::Skipped);  // stamps the stop time
      ++finished_;
      return true;
    }
    return false;
  });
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

void Indexer::PrintStats() const {
  if (config_->Reports.OnIndexStats) config_->Reports.OnIndexStats(Report());
}

// ---- Discoverer ----

vantle::Result<std::vector<std::string>> ExpandGlob(const std::string& pattern) {
  VANTLE_TRY(CheckPattern(pattern));
  glob_t found{};
  const int rc = ::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &found);
  std::vector<std::string> matches;
  if (rc == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) matches.emplace_back(found.gl_pathv[i]);
  }
  ::globfree(&found);
  if (rc != 0 && rc != GLOB_NOMATCH) {
    return vantle::Fail(rc == GLOB_NOSPACE ? "glob: out of memory" : "glob: read error");
  }
  // Byte order, whatever the locale's collation says.
  std::sort(matches.begin(), matches.end());
  return matches;
}

std::vector<std::string> MatchedFolders(const std::string& absolute) {
  std::vector<std::string> folders;
  auto matches = ExpandGlob(absolute);
  if (!matches) return folders;
  for (const auto& match : *matches) {
    Match found = ResolveMatch(match);
    if (found.IsDir && !found.Err) folders.push_back(std::move(found.Path));
  }
  return folders;
}

std::uint64_t Discoverer::Update(const concurrency::Context& ctx, const std::string& path) const {
  std::uint64_t taken = 0;
  auto send = [&](std::string folder, std::optional<vantle::Error> err) {
    const bool sent = discover_chan_->Send(FolderErr{std::move(folder), std::move(err)}, ctx);
    if (sent) ++taken;
    return sent;
  };
  auto absolute = vantle::ToAbsPaths(path);
  if (!absolute) {
    send(path, absolute.error());
    return taken;
  }
  auto matches = ExpandGlob(*absolute);
  if (!matches) {
    send(*absolute, matches.error());
    return taken;
  }
  for (const auto& match : *matches) {
    Match found = ResolveMatch(match);
    if ((found.Err || found.IsDir) && !send(std::move(found.Path), std::move(found.Err))) break;
  }
  return taken;
}

// ---- Observer ----

Observer::Observer(std::shared_ptr<Indexer> indexer, std::shared_ptr<FolderQueue> queue)
    : indexer_(std::move(indexer)), path_receiver_(std::move(queue)) {}

Observer::~Observer() {
  ctx_.Cancel();
  if (task_.joinable()) task_.join();
}

Stop Observer::Start(const concurrency::Context& ctx) {
  logger::Trace("starting observer module...");
  ctx_ = ctx.WithCancel();
  task_ = std::thread([this, task_ctx = ctx_] { Run(task_ctx); });
  logger::Trace("observer started");
  return [this]() -> vantle::Status {
    logger::Trace("stopping observer module...");
    ctx_.Cancel();
    logger::Trace("printing indexing results...");
    indexer_->PrintStats();
    return vantle::Ok();
  };
}

void Observer::Run(concurrency::Context ctx) {
  bool running = true;
  concurrency::Selector select;
  select.OnDone(ctx, [&] { running = false; });
  select.OnReceive<FolderErr>(path_receiver_, [&](FolderErr folder) { Observe(folder); });
  while (running) select.Wait();
  logger::Debug("observer module stopped");
}

void Observer::Observe(const FolderErr& folder) {
  Walk(folder);
  {
    std::lock_guard lock(walked_mu_);
    ++walked_;
  }
  walked_cv_.notify_all();
}

bool Observer::WaitWalked(std::uint64_t count, const concurrency::Context& ctx) {
  // Registered before the lock is taken: the callback runs at once on a cancelled context.
  const auto wake = ctx.AddOnCancel([this] {
    std::lock_guard lock(walked_mu_);
    walked_cv_.notify_all();
  });
  bool walked = false;
  {
    std::unique_lock lock(walked_mu_);
    walked_cv_.wait(lock, [&] { return walked_ >= count || ctx.Cancelled(); });
    walked = walked_ >= count;
  }
  ctx.RemoveOnCancel(wake);
  return walked;
}

void Observer::Walk(const FolderErr& folder) {
  indexer_->IndexFolder(folder);
  const std::string& root = folder.Path;
  logger::Tracef("Path {} equal to root {}. Continue walking...", root, root);
  auto info = ReadFileInfo(root, /*follow_links=*/false);
  if (!info || !info->IsDir()) return;  // nothing below it to walk

  std::lock_guard lock(walk_mu_);
  WalkFolder(root, root);
}

void Observer::WalkFolder(const std::string& root, const std::string& dir) {
  // Taken before the names are read: a name added meanwhile moves the stamp, or makes it too
  // recent to vouch for anything.
  const auto stamp = StampNow(dir);
  auto known = scans_.find(dir);
  if (known == scans_.end() || !stamp || !known->second.StampVouches ||
      !known->second.Stamp.StillHolds(stamp->Before)) {
    ReadFolder(root, dir, stamp);
    return;
  }
  RefreshPending(root, known->second);
  const std::vector<std::string> folders = known->second.Folders;  // the walk below adds to scans_
  for (const auto& name : folders) WalkFolder(root, JoinPath(dir, name));
}

void Observer::ReadFolder(const std::string& root, const std::string& dir,
                          const vantle::Result<HashStamp>& stamp) {
  // A file whose entry is final is passed over before the sort: its status cannot change, so
  // the names that cost more than reading them are only the new ones and those still moving.
  const auto files = indexer_->GetIndexedFiles();
  auto children = ListDir(dir, [&](std::string_view name, bool is_dir) {
    if (is_dir) return true;
    const auto entry = files->Load(JoinPath(dir, name));
    return !entry || !IsFinal(entry->Status());
  });
  if (!children) {
    scans_.erase(dir);
    if (children.error().kind != vantle::ErrorKind::NotFound) {
      indexer_->RecordUnreadableFolder(dir, children.error());
    }
    return;  // unreadable, or gone since it was listed: nothing below it to index
  }
  indexer_->RecordReadableFolder(dir);
  children->Sort();

  FolderScan scan;
  if (stamp) {
    scan.Stamp = *stamp;
    scan.StampVouches = StampVouches(dir);
  }
  // Depth first, each folder's entries in lexical order; links are never followed into folders.
  // A file that fails to index is failed alone: stopping here would leave the files after it
  // unseen until a later scan, and after the last scan, unseen for good.
  children->ForEach([&](std::string_view name, bool is_dir) {
    const std::string path = JoinPath(dir, name);
    if (is_dir) {
      logger::Tracef("Path {} is directory. Continue walking...", path);
      scan.Folders.emplace_back(name);
      WalkFolder(root, path);
      return;
    }
    if (auto entry = IndexUnsettled(root, path)) scan.Pending.push_back(std::move(entry));
  });
  scan.Pending.shrink_to_fit();  // kept until the files settle: no room for growth needed
  scans_.insert_or_assign(dir, std::move(scan));
}

void Observer::RefreshPending(const std::string& root, FolderScan& scan) {
  std::erase_if(scan.Pending,
                [&](const FileEntryPtr& entry) { return !IndexUnsettled(root, entry->Path()); });
  // A folder whose files were all new once keeps its list for the run: give back what the
  // settled ones took.
  if (scan.Pending.size() < scan.Pending.capacity() / 4) scan.Pending.shrink_to_fit();
}

FileEntryPtr Observer::IndexUnsettled(const std::string& root, const std::string& path) {
  auto indexed = indexer_->IndexFileEntry(root, path, std::nullopt);
  if (!indexed) {
    logger::Errorf("Path observing failed. Reason: {}", indexed.error().what());
    return nullptr;  // its entry has failed: final
  }
  const FileEntryPtr& entry = *indexed;
  return entry && !IsFinal(entry->Status()) ? entry : nullptr;
}

bool Observer::StampVouches(const std::string& dir) const {
  return trust_stamps_.value_or(KeepsFolderTimes(dir));
}

bool KeepsFolderTimes(const std::string& dir) {
  struct statfs fs {};
  if (::statfs(dir.c_str(), &fs) != 0) return false;
  // Not in <linux/magic.h>.
  constexpr unsigned long kZfsMagic = 0x2fc12fc1;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case kZfsMagic:
      return true;
    default:
      // NFS, SMB, FUSE, 9p and the rest: the times come from elsewhere, may trail what a listing
      // shows, or are not kept. Their folders are read on every scan.
      return false;
  }
}

}  // namespace vantle::watcher
