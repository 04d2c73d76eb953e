#pragma once
// File entries: one per file found under a results directory, the unit that moves through the
// watcher pipeline from discovery to upload.

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/duration.hpp"
#include "common/error.hpp"
#include "concurrency/compact_shared_mutex.hpp"
#include "watcher/file_facts.hpp"

namespace vantle::watcher {

// Kind of a file, told by its base name.
using FileType = std::string;
inline const FileType ResultType = "vantle.result";        // "*-result.json"
inline const FileType ContainerType = "vantle.container";  // "*-container.json"
inline const FileType AttachType = "vantle.attach";        // "*-attachment.<x>"
inline const FileType UnknownType = "unknown";             // anything else

// Classifies a path by its base name: the result, container and attachment patterns are searched
// (unanchored) in that order and the first found decides; "unknown" when none is.
FileType GetFileType(std::string_view path);

// Upload order: lower goes first (results 0, containers 1, attachments 2, others 3).
using UploadPriority = std::int8_t;

// The priority of a kind; 3 for a kind it does not know.
UploadPriority PriorityOf(const FileType& type);

// Where an entry is in the pipeline.
class FileStatus {
 public:
  constexpr FileStatus() = default;
  constexpr explicit FileStatus(std::int8_t value) : value_(value) {}

  static const FileStatus New, Indexed, Preprocessing, Ready, Batched, Uploading, Complete, Orphan,
      Failed, Skipped, Retry;

  // True when the status equals one of the given ones.
  template <class... S>
  constexpr bool In(S... statuses) const {
    return ((value_ == statuses.value_) || ...);
  }
  // True when the status equals none of the given ones (also for an empty list).
  template <class... S>
  constexpr bool NotIn(S... statuses) const {
    return !In(statuses...);
  }
  // The status text ("ready", "complete", ...); empty for Batched and Uploading.
  std::string String() const;

  constexpr std::int8_t Value() const { return value_; }
  constexpr auto operator<=>(const FileStatus&) const = default;

 private:
  std::int8_t value_ = 0;
};

inline constexpr FileStatus FileStatus::New{0};
inline constexpr FileStatus FileStatus::Indexed{1};
inline constexpr FileStatus FileStatus::Preprocessing{2};
inline constexpr FileStatus FileStatus::Ready{3};
inline constexpr FileStatus FileStatus::Batched{4};
inline constexpr FileStatus FileStatus::Uploading{5};
inline constexpr FileStatus FileStatus::Complete{6};
inline constexpr FileStatus FileStatus::Orphan{7};
inline constexpr FileStatus FileStatus::Failed{8};
inline constexpr FileStatus FileStatus::Skipped{9};
inline constexpr FileStatus FileStatus::Retry{10};

// The clock of entry timings (monotonic: only differences are ever shown).
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// Complete, Failed and Skipped: nothing changes an entry's status once it is one of these (until
// the one look after the tests, which tells the indexer).
inline bool IsFinal(FileStatus status) {
  return status.In(FileStatus::Complete, FileStatus::Failed, FileStatus::Skipped);
}

// Decodes JSON text into a generic JSON value (the fallback target of FileEntry::OpenAs).
vantle::Status DecodeRecord(std::string_view text, nlohmann::json& target);

// An error that is usually absent, held by a shared pointer: a snapshot without errors (nearly all)
// carries 16 bytes per error field instead of a whole error, and a copy shares the error instead
// of copying its text. Reads like an optional error.
class SharedError {
 public:
  SharedError() = default;
  // Implicit, as an optional's are: `snapshot.SkipError = error;` reads as it did.
  SharedError(std::nullopt_t) {}
  SharedError(vantle::Error err) : err_(std::make_shared<const vantle::Error>(std::move(err))) {}
  SharedError(const std::optional<vantle::Error>& err)
      : err_(err ? std::make_shared<const vantle::Error>(*err) : nullptr) {}

  explicit operator bool() const { return err_ != nullptr; }
  bool has_value() const { return err_ != nullptr; }
  const vantle::Error& operator*() const { return *err_; }
  const vantle::Error* operator->() const { return err_.get(); }

