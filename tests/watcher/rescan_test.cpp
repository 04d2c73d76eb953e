// Cheap rescans: an entry re-reads its file only when the stat fingerprint taken before the last
// hashing no longer vouches for the content.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "watcher/files.hpp"

namespace vantle::watcher {
namespace {

using vantle::testing::TempDir;
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kMs = 1'000'000;

std::int64_t NowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t(now.tv_sec) * kSecond + now.tv_nsec;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

std::int64_t ChangeTimeNs(const std::string& path) {
  const auto st = StatOf(path);
  return std::int64_t(st.st_ctim.tv_sec) * kSecond + st.st_ctim.tv_nsec;
}

// Sets the modification time to `mtime` (the change time moves to now, as with touch -d).
void SetModTime(const std::string& path, const timespec& mtime) {
  const timespec times[2] = {mtime, mtime};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

timespec ModTimeOf(const std::string& path) {
  return StatOf(path).st_mtim;
}

// Moves the modification time an hour back and waits until the file's last change is safely
// older than any timestamp granularity, so the next hashing leaves a clean stamp.
void Age(const std::string& path) {
  SetModTime(path, timespec{::time(nullptr) - 3600, 0});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (NowNs() - ChangeTimeNs(path) < 100 * kMs) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

FileEntryPtr EntryFor(const std::string& path) {
  return NewEntryBase(path, FileStatus::New, *ReadFileInfo(path), std::nullopt, std::nullopt);
}

// An entry whose first validation has hashed the file (creating an entry reads nothing).
FileEntryPtr HashedEntryFor(const std::string& path) {
  auto entry = EntryFor(path);
  EXPECT_EQ(entry->ContentReads(), 0u);
  EXPECT_TRUE(entry->Validate());
  return entry;
}

TEST(HashStamp, HoldsOnlyForTheSameFileChangedWellBeforeTheHashing) {
  const std::int64_t hashed_at = 1'700'000'000 * kSecond + 123'456'789;
  const StatFingerprint base{4096, hashed_at - kSecond, hashed_at - kSecond, 77, 8};
  const std::int64_t whole = (hashed_at / kSecond) * kSecond;  // hashed_at - 0.123 s
  auto with = [&](std::function<void(StatFingerprint&)> change) {
    StatFingerprint f = base;
    change(f);
    return f;
  };
  struct Case {
    const char* name;
    StatFingerprint before;  // fingerprint taken at hashing
    StatFingerprint now;     // fingerprint seen later
    bool holds;
  };
  const Case cases[] = {
      {"untouched", base, base, true},
      {"size differs", base, with([](auto& f) { f.Size++; }), false},
      {"modification time differs", base, with([](auto& f) { f.ModTimeNs++; }), false},
      {"change time differs", base, with([](auto& f) { f.ChangeTimeNs++; }), false},
      {"new inode", base, with([](auto& f) { f.Inode++; }), false},
      {"other device", base, with([](auto& f) { f.Device++; }), false},
      // Racily clean: the last change is too close to the hashing moment to trust the stamps.
      {"modified 5 ms before hashing", with([&](auto& f) { f.ModTimeNs = hashed_at - 5 * kMs; }),
       with([&](auto& f) { f.ModTimeNs = hashed_at - 5 * kMs; }), false},
      {"modified exactly one granularity before",
       with([&](auto& f) { f.ModTimeNs = hashed_at - 10 * kMs; }),
       with([&](auto& f) { f.ModTimeNs = hashed_at - 10 * kMs; }), false},
      {"modified just over one granularity before",
       with([&](auto& f) { f.ModTimeNs = hashed_at - 10 * kMs - 1; }),
       with([&](auto& f) { f.ModTimeNs = hashed_at - 10 * kMs - 1; }), true},
      {"modified after hashing began", with([&](auto& f) { f.ModTimeNs = hashed_at + kSecond; }),
       with([&](auto& f) { f.ModTimeNs = hashed_at + kSecond; }), false},
      {"old mtime but recent change time",
       with([&](auto& f) { f.ChangeTimeNs = hashed_at - 1 * kMs; }),
       with([&](auto& f) { f.ChangeTimeNs = hashed_at - 1 * kMs; }), false},
      // Whole-second stamps: the file system may round a later write into the same second.
      {"whole seconds, 0.1 s before", with([&](auto& f) { f.ModTimeNs = f.ChangeTimeNs = whole; }),
       with([&](auto& f) { f.ModTimeNs = f.ChangeTimeNs = whole; }), false},
      {"whole seconds, 3 s before",
       with([&](auto& f) { f.ModTimeNs = f.ChangeTimeNs = whole - 3 * kSecond; }),
       with([&](auto& f) { f.ModTimeNs = f.ChangeTimeNs = whole - 3 * kSecond; }), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((HashStamp{c.before, hashed_at}.StillHolds(c.now)), c.holds) << c.name;
  }
}

TEST(HashFileStamped, FingerprintIsTheOpenedFileBeforeTheRead) {
  TempDir dir;
  const std::string path = dir.Write("a-attachment.bin", "twelve bytes");
  const std::int64_t before = NowNs();
  auto stamped = HashFileStamped(path);
  ASSERT_TRUE(stamped);
  EXPECT_EQ(stamped->Hash, *HashFile(path));
  const auto st = StatOf(path);
  EXPECT_EQ(stamped->Stamp.Before.Size, 12);
  EXPECT_EQ(stamped->Stamp.Before.Inode, st.st_ino);
  EXPECT_EQ(stamped->Stamp.Before.Device, st.st_dev);
  EXPECT_EQ(stamped->Stamp.Before.ModTimeNs,
            std::int64_t(st.st_mtim.tv_sec) * kSecond + st.st_mtim.tv_nsec);
  EXPECT_GE(stamped->Stamp.HashedAtNs, before);
  EXPECT_LE(stamped->Stamp.HashedAtNs, NowNs());
}

TEST(CheapRescan, UnchangedFileIsHashedOnceAcrossRescansAndValidations) {
  TempDir dir;
  const std::string path = dir.Write("big-attachment.bin", std::string(256 * 1024, 'x'));
  Age(path);
  auto entry = HashedEntryFor(path);
  ASSERT_EQ(entry->ContentReads(), 1u);
  const std::string hash = entry->FileHash();

  for (int scan = 0; scan < 3; ++scan) {
    entry->Update();
    EXPECT_TRUE(entry->Validate());
    auto consistent = entry->IsConsistent();
    ASSERT_TRUE(consistent);
    EXPECT_TRUE(*consistent);
  }
  EXPECT_EQ(entry->ContentReads(), 1u);
  EXPECT_EQ(entry->FileHash(), hash);
  EXPECT_EQ(entry->ValidationAttempts(), 0);
  EXPECT_FALSE(entry->HasErrors());
}

TEST(CheapRescan, EveryKindOfChangeIsReadAgainAndDetected) {
  const std::string original = "0123456789";
  struct Case {
    const char* name;
    std::function<void(const TempDir&, const std::string&)> change;
    std::string content_after;
  };
  const Case cases[] = {
      {"file grows",
       [](const TempDir& dir, const std::string&) { dir.Append("f-attachment.txt", "+more"); },
       "0123456789+more"},
      {"same size rewritten, modification time restored (touch -d)",
       [](const TempDir&, const std::string& path) {
         const timespec mtime = ModTimeOf(path);
         const int fd = ::open(path.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, "abcde", 5, 0), 5);
         ::close(fd);
         SetModTime(path, mtime);
       },
       "abcde56789"},
      {"replaced by a new file of the same size and modification time",
       [](const TempDir& dir, const std::string& path) {
         const timespec mtime = ModTimeOf(path);
         const std::string other = dir.Write("f-attachment.txt.new", "9876543210");
         SetModTime(other, mtime);
         ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
       },
       "9876543210"},
      {"same content, only touched",
       [](const TempDir&, const std::string& path) {
         SetModTime(path, timespec{::time(nullptr) - 7200, 0});
       },
       "0123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Write("f-attachment.txt", original);
    Age(path);
    auto entry = HashedEntryFor(path);
    const std::string first_hash = entry->FileHash();

    c.change(dir, path);
    const bool unchanged_content = c.content_after == original;
    EXPECT_EQ(entry->Validate(), unchanged_content);
    EXPECT_EQ(entry->ContentReads(), 2u) << "the change must force a read";
    EXPECT_EQ(entry->FileHash(), *HashFile(path)) << "the next look compares with this content";
    EXPECT_EQ(entry->FileHash() == first_hash, unchanged_content);

    entry->Update();
    EXPECT_TRUE(entry->Validate()) << "unchanged since the last look";
  }
}

TEST(CheapRescan, ReadingARecordIsItsFirstHashing) {
  TempDir dir;
  const std::string path = dir.Write("r-result.json", R"({"name":"t","status":"passed"})");
  Age(path);
  auto entry = EntryFor(path);
  nlohmann::json record;
  ASSERT_TRUE(entry->OpenAs(record));
  EXPECT_EQ(record["status"], "passed");
  EXPECT_EQ(entry->ContentReads(), 1u);
  EXPECT_EQ(entry->FileHash(), *HashFile(path));

  EXPECT_TRUE(entry->Validate());
  EXPECT_EQ(entry->ContentReads(), 1u) << "the validation compares with what the read hashed";
  ASSERT_TRUE(entry->OpenAs(record));
  EXPECT_EQ(entry->ContentReads(), 1u) << "a later read leaves the stored hash alone";

  // Rewritten after the read. The validation right after it trusts the metadata its own open saw
  // (no stat of its own); the next one, the look before batching, stats, reads again and sees
  // the change.
  auto changed = EntryFor(path);
  ASSERT_TRUE(changed->OpenAs(record));
  const std::string read_hash = changed->FileHash();
  dir.Write("r-result.json", R"({"name":"t","status":"failed"})");
  EXPECT_TRUE(changed->Validate());
  EXPECT_EQ(changed->ContentReads(), 1u);
  EXPECT_FALSE(changed->Validate());
  EXPECT_EQ(changed->ContentReads(), 2u);
  EXPECT_EQ(changed->FileHash(), *HashFile(path));
  EXPECT_NE(changed->FileHash(), read_hash);
}

TEST(CheapRescan, OnlyTheFirstLookAfterAHashingTrustsTheHashingsOwnStamp) {
  // Attachments are hashed by their first validation; records by the read for the rules. Either
  // way the look after that one stats the file again, whatever happened in between.
  for (const bool record : {false, true}) {
    SCOPED_TRACE(record ? "record" : "attachment");
    TempDir dir;
    const std::string name = record ? "r-result.json" : "a-attachment.txt";
    const std::string path = dir.Write(name, R"({"name":"t"})");
    Age(path);
    auto entry = EntryFor(path);
    if (record) {
      nlohmann::json content;
      ASSERT_TRUE(entry->OpenAs(content));
    }
    EXPECT_TRUE(entry->Validate());
    EXPECT_EQ(entry->ContentReads(), 1u);
    EXPECT_TRUE(entry->Validate());  // a stat, the stamp holds
    EXPECT_EQ(entry->ContentReads(), 1u);
    dir.Write(name, R"({"name":"t2"})");
    EXPECT_FALSE(entry->Validate());
    EXPECT_EQ(entry->ContentReads(), 2u);
    EXPECT_EQ(entry->ValidationAttempts(), 1);
  }
}

TEST(CheapRescan, ConfirmedContentRenewsTheStampSoLaterLooksAreCheap) {
  TempDir dir;
  const std::string path = dir.Write("t-attachment.txt", "same bytes");
  Age(path);
  auto entry = HashedEntryFor(path);
  Age(path);  // touched: new change time, same content

  EXPECT_TRUE(entry->Validate());
  EXPECT_EQ(entry->ContentReads(), 2u);
  entry->Update();
  EXPECT_TRUE(entry->Validate());
  EXPECT_EQ(entry->ContentReads(), 2u);
}

TEST(CheapRescan, RacilyCleanFileIsReadOnEveryLook) {
  TempDir dir;
  const std::string path = dir.Write("r-result.json", "{}");
  // A modification stamp that is not older than the hashing moment: the stamps cannot tell a
  // later write apart, so the content itself must be compared every time.
  SetModTime(path, timespec{::time(nullptr) + 3600, 0});
  auto entry = EntryFor(path);
  EXPECT_TRUE(entry->Validate());
  ASSERT_EQ(entry->ContentReads(), 2u) << "the first look hashes, the racy stamp reads again";

  entry->Update();
  EXPECT_EQ(entry->ContentReads(), 2u) << "a rescan never reads";
  EXPECT_TRUE(entry->Validate());
  EXPECT_EQ(entry->ContentReads(), 3u);
  auto consistent = entry->IsConsistent();
  ASSERT_TRUE(consistent);
  EXPECT_TRUE(*consistent);
  EXPECT_EQ(entry->ContentReads(), 4u);
}

TEST(CheapRescan, VanishedAndReappearingFileIsHashedAgain) {
  TempDir dir;
  const std::string path = dir.Write("v-attachment.txt", "before");
  Age(path);
  auto entry = HashedEntryFor(path);

  std::filesystem::remove(path);
  entry->Update();
  EXPECT_TRUE(entry->IndexErr().has_value());
  EXPECT_FALSE(entry->Validate());

  dir.Write("v-attachment.txt", "after!");  // same size, new file
  entry->Update();
  EXPECT_FALSE(entry->HasErrors());
  EXPECT_FALSE(entry->Validate()) << "new content: the next look must agree with it";
  EXPECT_EQ(entry->FileHash(), *HashFile(path));
  EXPECT_TRUE(entry->Validate());
}

}  // namespace
}  // namespace vantle::watcher
