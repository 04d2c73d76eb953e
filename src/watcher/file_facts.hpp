#pragma once
// Stat facts about files: metadata, stat fingerprints and the stamps that tell whether a file still
// holds what was read from it, content hashes, and the non-blocking open and reads the file entry
// builds on. Nothing here keeps state.

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vantle::watcher {

// File metadata as read from the file system.
struct FileInfo {
  std::int64_t Size = 0;
  mode_t Mode = 0;
  std::chrono::system_clock::time_point ModTime;

  bool IsDir() const;
  bool IsRegular() const;
  bool IsSymlink() const;
};

// Reads a file's metadata, following a final symbolic link unless `follow_links` is false.
// Fails with "stat <path>: <reason>" (kind NotFound when the file does not exist).
vantle::Result<FileInfo> ReadFileInfo(const std::string& path, bool follow_links = true);

// What kind of file a mode names when it is no regular file ("named pipe", "socket", "character
// device", "block device", "directory", "symbolic link"); empty for a regular file.
std::string NonRegularKind(mode_t mode);

// MD5 of the file's content as 32 lowercase hex digits, streamed in fixed chunks (never loaded
// whole). Fails with "cannot open file: ..." when it cannot be opened or is no regular file (the
// open never blocks, also on a named pipe), or with the read/close error.
vantle::Result<std::string> HashFile(const std::string& path);

// What stat says about a file's identity and last change: equal fingerprints taken at two moments
// mean nobody wrote, truncated, replaced or touched the file in between (barring the timestamp
// granularity, see HashStamp).
struct StatFingerprint {
  std::int64_t Size = 0;
  std::int64_t ModTimeNs = 0;     // modification time, nanoseconds since the epoch
  std::int64_t ChangeTimeNs = 0;  // inode change time (also moves on touch -d), nanoseconds
  std::uint64_t Inode = 0;
  std::uint64_t Device = 0;

  bool operator==(const StatFingerprint&) const = default;
};

// The fingerprint of the file a hash was computed from, taken right before its content was read,
// and the wall-clock moment taken before that.
struct HashStamp {
  StatFingerprint Before;
  std::int64_t HashedAtNs = 0;

  // True when a file that now shows `now` still holds the content that was hashed: same
  // fingerprint, and its last change was older than the hashing moment by more than the
  // timestamp granularity (otherwise a later write could carry the very same timestamps).
  bool StillHolds(const StatFingerprint& now) const;
};

// An MD5 digest, held as its 16 bytes: the entry of every file keeps one for the whole run, and
// its 32 hex digits in a string would take three times the room and an allocation apart. Empty
// until set.
class Md5Digest {
 public:
  static constexpr std::size_t kBytes = 16;
  static constexpr std::size_t kDigits = 2 * kBytes;

  Md5Digest() = default;
  // The digest that 32 hex digits spell (what HashFile gives); empty for anything else.
  static Md5Digest FromHex(std::string_view hex);

  bool empty() const { return !set_; }
  // True when set and spelled by `hex` (lowercase or uppercase digits).
  bool Matches(std::string_view hex) const;
  // The 32 lowercase hex digits; empty when not set.
  std::string Hex() const;

 private:
  std::array<std::uint8_t, kBytes> bytes_{};
  bool set_ = false;
};

// A content hash with the stamp of the read that produced it.
struct StampedHash {
  std::string Hash;
  HashStamp Stamp;
};

// HashFile, also recording the fingerprint of the opened file before the first read.
vantle::Result<StampedHash> HashFileStamped(const std::string& path);

// The fingerprint of what a path leads to now (links followed), with the wall-clock moment taken
// right before it: what was read from the path after this call is still what it holds as long as
// the stamp StillHolds. Fails with "stat <path>: <reason>".
vantle::Result<HashStamp> StampNow(const std::string& path);

// Read size while hashing: large enough for few system calls, small enough to never matter in
// memory.
constexpr std::size_t kHashChunk = 64 * 1024;

// A system call's error on a path; a missing folder on the way counts as a missing file.
vantle::Error FileSystemError(std::string_view op, const std::string& path, int err);

// The wall clock now, in nanoseconds since the epoch (the clock file times are stamped from).
std::int64_t WallClockNs();

// The fingerprint and the metadata in a stat result.
StatFingerprint FingerprintOf(const struct stat& st);
FileInfo InfoOf(const struct stat& st);

// The fingerprint of the file a path leads to now (links followed, like the hashing open).
std::optional<StatFingerprint> FingerprintNow(const std::string& path);

// stat (or lstat when `follow_links` is false) of the path; fails with "stat <path>: <reason>".
vantle::Result<struct stat> StatPath(const std::string& path, bool follow_links);

// Opens a file for reading without ever blocking, refusing anything but a regular file; `st`
// receives the opened file's metadata. The descriptor is the caller's to close.
vantle::Result<int> OpenRegular(const std::string& path, struct stat& st);

// True when a read that returned `got` of the `asked` bytes has reached the end of a regular file
// whose size at the open was the `total` read so far.
bool ReachedEnd(ssize_t got, std::size_t asked, std::int64_t total, const struct stat& st);

}  // namespace vantle::watcher
