#pragma once
// Reading folders for the walk and the completion check: a folder's names packed in one buffer,
// and whether a file system keeps folder times well enough for a stamp to stand for a listing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vantle::watcher {

// `dir` and `name` joined by one slash.
inline std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path.append(dir);
  if (dir.empty() || dir.back() != '/') path.push_back('/');
  path.append(name);
  return path;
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

// A folder's children in the order the folder gives them (links are not followed), leaving out
// those `keep` refuses as they are read: a folder of many files whose entries are final is passed
// over without holding their names. Fails when the folder cannot be read.
using KeepChild = std::function<bool(std::string_view name, bool is_dir)>;
vantle::Result<FolderListing> ListDir(const std::string& dir, const KeepChild& keep);

// The names of a folder's regular files (as the folder's entries tell the type; links and
// entries of unknown type are left out), sorted. Fails when the folder cannot be read.
vantle::Result<FolderListing> ListRegularFiles(const std::string& dir);

// The folder part of a file's path, as the walk joined it.
inline std::string_view FolderOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash);
}

// True when the file system of `dir` stamps a folder's modification and change times on this
// machine whenever a name is added, removed or renamed in it (tmpfs, ext2/3/4, XFS, Btrfs, F2FS,
// overlayfs, ZFS, ramfs).
bool KeepsFolderTimes(const std::string& dir);

}  // namespace vantle::watcher
