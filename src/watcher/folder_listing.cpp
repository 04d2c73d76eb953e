#include "watcher/folder_listing.hpp"

#include <dirent.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>

#include "common/system_error.hpp"

namespace vantle::watcher {

namespace {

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

}  // namespace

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

vantle::Result<FolderListing> ListRegularFiles(const std::string& dir) {
  FolderListing files;
  const auto read = ForEachChild(dir, [&](std::string_view name, unsigned char type) {
    if (type == DT_REG) files.Add(name, /*is_dir=*/false);
  });
  if (!read) return vantle::Fail(read.error());
  files.Sort();
  return files;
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
