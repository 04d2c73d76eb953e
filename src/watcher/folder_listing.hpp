#pragma once
// Reading folders for the walk and the completion check: a folder's names packed in one buffer,
// and whether a file system keeps folder times well enough for a stamp to stand for a listing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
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

// A folder's children: their names packed in blocks, each with whether it is a directory, behind
// an 8-byte record per name. The names of a folder of many files would otherwise each take a heap
// block, left behind as holes among the entries created while walking it; and a listing of a
// folder of a million files is the largest thing a run holds besides its entries, so it never
// copies its names to grow.
class FolderListing {
 public:
  void Add(std::string_view name, bool is_dir) {
    if (blocks_.empty() || blocks_.back().Size - blocks_.back().Used < name.size()) AddBlock();
    Block& block = blocks_.back();
    std::memcpy(block.Chars.get() + block.Used, name.data(), name.size());
    children_.push_back(Child{static_cast<std::uint32_t>(blocks_.size() - 1),
                              static_cast<std::uint16_t>(block.Used),
                              static_cast<std::uint8_t>(name.size()), is_dir});
    block.Used += name.size();
  }
  // Gives back the room left for growth: the listing is kept while its files are indexed.
  void Trim() {
    children_.shrink_to_fit();
    if (blocks_.empty()) return;
    Block& last = blocks_.back();
    if (last.Used == last.Size) return;
    auto chars = std::make_unique<char[]>(last.Used);
    std::memcpy(chars.get(), last.Chars.get(), last.Used);
    last.Chars = std::move(chars);
    last.Size = last.Used;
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
  // Blocks start small (most folders hold a few files) and grow to a bound that an offset of 16
  // bits can address. A name has at most NAME_MAX (255) bytes, so it always fits a new block.
  static constexpr std::size_t kFirstBlock = 1024;
  static constexpr std::size_t kLargestBlock = 64 * 1024;
  struct Block {
    std::unique_ptr<char[]> Chars;
    std::size_t Size = 0;
    std::size_t Used = 0;
  };
  struct Child {
    std::uint32_t block;
    std::uint16_t offset;  // within its block
    std::uint8_t length;
    bool is_dir;
  };
  static_assert(sizeof(Child) == 8);

  void AddBlock() {
    // A trimmed last block may be small: the next one is never smaller than the first.
    const std::size_t size = blocks_.empty()
                                 ? kFirstBlock
                                 : std::clamp(blocks_.back().Size * 2, kFirstBlock, kLargestBlock);
    blocks_.push_back(Block{std::make_unique<char[]>(size), size, 0});
  }
  std::string_view Name(const Child& child) const {
    return {blocks_[child.block].Chars.get() + child.offset, child.length};
  }

  std::vector<Block> blocks_;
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