 private:
  std::shared_ptr<const vantle::Error> err_;
};

// All fields of an entry read at one instant under its lock.
struct EntrySnapshot {
  std::string Path;
  FileStatus Status;
  std::string FileHash;
  FileType Type;
  std::optional<FileInfo> Info;
  UploadPriority Priority = 0;
  SharedError IndexError;
  SharedError HashError;
  SharedError SkipError;
  std::int8_t ValidationAttempts = 0;
  std::int8_t UploadingAttempts = 0;
  std::int8_t UploadRequests = 0;  // requests that carried the file, retries included
  TimePoint Start;
  std::optional<TimePoint> Stop;
};

class FileEntry;

// A shared reference to an entry, used like a shared pointer. The count lives in the entry
// itself: every holder of an entry (the table, the candidate store, the claimed names, batches,
// snapshots) keeps one pointer instead of two, and an entry is one heap block without a control
// block of its own. Copies from several threads at once are safe, as with a shared pointer.
class FileEntryPtr {
 public:
  constexpr FileEntryPtr() = default;
  constexpr FileEntryPtr(std::nullptr_t) {}
  FileEntryPtr(const FileEntryPtr& other) noexcept : entry_(other.entry_) { Retain(); }
  FileEntryPtr(FileEntryPtr&& other) noexcept : entry_(std::exchange(other.entry_, nullptr)) {}
  FileEntryPtr& operator=(const FileEntryPtr& other) noexcept {
    FileEntryPtr(other).swap(*this);
    return *this;
  }
  FileEntryPtr& operator=(FileEntryPtr&& other) noexcept {
    FileEntryPtr(std::move(other)).swap(*this);
    return *this;
  }
  ~FileEntryPtr() { Release(); }

  FileEntry* get() const noexcept { return entry_; }
  FileEntry* operator->() const noexcept { return entry_; }
  FileEntry& operator*() const noexcept { return *entry_; }
  explicit operator bool() const noexcept { return entry_ != nullptr; }
  void reset() noexcept { FileEntryPtr().swap(*this); }
  void swap(FileEntryPtr& other) noexcept { std::swap(entry_, other.entry_); }

  friend bool operator==(const FileEntryPtr& a, const FileEntryPtr& b) noexcept {
    return a.entry_ == b.entry_;
  }
  friend bool operator==(const FileEntryPtr& a, std::nullptr_t) noexcept {
    return a.entry_ == nullptr;
  }

 private:
  friend class FileEntry;
  // Takes over a reference already counted for it (a new entry's first).
  explicit FileEntryPtr(FileEntry* adopted) noexcept : entry_(adopted) {}
  inline void Retain() const noexcept;
  inline void Release() noexcept;

  FileEntry* entry_ = nullptr;
};

// One file of a results directory. Shared by every pipeline module; every mutable field is guarded
// by the entry's own read-write lock, and no operation takes another lock while holding it.
class FileEntry {
 public:
  // Validations allowed before an entry counts as failed.
  static constexpr std::int8_t kMaxValidationAttempts = 5;

  FileEntry(const FileEntry&) = delete;
  FileEntry& operator=(const FileEntry&) = delete;

  // Identity of the entry; never changes, readable without the lock. The text is kept in the
  // entry's own block, right after it, followed by a NUL.
  std::string_view Path() const { return {reinterpret_cast<const char*>(this + 1), path_size_}; }
  // Kind of the file; never changes.
  const FileType& GetType() const;
  // Upload priority of the kind; never changes.
  UploadPriority Priority() const { return priority_; }

  // Sets the status; entering Complete, Failed or Skipped (again) stamps the stop time first.
  void SetStatus(FileStatus status);
  // The current status.
  FileStatus Status() const;
  // Sets Preprocessing, in one step with the check, unless the entry is a candidate already, in a
  // batch or final (a late second hand-over of it); false then, and nothing changes.
  bool StartPreprocessing();

  // The content hash of the file now (no lock: reads only the immutable path).
  vantle::Result<std::string> CurrHash() const;
  // True when the content equals the stored hash; the hashing error if any. Reads the file only
  // when its stat fingerprint no longer vouches for the stored hash.
  vantle::Result<bool> IsConsistent() const;
  // Size in bytes from the cached metadata; 0 without metadata. Never touches the disk.
  std::int64_t Size() const;
  // Refreshes the metadata (and IndexError with its outcome). Never reads the content, so the
  // walk that calls it on every scan never waits for a large file; the next validation notices a
  // changed file by its stat fingerprint.
  void Update();
  // Readiness test, with effects: true when the content is unchanged since the last hashing. It
  // hashes the file when needed, stores the hash and counts the attempt. The first look (or
  // the first after a failed read) hashes the file to have something to compare with; a look that
  // finds other content stores it, so the next look compares with this one. A false answer counts
  // one validation attempt unless `count_failure` is false (while the tests that write the file
  // still run). An unchanged stat fingerprint spares the read, and the file is read without
  // holding the entry's lock.
  bool Validate(bool count_failure = true);
  // False only when the file is gone (its path or a folder on it no longer exists); a file whose
  // metadata cannot be read for another reason still exists.
  bool StillExists() const;
  // True once kMaxValidationAttempts validations have failed.
  bool MaxRetry() const;
  // True when an index error or a hash error is stored.
  bool HasErrors() const;
  // Stop minus Start; while no stop time is stamped, the time elapsed since Start.
  vantle::Duration Duration() const;
  // The whole content of the file (only for result and container records: small files).
  vantle::Result<std::string> Open() const;
  // Reads the whole file under the entry's lock and decodes it as JSON into `target` through the
  // DecodeRecord overload for the target's type. Returns the read or decoding error unchanged.
  // The first such read of a file with no good hash stored also stores the hash of what it read,
  // so the first validation needs no read of its own.
  template <class Record>
  vantle::Status OpenAs(Record& target) {
    std::unique_lock lock(mu_);
    VANTLE_TRY_ASSIGN(const auto content, ReadRecord());
    return DecodeRecord(content, target);
  }

