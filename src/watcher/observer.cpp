#include "watcher/observer.hpp"

#include "concurrency/selector.hpp"
#include "logger/logger.hpp"
#include "watcher/folder_listing.hpp"

namespace vantle::watcher {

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
    indexer_->ReportStats();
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
  std::erase_if(scan.Pending, [&](const FileEntryPtr& entry) {
    return !IndexUnsettled(root, std::string(entry->Path()));
  });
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

}  // namespace vantle::watcher
