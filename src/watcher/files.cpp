#include "watcher/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/fd_guard.hpp"
#include "common/json_reader.hpp"
#include "common/md5.hpp"
#include "common/paths.hpp"
#include "common/process.hpp"
#include "common/system_error.hpp"
#include "common/text.hpp"
#include "logger/logger.hpp"

namespace vantle::watcher {
namespace {

// True when `base` holds "-attachment." followed by a word character or '+' (the attachment
// pattern, searched anywhere in the name).
bool HasAttachmentMark(std::string_view base) {
  constexpr std::string_view kMark = "-attachment.";
  for (auto at = base.find(kMark); at != std::string_view::npos; at = base.find(kMark, at + 1)) {
    const std::size_t next = at + kMark.size();
    if (next >= base.size()) return false;
    const auto c = static_cast<unsigned char>(base[next]);
    if (std::isalnum(c) != 0 || c == '_' || c == '+') return true;
  }
  return false;
}

std::int8_t SaturatingIncrement(std::int8_t value) {
  return value == std::numeric_limits<std::int8_t>::max() ? value
                                                          : static_cast<std::int8_t>(value + 1);
}

}  // namespace

namespace {

// The kind of a path, as one of the four kind constants.
const FileType& KindOf(std::string_view path) {
  // Plain searches: the patterns are fixed texts, and this runs once for every file found.
  const std::string base = BaseName(path);
  if (base.find("-result.json") != std::string::npos) return ResultType;
  if (base.find("-container.json") != std::string::npos) return ContainerType;
  if (HasAttachmentMark(base)) return AttachType;
  return UnknownType;
}

}  // namespace

FileType GetFileType(std::string_view path) {
  return KindOf(path);
}

UploadPriority PriorityOf(const FileType& type) {
  static const std::map<FileType, UploadPriority> priorityMap = {
      {ResultType, 0}, {ContainerType, 1}, {AttachType, 2}, {UnknownType, 3}};
  auto it = priorityMap.find(type);
  return it == priorityMap.end() ? UploadPriority{3} : it->second;
}

std::string FileStatus::String() const {
  static const std::map<std::int8_t, std::string> StatusMap = {
      {0, "new"},    {1, "indexed"}, {2, "preprocessing"}, {3, "ready"},  {6, "complete"},
      {7, "orphan"}, {8, "failed"},  {9, "skipped"},       {10, "retry"},
  };
  auto it = StatusMap.find(value_);
  return it == StatusMap.end() ? std::string() : it->second;
}

vantle::Status DecodeRecord(std::string_view text, nlohmann::json& target) {
  VANTLE_TRY_ASSIGN(target, ParsePlainJson(text));
  return Ok();
}

FileEntry::FileEntry(CreationKey, std::string_view path, FileStatus status,
                     std::optional<FileInfo> info, std::optional<vantle::Error> index_error,
                     std::optional<vantle::Error> skip_error)
    : path_size_(static_cast<std::uint32_t>(path.size())),
      priority_(PriorityOf(KindOf(path))),
      status_(status),
      start_(Clock::now()) {
  char* text = reinterpret_cast<char*>(this + 1);
  std::memcpy(text, path.data(), path.size());
  text[path.size()] = '\0';
  SetInfoLocked(info);
  if (index_error) RareFields().IndexError = std::move(index_error);
  if (skip_error) RareFields().SkipError = std::move(skip_error);
}

FileEntry::Rare& FileEntry::RareFields() {
  if (!rare_) rare_ = std::make_unique<Rare>();
  return *rare_;
}

const std::optional<vantle::Error>& FileEntry::RareError(
    std::optional<vantle::Error> Rare::*field) const {
  static const std::optional<vantle::Error> kNone;
  return rare_ ? (*rare_).*field : kNone;
}

void FileEntry::SetRareError(std::optional<vantle::Error> Rare::*field,
                             std::optional<vantle::Error> err) {
  std::unique_lock lock(mu_);
  if (!err && !rare_) return;
  RareFields().*field = std::move(err);
}

void FileEntry::MarkValidated() {
  validated_is_hash_ = true;
  if (rare_) rare_->Validated.reset();
}

std::optional<StampedHash> FileEntry::ValidatedLocked() const {
  if (validated_is_hash_) return StampedHash{hash_.Hex(), hash_stamp_};
  return rare_ ? rare_->Validated : std::nullopt;
}

// A run keeps an entry per file until its end: growing the entry shows in the memory of every large
// run. Its path follows it in the same heap block.
static_assert(sizeof(FileEntry) <= 136, "the entry grew");

const FileType& FileEntry::GetType() const {
  // The priority stands for the kind (one each), so the entry keeps no pointer to it.
  static const std::array<const FileType*, 4> kinds = {&ResultType, &ContainerType, &AttachType,
                                                       &UnknownType};
  return *kinds[static_cast<std::size_t>(priority_)];
}

FileEntryPtr NewEntryBase(std::string path, FileStatus status, std::optional<FileInfo> info,
                          std::optional<vantle::Error> index_error,
                          std::optional<vantle::Error> skip_error) {
  static_assert(alignof(FileEntry) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  void* block = ::operator new(sizeof(FileEntry) + path.size() + 1);
  return FileEntry::Adopt(new (block)
                              FileEntry(FileEntry::CreationKey(), path, status, std::move(info),
                                        std::move(index_error), std::move(skip_error)));
}

void FileEntry::Destroy(FileEntry* entry) noexcept {
  entry->~FileEntry();
  ::operator delete(static_cast<void*>(entry));
}

void FileEntry::SetStatus(FileStatus status) {
  std::unique_lock lock(mu_);
  if (status.In(FileStatus::Complete, FileStatus::Failed, FileStatus::Skipped)) {
    stop_ = Clock::now();
    has_stop_ = true;
  }
  // Released after the stop time: a reader that sees a final status finds its stop time.
  status_.store(status, std::memory_order_release);
}

FileStatus FileEntry::Status() const {
  return status_.load(std::memory_order_acquire);
}

bool FileEntry::StartPreprocessing() {
  std::unique_lock lock(mu_);
  if (status_.load(std::memory_order_relaxed)
          .In(FileStatus::Ready, FileStatus::Batched, FileStatus::Uploading, FileStatus::Complete,
              FileStatus::Failed, FileStatus::Skipped)) {
    return false;
  }
  status_.store(FileStatus::Preprocessing, std::memory_order_release);
  return true;
}

vantle::Result<std::string> FileEntry::CurrHash() const {
  return HashFile(PathText());
}

vantle::Result<bool> FileEntry::IsConsistent() const {
  {
    std::shared_lock lock(mu_);
    if (StampStillHolds()) return true;
  }
  VANTLE_TRY_ASSIGN(const auto now, HashNow());
  std::shared_lock lock(mu_);
  return hash_.Matches(now.Hash);
}

vantle::Result<StampedHash> FileEntry::HashNow() const {
  content_reads_.fetch_add(1, std::memory_order_relaxed);
  return HashFileStamped(PathText());
}

bool FileEntry::HasGoodHash() const {
  std::shared_lock lock(mu_);
  return HasGoodHashLocked();
}

bool FileEntry::HasGoodHashLocked() const {
  return has_hash_stamp_ && !RareError(&Rare::HashError);
}

bool FileEntry::StampStillHolds() const {
  return StampStillHolds(FingerprintNow(PathText()));
}

bool FileEntry::StampStillHolds(const std::optional<StatFingerprint>& now) const {
  return has_hash_stamp_ && !RareError(&Rare::HashError) && now && hash_stamp_.StillHolds(*now);
}

void FileEntry::StoreHash(vantle::Result<StampedHash> hashed) {
  // The content found valid before is kept aside once the stored hash moves on from it.
  if (validated_is_hash_) {
    RareFields().Validated = StampedHash{hash_.Hex(), hash_stamp_};
    validated_is_hash_ = false;
  }
  if (hashed) {
    hash_ = Md5Digest::FromHex(hashed->Hash);
    hash_stamp_ = hashed->Stamp;
    has_hash_stamp_ = true;
    if (rare_) rare_->HashError.reset();
  } else {
    hash_ = Md5Digest();
    has_hash_stamp_ = false;
    RareFields().HashError = std::move(hashed.error());
  }
}

std::int64_t FileEntry::Size() const {
  std::shared_lock lock(mu_);
  return has_info_ ? info_size_ : 0;
}

void FileEntry::Update() {
  std::unique_lock lock(mu_);
  auto st = StatPath(PathText(), /*follow_links=*/true);
  if (st) {
    SetInfoLocked(InfoOf(*st));
    if (rare_) rare_->IndexError.reset();
  } else {
    SetInfoLocked(std::nullopt);
    RareFields().IndexError = std::move(st.error());
  }
}

void FileEntry::CountFailedValidation() {
  validation_attempts_ = SaturatingIncrement(validation_attempts_);
}

bool FileEntry::Validate(bool count_failure) {
  // Every read happens without the lock: hashing a large file must not hold up the walk, the
  // tables or the completion check, which all read this entry meanwhile.
  bool just_hashed = false;
  if (!HasGoodHash()) {
    auto first = HashNow();
    std::unique_lock lock(mu_);
    StoreHash(std::move(first));
    just_hashed = true;
  }
  {
    std::unique_lock lock(mu_);
    just_hashed = std::exchange(stamp_unchecked_, false) || just_hashed;
    if (RareError(&Rare::IndexError) || RareError(&Rare::HashError)) {
      if (count_failure) CountFailedValidation();
      return false;
    }
    // A hash taken a moment ago is checked against the metadata its own open saw: a write during
    // that read is caught by the look before batching, which reads the metadata again, so a stat
    // here would only repeat it.
    if (just_hashed ? StampStillHolds(hash_stamp_.Before) : StampStillHolds()) {
      // Remembered for the look at the end of the tests: did the file change after it was sent?
      MarkValidated();
      return true;
    }
  }
  auto now = HashNow();
  std::unique_lock lock(mu_);
  if (now && !RareError(&Rare::HashError) && hash_.Matches(now->Hash)) {
    hash_stamp_ = now->Stamp;  // confirmed: the next look is cheap again
    MarkValidated();
    return true;
  }
  // Other content (or a failed read) is what the next look compares with.
  StoreHash(std::move(now));
  if (count_failure) CountFailedValidation();
  return false;
}

bool FileEntry::Decodes() const {
  if (&GetType() != &ResultType && &GetType() != &ContainerType) return true;
  auto content = ReadAll();
  return content && nlohmann::json::accept(*content);
}

std::optional<StatFingerprint> FileEntry::ValidatedFingerprint() const {
  std::shared_lock lock(mu_);
  auto validated = ValidatedLocked();
  if (!validated) return std::nullopt;
  return validated->Stamp.Before;
}

bool FileEntry::ChangedSinceValidated() const {
  std::optional<StampedHash> validated;
  {
    std::shared_lock lock(mu_);
    validated = ValidatedLocked();
  }
  if (!validated) return false;
  const auto now = FingerprintNow(PathText());
  if (!now || validated->Stamp.StillHolds(*now)) return false;
  // The fingerprint moved (or is too recent to vouch for the content): a rewrite with the same
  // bytes, or a touch, is no change.
  auto hashed = HashNow();
  return hashed && hashed->Hash != validated->Hash;
}

bool FileEntry::StillExists() const {
  auto info = ReadFileInfo(PathText());
  if (info) return true;
  logger::Tracef("file {} has index error: {}", Path(), info.error().message);
  // Only a missing file is gone: one that cannot be read (a link loop, a folder closed to us)
  // is still there, and fails through its own validation with the real reason.
  return info.error().kind != ErrorKind::NotFound;
}

bool FileEntry::MaxRetry() const {
  std::shared_lock lock(mu_);
  return validation_attempts_ >= kMaxValidationAttempts;
}

bool FileEntry::HasErrors() const {
  std::shared_lock lock(mu_);
  return RareError(&Rare::IndexError).has_value() || RareError(&Rare::HashError).has_value();
}

vantle::Duration FileEntry::Duration() const {
  std::shared_lock lock(mu_);
  return std::chrono::duration_cast<vantle::Duration>((has_stop_ ? stop_ : Clock::now()) - start_);
}

std::optional<FileInfo> FileEntry::InfoLocked() const {
  if (!has_info_) return std::nullopt;
  FileInfo info;
  info.Size = info_size_;
  info.Mode = info_mode_;
  info.ModTime = info_mod_time_;
  return info;
}

void FileEntry::SetInfoLocked(const std::optional<FileInfo>& info) {
  has_info_ = info.has_value();
  info_size_ = info ? info->Size : 0;
  info_mode_ = info ? info->Mode : 0;
  info_mod_time_ = info ? info->ModTime : std::chrono::system_clock::time_point();
}

std::optional<TimePoint> FileEntry::StopLocked() const {
  return has_stop_ ? std::optional<TimePoint>(stop_) : std::nullopt;
}

vantle::Result<std::string> FileEntry::ReadAll(HashStamp* stamp) const {
  const std::int64_t started = WallClockNs();
  struct stat st {};
  VANTLE_TRY_ASSIGN(const auto fd, OpenRegular(PathText(), st));
  FdGuard guard(fd);
  if (stamp != nullptr) *stamp = HashStamp{FingerprintOf(st), started};
  std::string content;
  std::array<char, kHashChunk> chunk;
  for (;;) {
    ssize_t n = ::read(guard.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(FileSystemError("read", PathText(), errno));
    }
    if (n == 0) break;
    content.append(chunk.data(), static_cast<std::size_t>(n));
    if (ReachedEnd(n, chunk.size(), static_cast<std::int64_t>(content.size()), st)) break;
  }
  if (int err = guard.Close(); err != 0) return Fail(FileSystemError("close", PathText(), err));
  return content;
}

vantle::Result<std::string> FileEntry::ReadRecord() {
  if (HasGoodHashLocked()) return ReadAll();
  // The first whole read of a record is also its first hashing: the validation that follows
  // compares with it instead of reading the file once more.
  HashStamp stamp;
  auto content = ReadAll(&stamp);
  if (content) {
    content_reads_.fetch_add(1, std::memory_order_relaxed);
    StoreHash(StampedHash{Md5Hex(*content), stamp});
    stamp_unchecked_ = true;
  }
  return content;
}

vantle::Result<std::string> FileEntry::Open() const {
  return ReadAll();
}

std::string FileEntry::FileHash() const {
  std::shared_lock lock(mu_);
  return hash_.Hex();
}

std::optional<FileInfo> FileEntry::Info() const {
  std::shared_lock lock(mu_);
  return InfoLocked();
}

std::optional<vantle::Error> FileEntry::IndexErr() const {
  std::shared_lock lock(mu_);
  return RareError(&Rare::IndexError);
}

std::optional<vantle::Error> FileEntry::HashErr() const {
  std::shared_lock lock(mu_);
  return RareError(&Rare::HashError);
}

std::optional<vantle::Error> FileEntry::SkipErr() const {
  std::shared_lock lock(mu_);
  return RareError(&Rare::SkipError);
}

std::int8_t FileEntry::ValidationAttempts() const {
  std::shared_lock lock(mu_);
  return validation_attempts_;
}

std::int8_t FileEntry::UploadingAttempts() const {
  std::shared_lock lock(mu_);
  return uploading_attempts_;
}

std::optional<TimePoint> FileEntry::StopTime() const {
  std::shared_lock lock(mu_);
  return StopLocked();
}

EntrySnapshot FileEntry::Snapshot() const {
  std::shared_lock lock(mu_);
  return EntrySnapshot{std::string(Path()),
                       status_.load(std::memory_order_relaxed),
                       hash_.Hex(),
                       GetType(),
                       InfoLocked(),
                       priority_,
                       RareError(&Rare::IndexError),
                       RareError(&Rare::HashError),
                       RareError(&Rare::SkipError),
                       validation_attempts_,
                       uploading_attempts_,
                       upload_requests_,
                       start_,
                       StopLocked()};
}

void FileEntry::SetIndexError(std::optional<vantle::Error> err) {
  SetRareError(&Rare::IndexError, std::move(err));
}

void FileEntry::SetSkipError(std::optional<vantle::Error> err) {
  SetRareError(&Rare::SkipError, std::move(err));
}

void FileEntry::SetStop(TimePoint when) {
  std::unique_lock lock(mu_);
  stop_ = when;
  has_stop_ = true;
}

std::int8_t FileEntry::AddUploadingAttempt() {
  std::unique_lock lock(mu_);
  uploading_attempts_ = SaturatingIncrement(uploading_attempts_);
  return uploading_attempts_;
}

void FileEntry::CountUploadRequest() {
  std::unique_lock lock(mu_);
  upload_requests_ = SaturatingIncrement(upload_requests_);
}

}  // namespace vantle::watcher