  // False for a result or container whose content is not well-formed JSON now (still being
  // written, or broken); true for every other file. Reads a record whole: records are small.
  bool Decodes() const;
  // True when the file no longer holds the content that the last successful Validate found (the
  // content a batch then sent): its stat fingerprint moved since, and its content differs. False
  // for a file never found valid, and for one that is gone or unreadable now.
  bool ChangedSinceValidated() const;
  // The stat fingerprint that the last successful Validate found the file with (the file a batch
  // then sends); none for a file never found valid.
  std::optional<StatFingerprint> ValidatedFingerprint() const;

  // Field access under the lock, for the pipeline modules.
  std::string FileHash() const;
  std::optional<FileInfo> Info() const;
  std::optional<vantle::Error> IndexErr() const;
  std::optional<vantle::Error> HashErr() const;
  std::optional<vantle::Error> SkipErr() const;
  std::int8_t ValidationAttempts() const;
  std::int8_t UploadingAttempts() const;
  // Never changes, so it is read without the lock (sorting a run's entries reads it often).
  TimePoint StartTime() const { return start_; }
  std::optional<TimePoint> StopTime() const;
  EntrySnapshot Snapshot() const;
  // How many times the content was read for hashing (creation included).
  std::uint32_t ContentReads() const { return content_reads_.load(std::memory_order_relaxed); }

  void SetIndexError(std::optional<vantle::Error> err);
  void SetSkipError(std::optional<vantle::Error> err);
  void SetStop(TimePoint when);
  // Counts one failed batch upload; returns the new count (saturates at the type's maximum).
  std::int8_t AddUploadingAttempt();
  // Counts one upload request that carries the file (saturates at the type's maximum).
  void CountUploadRequest();

  // Creates an entry: classifies it and stamps the start time. The content is not read here (the
  // first validation hashes it), so creating entries never waits for a large file. The indexer
  // passes FileStatus::New.
  friend FileEntryPtr NewEntryBase(std::string path, FileStatus status,
                                   std::optional<FileInfo> info,
                                   std::optional<vantle::Error> index_error,
                                   std::optional<vantle::Error> skip_error);

  // Only NewEntryBase can make the key, so only it creates entries.
  class CreationKey {
    CreationKey() = default;
    friend FileEntryPtr NewEntryBase(std::string path, FileStatus status,
                                     std::optional<FileInfo> info,
                                     std::optional<vantle::Error> index_error,
                                     std::optional<vantle::Error> skip_error);
  };
  // Only for NewEntryBase, which gives the entry room for its path right after it.
  FileEntry(CreationKey, std::string_view path, FileStatus status, std::optional<FileInfo> info,
            std::optional<vantle::Error> index_error, std::optional<vantle::Error> skip_error);

 private:
  friend class FileEntryPtr;
  // The holders' count starts at one, taken over by the first FileEntryPtr.
  static FileEntryPtr Adopt(FileEntry* entry) { return FileEntryPtr(entry); }
  // Ends the entry and frees its block (with its path); only the last FileEntryPtr does.
  static void Destroy(FileEntry* entry) noexcept;
  ~FileEntry() = default;
  // The path as the file functions take it (they want a string).
  std::string PathText() const { return std::string(Path()); }

