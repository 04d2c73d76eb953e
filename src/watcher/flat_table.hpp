#pragma once
// Hash tables keyed by a text that each slot carries or points to: the tables that hold every
// file of a run (entries by path, names claimed, paths the rules list). Open addressing with
// linear probing, so a key costs its slot and a tag byte rather than a heap node with a copied
// key.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "watcher/files.hpp"

namespace vantle::watcher {

// Slots by the key `KeyOf` reads from a stored slot. A stored slot's key must stay the same
// while it is stored. Not thread-safe.
template <class Slot, class KeyOf>
class FlatTable {
 public:
  FlatTable() = default;
  FlatTable(FlatTable&& other) noexcept
      : slots_(std::move(other.slots_)),
        tags_(std::move(other.tags_)),
        size_(std::exchange(other.size_, 0)) {}
  FlatTable& operator=(FlatTable&& other) noexcept {
    slots_ = std::move(other.slots_);
    tags_ = std::move(other.tags_);
    size_ = std::exchange(other.size_, 0);
    other.slots_.clear();
    other.tags_.clear();
    return *this;
  }

  // The slot stored under `key`, or null.
  const Slot* Find(std::string_view key) const {
    if (size_ == 0) return nullptr;
    const std::size_t at = Locate(key, Hash(key));
    return tags_[at] == kEmpty ? nullptr : &slots_[at];
  }
  Slot* Find(std::string_view key) { return const_cast<Slot*>(std::as_const(*this).Find(key)); }

  // Stores `make()` under `key` unless a slot is stored there: the slot stored under the key, and
  // true when `make` made it. The made slot must read back as `key`.
  template <class Make>
  std::pair<Slot&, bool> Emplace(std::string_view key, Make&& make) {
    if ((size_ + 1) * 8 > slots_.size() * 7) Grow();
    const std::size_t hash = Hash(key);
    const std::size_t at = Locate(key, hash);
    if (tags_[at] != kEmpty) return {slots_[at], false};
    slots_[at] = make();
    tags_[at] = TagOf(hash);
    ++size_;
    return {slots_[at], true};
  }

  // Removes the slot stored under `key`; false when there is none.
  bool Erase(std::string_view key) {
    if (size_ == 0) return false;
    std::size_t hole = Locate(key, Hash(key));
    if (tags_[hole] == kEmpty) return false;
    // No tombstones: the slots after the hole that would no longer be reached from their home
    // move back into it.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t next = (hole + 1) & mask; tags_[next] != kEmpty; next = (next + 1) & mask) {
      const std::size_t home = Hash(KeyOf()(slots_[next])) & mask;
      if (((next - home) & mask) < ((next - hole) & mask)) continue;
      tags_[hole] = tags_[next];
      slots_[hole] = std::move(slots_[next]);
      hole = next;
    }
    tags_[hole] = kEmpty;
    slots_[hole] = Slot();
    --size_;
    return true;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Calls `fn` with every stored slot, in no particular order.
  template <class Fn>
  void ForEach(Fn&& fn) const {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (tags_[i] != kEmpty) fn(slots_[i]);
    }
  }

 private:
  static constexpr std::uint8_t kEmpty = 0;

  static std::size_t Hash(std::string_view key) { return std::hash<std::string_view>()(key); }
  // Seven bits of the hash that a slot's index does not use, never zero: most probes that meet
  // another key are told apart by the tag alone, without reading that slot's key.
  static std::uint8_t TagOf(std::size_t hash) {
    return static_cast<std::uint8_t>((hash >> (8 * sizeof(std::size_t) - 7)) | 0x80U);
  }

  // The slot holding `key`, or the empty slot where it would go (the table is never full).
  std::size_t Locate(std::string_view key, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint8_t tag = TagOf(hash);
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      if (tags_[at] == kEmpty) return at;
      if (tags_[at] == tag && KeyOf()(slots_[at]) == key) return at;
    }
  }

  // Doubles the slots (at most seven eighths are ever used; the tags keep long runs cheap) and
  // puts every slot in again.
  void Grow() {
    std::vector<Slot> old_slots(slots_.empty() ? 16 : 2 * slots_.size());
    std::vector<std::uint8_t> old_tags(old_slots.size(), kEmpty);
    old_slots.swap(slots_);
    old_tags.swap(tags_);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < old_slots.size(); ++i) {
      if (old_tags[i] == kEmpty) continue;
      std::size_t at = Hash(KeyOf()(old_slots[i])) & mask;
      while (tags_[at] != kEmpty) at = (at + 1) & mask;
      tags_[at] = old_tags[i];
      slots_[at] = std::move(old_slots[i]);
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::uint8_t> tags_;  // kEmpty, or the tag of the slot's key
  std::size_t size_ = 0;
};

// The key of an entry: its whole path.
struct PathKey {
  std::string_view operator()(const FileEntry& entry) const { return entry.Path(); }
};

// The key of an entry: the last element of its path (the name the server keeps files by).
struct BaseNameKey {
  std::string_view operator()(const FileEntry& entry) const {
    const std::string_view path = entry.Path();
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
  }
};

// Entries by a text of their own (`EntryKey`: PathKey, BaseNameKey); no null entries. The key is
// read from the entry, so it lives exactly as long as the slot holds the entry.
template <class EntryKey>
class EntrySet {
 public:
  // The entry stored under `key`, or null.
  const FileEntryPtr* Find(std::string_view key) const { return table_.Find(key); }
  // Stores the entry unless one with its key is stored: the slot that holds the key's entry, and
  // true when that is the new one. The caller may put another entry with the same key in the slot.
  std::pair<FileEntryPtr&, bool> Insert(FileEntryPtr entry) {
    // The key views the entry itself, which stays where it is while the pointer moves.
    const std::string_view key = EntryKey()(*entry);
    return table_.Emplace(key, [&] { return std::move(entry); });
  }
  // Removes the entry stored under `key`; false when there is none.
  bool Erase(std::string_view key) { return table_.Erase(key); }
  std::size_t size() const { return table_.size(); }
  template <class Fn>
  void ForEach(Fn&& fn) const {
    table_.ForEach(std::forward<Fn>(fn));
  }

 private:
  struct SlotKey {
    std::string_view operator()(const FileEntryPtr& entry) const { return EntryKey()(*entry); }
  };
  FlatTable<FileEntryPtr, SlotKey> table_;
};

}  // namespace vantle::watcher
