#include "watcher/file_facts.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "common/fd_guard.hpp"
#include "common/md5.hpp"
#include "common/system_error.hpp"

namespace vantle::watcher {
namespace {

// How far a file timestamp may trail the moment of the write that set it. Linux stamps file times
// from a coarse clock that lags the real one by up to one scheduler tick (10 ms at HZ=100, the
// slowest common setting), and there is no portable way to ask a file system for its timestamp
// resolution. A file system that keeps whole seconds (zero nanoseconds in both stamps) gets two
// seconds, the coarsest in use.
constexpr std::int64_t kFineGranularityNs = 10'000'000;
constexpr std::int64_t kWholeSecondGranularityNs = 2'000'000'000;

std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

vantle::Error FileSystemError(std::string_view op, const std::string& path, int err) {
  vantle::Error error = SystemError(op, path, err);
  if (err == ENOTDIR) error.kind = ErrorKind::NotFound;
  return error;
}

std::int64_t WallClockNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

StatFingerprint FingerprintOf(const struct stat& st) {
  return StatFingerprint{static_cast<std::int64_t>(st.st_size), Nanoseconds(st.st_mtim),
                         Nanoseconds(st.st_ctim), static_cast<std::uint64_t>(st.st_ino),
                         static_cast<std::uint64_t>(st.st_dev)};
}

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  info.Size = static_cast<std::int64_t>(st.st_size);
  info.Mode = st.st_mode;
  info.ModTime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return info;
}

// The fingerprint of the file a path leads to now (links followed, like the hashing open).
std::optional<StatFingerprint> FingerprintNow(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FingerprintOf(st);
}

bool FileInfo::IsDir() const {
  return S_ISDIR(Mode);
}
bool FileInfo::IsRegular() const {
  return S_ISREG(Mode);
}
bool FileInfo::IsSymlink() const {
  return S_ISLNK(Mode);
}

vantle::Result<struct stat> StatPath(const std::string& path, bool follow_links) {
  struct stat st {};
  int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return Fail(FileSystemError(follow_links ? "stat" : "lstat", path, errno));
  return st;
}

vantle::Result<FileInfo> ReadFileInfo(const std::string& path, bool follow_links) {
  VANTLE_TRY_ASSIGN(const auto st, StatPath(path, follow_links));
  return InfoOf(st);
}

std::string NonRegularKind(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISFIFO(mode)) return "named pipe";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISDIR(mode)) return "directory";
  if (S_ISLNK(mode)) return "symbolic link";
  return "special file";
}

// Opens a file for reading without ever blocking: a named pipe without a writer (or a device)
// would hold a plain open forever, so the open does not wait and anything but a regular file is
// refused before a byte is read. `st` receives the opened file's metadata.
vantle::Result<int> OpenRegular(const std::string& path, struct stat& st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(FileSystemError("open", path, errno));
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(FileSystemError("stat", path, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(fmt::format("open {}: not a regular file ({})", path, NonRegularKind(st.st_mode)));
  }
  return fd;
}

// True when a read that returned `got` of the `asked` bytes has reached the end of a regular file
// whose size at the open was the `total` read so far: the read that would only return the end is
// spared. A file that grew since is read on, one that shrank ends at its next read.
bool ReachedEnd(ssize_t got, std::size_t asked, std::int64_t total, const struct stat& st) {
  return static_cast<std::size_t>(got) < asked && total == static_cast<std::int64_t>(st.st_size);
}

Md5Digest Md5Digest::FromHex(std::string_view hex) {
  Md5Digest digest;
  if (hex.size() != kDigits) return digest;
  for (std::size_t i = 0; i < kBytes; ++i) {
    const int high = HexDigitValue(hex[2 * i]);
    const int low = HexDigitValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return Md5Digest();
    digest.bytes_[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  digest.set_ = true;
  return digest;
}

bool Md5Digest::Matches(std::string_view hex) const {
  const Md5Digest other = FromHex(hex);
  return set_ && other.set_ && other.bytes_ == bytes_;
}

std::string Md5Digest::Hex() const {
  if (!set_) return {};
  return LowerHex(bytes_.data(), kBytes);
}

bool HashStamp::StillHolds(const StatFingerprint& now) const {
  if (!(now == Before)) return false;
  const bool whole_seconds =
      Before.ModTimeNs % 1'000'000'000 == 0 && Before.ChangeTimeNs % 1'000'000'000 == 0;
  const std::int64_t granularity = whole_seconds ? kWholeSecondGranularityNs : kFineGranularityNs;
  // A write after the hashing moment could still carry the same stamps while the last change was
  // that recent ("racily clean"): such a file is read again. The change time counts too, so a
  // content change hidden behind a restored modification time is caught as well.
  const std::int64_t last_change = std::max(Before.ModTimeNs, Before.ChangeTimeNs);
  return last_change < HashedAtNs - granularity;
}

vantle::Result<HashStamp> StampNow(const std::string& path) {
  HashStamp stamp;
  stamp.HashedAtNs = WallClockNs();
  VANTLE_TRY_ASSIGN(const auto st, StatPath(path, /*follow_links=*/true));
  stamp.Before = FingerprintOf(st);
  return stamp;
}

vantle::Result<std::string> HashFile(const std::string& path) {
  VANTLE_TRY_ASSIGN(auto stamped, HashFileStamped(path));
  return std::move(stamped.Hash);
}

vantle::Result<StampedHash> HashFileStamped(const std::string& path) {
  // The moment first, then the fingerprint of the very file being read (taken by the open), then
  // the content: a write that lands after the fingerprint either changes it or makes the stamp
  // racy.
  StampedHash result;
  result.Stamp.HashedAtNs = WallClockNs();
  struct stat st {};
  auto fd = OpenRegular(path, st);
  if (!fd) {
    auto err = std::move(fd.error());
    err.message = "cannot open file: " + err.message;
    return Fail(std::move(err));
  }
  FdGuard guard(*fd);
  result.Stamp.Before = FingerprintOf(st);

  Md5 md5;
  std::array<unsigned char, kHashChunk> chunk;
  std::int64_t total = 0;
  for (;;) {
    ssize_t n = ::read(guard.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(FileSystemError("read", path, errno));
    }
    if (n == 0) break;
    md5.Update(chunk.data(), static_cast<std::size_t>(n));
    total += n;
    if (ReachedEnd(n, chunk.size(), total, st)) break;
  }
  if (int err = guard.Close(); err != 0) return Fail(FileSystemError("close", path, err));
  result.Hash = md5.FinishHex();
  return result;
}

}  // namespace vantle::watcher