  // The whole content; `stamp` (if given) receives the moment before the open and the fingerprint
  // of the opened file.
  vantle::Result<std::string> ReadAll(HashStamp* stamp = nullptr) const;
  // ReadAll for OpenAs, storing the hash of the content when none is stored (caller holds the lock
  // exclusively).
  vantle::Result<std::string> ReadRecord();
  void CountFailedValidation();
  // Hashes the content now and counts the read. Takes no lock.
  vantle::Result<StampedHash> HashNow() const;
  // True when a good hash is stored (the file was hashed and the last read did not fail).
  bool HasGoodHash() const;
  bool HasGoodHashLocked() const;  // the same, for a caller that holds the lock
  // True when the file on disk still carries the stamp of the stored hash (caller holds the lock).
  bool StampStillHolds() const;
  // The same against a fingerprint the caller already took.
  bool StampStillHolds(const std::optional<StatFingerprint>& now) const;
  // What few entries ever hold: errors, and the content of the last successful validation once
  // the stored hash has moved on from it. Every entry of a run stays in memory until its end, and
  // most go through without either, so these live apart and are allocated on first use.
  struct Rare {
    std::optional<vantle::Error> IndexError;
    std::optional<vantle::Error> HashError;
    std::optional<vantle::Error> SkipError;
    std::optional<StampedHash> Validated;  // only while it differs from the stored hash
  };
  // The rare fields, created on first use (caller holds the lock exclusively).
  Rare& RareFields();
  // A rare error, or nothing (caller holds the lock).
  const std::optional<vantle::Error>& RareError(std::optional<vantle::Error> Rare::*field) const;
  // Stores a rare error; clearing one that was never set allocates nothing (takes the lock).
  void SetRareError(std::optional<vantle::Error> Rare::*field, std::optional<vantle::Error> err);
  // The last successful validation is that of the stored hash (caller holds the lock exclusively).
  void MarkValidated();
  // The content and stamp of the last successful Validate (caller holds the lock).
  std::optional<StampedHash> ValidatedLocked() const;
  // Stores a fresh hash with its stamp, or the hashing error (caller holds the lock exclusively).
  void StoreHash(vantle::Result<StampedHash> hashed);

  // The metadata, or nothing (caller holds the lock).
  std::optional<FileInfo> InfoLocked() const;
  void SetInfoLocked(const std::optional<FileInfo>& info);
  // The stop time, or nothing (caller holds the lock).
  std::optional<TimePoint> StopLocked() const;

  // Every entry of a run stays in memory until its end, so the fields are packed: the optional
  // ones keep their presence flags together with the other small fields instead of padding each
  // to eight bytes, and the lock takes four bytes.
  mutable std::atomic<std::uint32_t> holders_{1};  // FileEntryPtr's count
  mutable concurrency::CompactSharedMutex mu_;
  mutable std::atomic<std::uint32_t> content_reads_{0};
  const std::uint32_t path_size_;
  mode_t info_mode_ = 0;
  const UploadPriority priority_;
  // Written under the lock, read without it: the status is what every pass asks of every entry.
  std::atomic<FileStatus> status_;
  std::int8_t validation_attempts_ = 0;
  std::int8_t uploading_attempts_ = 0;
  std::int8_t upload_requests_ = 0;
  bool has_info_ = false;
  bool has_stop_ = false;
  bool has_hash_stamp_ = false;     // set while hash_ holds a good hash
  bool validated_is_hash_ = false;  // the last successful Validate found the stored hash's content
  bool stamp_unchecked_ = false;    // the record's first read stored the hash; no Validate since
  Md5Digest hash_;
  std::int64_t info_size_ = 0;
  std::chrono::system_clock::time_point info_mod_time_;
  std::unique_ptr<Rare> rare_;  // null until an error or a diverging validation is stored
  const TimePoint start_;
  TimePoint stop_;
  HashStamp hash_stamp_;
};

FileEntryPtr NewEntryBase(std::string path, FileStatus status, std::optional<FileInfo> info,
                          std::optional<vantle::Error> index_error,
                          std::optional<vantle::Error> skip_error);

inline void FileEntryPtr::Retain() const noexcept {
  if (entry_ != nullptr) entry_->holders_.fetch_add(1, std::memory_order_relaxed);
}

inline void FileEntryPtr::Release() noexcept {
  // The last holder's release orders every holder's use of the entry before its deletion.
  if (entry_ != nullptr && entry_->holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    FileEntry::Destroy(entry_);
  }
}

// A discovered results folder and the error met while discovering it.
struct FolderErr {
  std::string Path;
  std::optional<vantle::Error> Err;

  bool HasErr() const { return Err.has_value(); }
};

}  // namespace vantle::watcher

template <>
struct std::hash<vantle::watcher::FileEntryPtr> {
  std::size_t operator()(const vantle::watcher::FileEntryPtr& entry) const noexcept {
    return std::hash<const vantle::watcher::FileEntry*>()(entry.get());
  }
};
