/*
 * Exercises the rules one watched file goes through: its type is judged from the base name, its
 * content is hashed, and an entry carries status, hash, errors and attempt counters between looks
 * at the disk. The central path is that a validation hashes the file and compares the digest with
 * the one stored by the look before, so a file still being written fails until two looks agree.
 * Metadata is cached apart from that and renewed by an update. The entry tests use real files in a
 * temporary folder and change them between calls, so the order of writes, updates and validations
 * is part of what is checked. The last tests cover live and copied entry lists and the error flag
 * of a folder.
 */
#include "watcher/files.hpp"

#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "watcher/run_report.hpp"

namespace vantle::watcher {
namespace {

using vantle::testing::TempDir;

// The match is a search inside the base name, so text after the mark does not spoil it. A name
// carrying two marks takes the first pattern that fits, and a mark in a folder name counts for
// nothing.
TEST(GetFileType, ClassifiesByPatternFoundInBaseName) {
  struct Case {
    const char* path;
    const FileType& want;
  };
  const Case cases[] = {
      {"run-result.json", ResultType},
      {"/abs/dir/0a1b-result.json", ResultType},
      {"run-result.json.tmp", ResultType},  // found inside, not a whole-name match
      {"run-result.jsonl", ResultType},
      {"a-attachment.x-result.json", ResultType},  // the result pattern is tried first
      {"x-container.json", ContainerType},
      {"dir/x-container.json.bak", ContainerType},
      {"shot-attachment.png", AttachType},
      {"shot-attachment.+", AttachType},
      {"shot-attachment._", AttachType},
      {"shot-attachment.", UnknownType},             // nothing after the point
      {"a-attachment.-attachment.png", AttachType},  // a later mark counts
      {"shot-attachment.\xc3\xa9", UnknownType},     // word characters are ASCII
      {"shot-attachment-png", UnknownType},
      {"result.json", UnknownType},               // no hyphen before "result"
      {"x-resultXjson", UnknownType},             // the point is literal
      {"x-result.json/readme.txt", UnknownType},  // only the base name counts
      {"results/x-container.json/notes", UnknownType},
      {"", UnknownType},
  };
  // A non-fatal check lets every row run, and the path in the message tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(GetFileType(c.path), c.want) << c.path;
}

// Each type has a number of its own, rising from results to unknown files, so sorting by it in
// ascending order puts results ahead of the containers and attachments.
TEST(PriorityOf, OrdersResultsContainersAttachmentsOthers) {
  EXPECT_EQ(PriorityOf(ResultType), 0);
  EXPECT_EQ(PriorityOf(ContainerType), 1);
  EXPECT_EQ(PriorityOf(AttachType), 2);
  EXPECT_EQ(PriorityOf(UnknownType), 3);
}

// Batched and Uploading have an empty text, the same as a value outside the known set such as 42,
// so an empty text does not identify a status.
TEST(FileStatus, TextsAndMembership) {
  const std::pair<FileStatus, const char*> texts[] = {
      {FileStatus::New, "new"},
      {FileStatus::Indexed, "indexed"},
      {FileStatus::Preprocessing, "preprocessing"},
      {FileStatus::Ready, "ready"},
      {FileStatus::Batched, ""},
      {FileStatus::Uploading, ""},
      {FileStatus::Complete, "complete"},
      {FileStatus::Orphan, "orphan"},
      {FileStatus::Failed, "failed"},
      {FileStatus::Skipped, "skipped"},
      {FileStatus::Retry, "retry"},
      {FileStatus(42), ""},
  };
  // The numeric value is printed on failure because several rows share the empty text and could
  // not be told apart by it.
  for (const auto& [status, text] : texts) EXPECT_EQ(status.String(), text) << int(status.Value());

  // Membership takes any number of statuses. With none given, In is false and NotIn is true, which
  // keeps the two exact opposites.
  EXPECT_TRUE(FileStatus::Ready.In(FileStatus::Orphan, FileStatus::Ready));
  EXPECT_FALSE(FileStatus::Ready.In(FileStatus::Orphan, FileStatus::Retry));
  EXPECT_FALSE(FileStatus::Ready.In());
  EXPECT_TRUE(FileStatus::Ready.NotIn());
  EXPECT_TRUE(FileStatus::Failed.NotIn(FileStatus::Complete, FileStatus::Skipped));
  EXPECT_FALSE(FileStatus::Skipped.NotIn(FileStatus::Complete, FileStatus::Skipped));
}

// Hashes the whole string in one OpenSSL call, so the expected value does not depend on how
// HashFile splits its reads. Each byte becomes two digits, high half first: 0xd4 gives "d4".
std::string ReferenceMD5(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; i++) out += {hex[digest[i] >> 4], hex[digest[i] & 15]};
  return out;
}

// An empty file is a valid input with a digest of its own, not an error or an empty string.
TEST(HashFile, StreamsWholeContentAsLowercaseHex) {
  TempDir dir;
  EXPECT_EQ(*HashFile(dir.Write("empty", "")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(*HashFile(dir.Write("hello", "hello")), "5d41402abc4b2a76b9719d911017c592");

  // Several chunks long; two files that differ only in their very last byte must differ.
  std::string big(300 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, an odd length that does not line up with power-of-two
  // chunks. Neighbouring chunks therefore differ, and one read twice or out of order would change
  // the digest.
  for (std::size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 31 % 251);
  std::string other = big;
  // Flips the lowest bit of the last byte. The length, 307217, is no multiple of 1024, so a reader
  // that dropped a short final chunk would give both files the same hash.
  other.back() ^= 1;
  auto big_hash = HashFile(dir.Write("big", big));
  ASSERT_TRUE(big_hash);
  EXPECT_EQ(*big_hash, ReferenceMD5(big));
  EXPECT_NE(*big_hash, *HashFile(dir.Write("other", other)));
}

TEST(HashFile, MissingFileFailsToOpen) {
  TempDir dir;
  auto hash = HashFile(dir.path() + "/absent-result.json");
  ASSERT_FALSE(hash);
  // Searching backwards from position 0 can match only at the start, so this checks a prefix; the
  // system's reason follows it.
  EXPECT_EQ(hash.error().message.rfind("cannot open file: ", 0), 0u) << hash.error().message;
  EXPECT_NE(hash.error().message.find("no such file or directory"), std::string::npos);
}

// The entry keeps the digest as bytes: what it gives back and what it compares must be the 32
// digits it was given, and anything that is not 32 hex digits must be no digest at all.
TEST(Md5Digest, KeepsTheDigitsItWasGivenAndRejectsOtherText) {
  const std::string hex = "0123456789abcdef0a1b2c3d4e5f6789";
  const Md5Digest digest = Md5Digest::FromHex(hex);
  ASSERT_FALSE(digest.empty());
  EXPECT_EQ(digest.Hex(), hex);
  EXPECT_TRUE(digest.Matches(hex));
  // Comparison ignores the case of the digits, since it works on the bytes they stand for.
  EXPECT_TRUE(digest.Matches("0123456789ABCDEF0A1B2C3D4E5F6789"));
  EXPECT_FALSE(digest.Matches("0123456789abcdef0a1b2c3d4e5f6788")) << "last digit differs";
  EXPECT_FALSE(digest.Matches("1123456789abcdef0a1b2c3d4e5f6789")) << "first digit differs";

  // In order: no text, 31 digits, 33 digits, and 32 characters whose sixteenth is "g". Both the
  // length and each character have to be right.
  const std::string not_digests[] = {"", "0123456789abcdef0a1b2c3d4e5f678",
                                     "0123456789abcdef0a1b2c3d4e5f67890",
                                     "0123456789abcdeg0a1b2c3d4e5f6789"};
  for (const auto& text : not_digests) {
    SCOPED_TRACE(text);
    const Md5Digest none = Md5Digest::FromHex(text);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.Hex(), "");
    // An empty digest matches nothing, not even the empty text, so a missing hash cannot pass as
    // equal to another missing hash.
    EXPECT_FALSE(none.Matches(text));
  }
  EXPECT_FALSE(Md5Digest().Matches(hex));
}

TEST(FileEntry, NewEntryClassifiesWithoutReadingAndTheFirstValidationHashes) {
  TempDir dir;
  const std::string path = dir.Write("r/a-result.json", "{}");
  auto info = ReadFileInfo(path);
  ASSERT_TRUE(info);
  auto entry = NewEntryBase(path, FileStatus::New, *info, std::nullopt, std::nullopt);

  EXPECT_EQ(entry->Path(), path);
  EXPECT_EQ(entry->GetType(), ResultType);
  EXPECT_EQ(entry->Priority(), 0);
  EXPECT_EQ(entry->Status(), FileStatus::New);
  EXPECT_EQ(entry->ContentReads(), 0u) << "creating an entry never waits for its content";
  EXPECT_EQ(entry->FileHash(), "");
  // With no earlier hash to compare against, the first look stores the digest and succeeds.
  EXPECT_TRUE(entry->Validate());
  EXPECT_EQ(entry->FileHash(), ReferenceMD5("{}"));
  EXPECT_FALSE(entry->HasErrors());
  EXPECT_EQ(entry->Size(), 2);
  EXPECT_EQ(entry->ValidationAttempts(), 0);
  EXPECT_EQ(entry->UploadingAttempts(), 0);
  EXPECT_FALSE(entry->StopTime().has_value());
  EXPECT_TRUE(entry->StillExists());
}

// Only a missing file is gone; one that cannot be read for another reason is still there and
// must fail with that reason rather than pass as vanished.
TEST(FileEntry, OnlyAMissingFileIsGone) {
  TempDir dir;
  const std::string loop = dir.path() + "/loop-a";
  ASSERT_EQ(::symlink("loop-b", loop.c_str()), 0);
  ASSERT_EQ(::symlink("loop-a", (dir.path() + "/loop-b").c_str()), 0);
  std::ofstream(dir.path() + "/plain") << "not a folder";
  struct Case {
    std::string path;
    bool exists;
  };
  // The two links point at each other, so resolving them fails with ELOOP, which says nothing
  // about absence. A path below a plain file fails with ENOTDIR instead, and that counts as gone.
  const Case cases[] = {
      {loop, true},
      {dir.path() + "/missing-result.json", false},
      {dir.path() + "/plain/under-a-file-result.json", false},
  };
  for (const Case& c : cases) {
    // No metadata is handed over, so the answer has to come from the file system.
    auto entry = NewEntryBase(c.path, FileStatus::New, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(entry->StillExists(), c.exists) << c.path;
  }
}

TEST(FileEntry, UnopenableFileNeverValidatesAndCountsEveryAttempt) {
  TempDir dir;
  auto entry = NewEntryBase(dir.path() + "/gone-result.json", FileStatus::New, std::nullopt,
                            std::nullopt, std::nullopt);
  EXPECT_EQ(entry->Size(), 0);  // no metadata
  EXPECT_FALSE(entry->StillExists());

  // Failures one to four leave the entry open for another try; the fifth, after the loop, reaches
  // the limit. An open that fails costs an attempt just as changed content does, and leaves no
  // hash behind.
  for (int attempt = 1; attempt <= 4; attempt++) {
    EXPECT_FALSE(entry->Validate());
    EXPECT_EQ(entry->FileHash(), "");
    ASSERT_TRUE(entry->HashErr().has_value());
    EXPECT_TRUE(entry->HasErrors());
    EXPECT_EQ(entry->ValidationAttempts(), attempt);
    EXPECT_FALSE(entry->MaxRetry()) << "after " << attempt << " failures";
  }
  EXPECT_FALSE(entry->Validate());
  EXPECT_TRUE(entry->MaxRetry());
}

TEST(FileEntry, GrowingFileIsInvalidUntilTwoLooksAgree) {
  TempDir dir;
  const std::string path = dir.Write("shot-attachment.txt", "first part");
  auto entry = NewEntryBase(path, FileStatus::New, *ReadFileInfo(path), std::nullopt, std::nullopt);
  EXPECT_TRUE(entry->Validate());
  EXPECT_EQ(entry->ValidationAttempts(), 0);  // a successful check counts nothing

  dir.Append("shot-attachment.txt", " and more");
  // This check compares without storing. Had it kept the new digest, the validation that follows
  // would find two equal looks and succeed.
  auto consistent = entry->IsConsistent();
  ASSERT_TRUE(consistent);
  EXPECT_FALSE(*consistent);
  EXPECT_FALSE(entry->Validate());  // other content: kept for the next look
  EXPECT_EQ(entry->FileHash(), ReferenceMD5("first part and more"));
  EXPECT_EQ(entry->ValidationAttempts(), 1);
  dir.Append("shot-attachment.txt", " still");
  // The stored digest is now that of the 19-byte text while the file has 25 bytes, so this look
  // fails too, and it stores the newer digest for the next one.
  EXPECT_FALSE(entry->Validate());
  EXPECT_EQ(entry->ValidationAttempts(), 2);
  EXPECT_EQ(entry->Size(), 10);  // cached metadata until Update

  entry->Update();
  // 10 bytes at first, then 9 and 6 appended: 25. Success afterwards does not reset the counter,
  // which stays at 2.
  EXPECT_EQ(entry->Size(), 25);
  EXPECT_TRUE(entry->Validate()) << "unchanged since the last look";
  EXPECT_EQ(entry->FileHash(), ReferenceMD5("first part and more still"));
  EXPECT_EQ(entry->ValidationAttempts(), 2);
}

TEST(FileEntry, UpdateRecordsAndClearsErrorsOfAVanishedFile) {
  TempDir dir;
  const std::string path = dir.Write("x-container.json", "{}");
  auto entry =
      NewEntryBase(path, FileStatus::Retry, *ReadFileInfo(path), std::nullopt, std::nullopt);

  // The entry outlives its file: an update drops the metadata and records NotFound, and the
  // validation after it adds a hash error and leaves no digest.
  std::filesystem::remove(path);
  entry->Update();
  EXPECT_FALSE(entry->Info().has_value());
  ASSERT_TRUE(entry->IndexErr().has_value());
  EXPECT_EQ(entry->IndexErr()->kind, ErrorKind::NotFound);
  EXPECT_EQ(entry->Size(), 0);
  EXPECT_FALSE(entry->Validate());
  ASSERT_TRUE(entry->HashErr().has_value());
  EXPECT_EQ(entry->FileHash(), "");

  dir.Write("x-container.json", "{\"uuid\":null}");
  entry->Update();
  EXPECT_FALSE(entry->IndexErr().has_value());
  EXPECT_EQ(entry->Size(), 13);
  // Both errors have to clear for this: the update removes the index error, and hashing the file
  // again removes the hash error.
  EXPECT_TRUE(entry->Validate()) << "the next look hashes the file again";
  EXPECT_FALSE(entry->HasErrors());
}

TEST(FileEntry, FinalStatusesStampStopAndMoveItLater) {
  TempDir dir;
  const std::string path = dir.Write("a-result.json", "{}");
  auto entry = NewEntryBase(path, FileStatus::New, std::nullopt, std::nullopt, std::nullopt);

  // Statuses an entry can still move on from must leave the stop time unset.
  for (auto status :
       {FileStatus::Indexed, FileStatus::Ready, FileStatus::Orphan, FileStatus::Retry}) {
    entry->SetStatus(status);
    EXPECT_EQ(entry->Status(), status);
    EXPECT_FALSE(entry->StopTime().has_value()) << status.String();
  }
  for (auto status : {FileStatus::Complete, FileStatus::Failed, FileStatus::Skipped}) {
    // A new entry for each status ensures that the stop time was set by that status and not by an
    // earlier turn of the loop.
    auto fresh = NewEntryBase(path, FileStatus::Ready, std::nullopt, std::nullopt, std::nullopt);
    fresh->SetStatus(status);
    ASSERT_TRUE(fresh->StopTime().has_value()) << status.String();
    EXPECT_GE(*fresh->StopTime(), fresh->StartTime());
  }

  entry->SetStatus(FileStatus::Complete);
  const TimePoint first = *entry->StopTime();
  // Spins until the clock has moved past the first stamp; on a coarse clock the second stamp could
  // otherwise equal it and fail the strict comparison below.
  while (Clock::now() <= first) {
  }
  entry->SetStatus(FileStatus::Complete);
  EXPECT_GT(*entry->StopTime(), first);
  EXPECT_EQ(entry->Duration(), *entry->StopTime() - entry->StartTime());
}

TEST(FileEntry, AttemptCountersAndDirectFieldsAreKept) {
  TempDir dir;
  auto entry = NewEntryBase(dir.Write("a-attachment.bin", "x"), FileStatus::New, std::nullopt,
                            std::nullopt, std::nullopt);
  EXPECT_EQ(entry->AddUploadingAttempt(), 1);
  EXPECT_EQ(entry->AddUploadingAttempt(), 2);
  entry->SetSkipError(Error("skipped: too big"));
  entry->SetIndexError(Error("boom"));
  // The snapshot holds the values at the time it is taken, so it must come after the setters.
  auto snap = entry->Snapshot();
  EXPECT_EQ(snap.UploadingAttempts, 2);
  EXPECT_EQ(snap.SkipError->message, "skipped: too big");
  EXPECT_EQ(snap.IndexError->message, "boom");
  EXPECT_TRUE(entry->HasErrors());
  EXPECT_FALSE(entry->Validate());  // an index error fails validation
}

TEST(FileEntry, OpenAsDecodesJSONAndReportsDecodingErrors) {
  TempDir dir;
  auto good = NewEntryBase(dir.Write("g-result.json", R"({"status":"passed"})"), FileStatus::New,
                           std::nullopt, std::nullopt, std::nullopt);
  nlohmann::json doc;
  ASSERT_TRUE(good->OpenAs(doc));
  EXPECT_EQ(doc["status"], "passed");

  auto bad = NewEntryBase(dir.Write("b-result.json", "not json"), FileStatus::New, std::nullopt,
                          std::nullopt, std::nullopt);
  nlohmann::json target = "untouched";
  auto decoded = bad->OpenAs(target);
  ASSERT_FALSE(decoded);
  // The decoder's own message has to reach the caller, so that a malformed file can be told from
  // one that could not be opened.
  EXPECT_NE(decoded.error().message.find("parse"), std::string::npos) << decoded.error().message;

  auto missing = NewEntryBase(dir.path() + "/none-result.json", FileStatus::New, std::nullopt,
                              std::nullopt, std::nullopt);
  EXPECT_FALSE(missing->OpenAs(target));
  EXPECT_FALSE(missing->Open());
  // Reading the raw text after decoding still gives the whole content, so the earlier OpenAs used
  // nothing up.
  EXPECT_EQ(*good->Open(), R"({"status":"passed"})");
}

TEST(FileEntry, UncountedValidationLeavesTheAttemptsAlone) {
  TempDir dir;
  const auto path = dir.Write("w-attachment.txt", "first");
  auto entry = NewEntryBase(path, FileStatus::New, *ReadFileInfo(path), std::nullopt, std::nullopt);
  entry->Validate(/*count_failure=*/false);  // takes the first hash
  // Seven failures are more than the five that would exhaust the retries if they counted. The
  // append before each look is needed, as two looks at equal content would validate.
  for (int i = 0; i < 7; ++i) {
    dir.Append("w-attachment.txt", " and more");
    EXPECT_FALSE(entry->Validate(/*count_failure=*/false));
  }
  EXPECT_EQ(entry->ValidationAttempts(), 0);
  EXPECT_FALSE(entry->MaxRetry());
  dir.Append("w-attachment.txt", " and more");
  EXPECT_FALSE(entry->Validate());
  EXPECT_EQ(entry->ValidationAttempts(), 1);
}

TEST(FileEntry, OnlyRecordsMustDecode) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string content;
    bool decodes;
  };
  // Results and containers must be complete JSON, so a record cut off in mid-write or still empty
  // is refused. Attachments and unknown files pass whatever they hold.
  const std::vector<Case> cases = {
      {"half-result.json", R"({"uuid":"3f1b8a7e-1c2d-4e5f-8a9b-0c1d2e3f4a5b","na)", false},
      {"whole-result.json", R"({"uuid":"3f1b8a7e-1c2d-4e5f-8a9b-0c1d2e3f4a5b"})", true},
      {"half-container.json", R"({"befores":[)", false},
      {"empty-container.json", "", false},
      {"log-attachment.txt", "{ not json at all", true},
      {"notes.txt", "{", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entry = NewEntryBase(dir.Write(c.name, c.content), FileStatus::New, std::nullopt,
                              std::nullopt, std::nullopt);
    EXPECT_EQ(entry->Decodes(), c.decodes);
  }
  auto missing = NewEntryBase(dir.path() + "/gone-result.json", FileStatus::New, std::nullopt,
                              std::nullopt, std::nullopt);
  EXPECT_FALSE(missing->Decodes());
}

TEST(FileEntry, ChangedSinceValidatedComparesWithTheContentLastFoundValid) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&, const std::string&)> after_validation;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"untouched", [](const TempDir&, const std::string&) {}, false},
      {"touched, same bytes",
       [](const TempDir&, const std::string& path) {
         // Moves only the modification time, by an hour, to show that the answer rests on content
         // and not on timestamps.
         std::filesystem::last_write_time(
             path, std::filesystem::last_write_time(path) + std::chrono::hours(1));
       },
       false},
      {"rewritten and renamed into place",
       [](const TempDir& dir, const std::string& path) {
         // The staged file lies in the same folder, so the rename replaces the old one in a single
         // step, as a writer that never exposes half a file would do.
         std::filesystem::rename(dir.Write("staged", R"({"uuid":"new"})"), path);
       },
       true},
      {"appended", [](const TempDir& dir, const std::string&) { dir.Append("r-result.json", " "); },
       true},
      {"removed", [](const TempDir&, const std::string& path) { std::filesystem::remove(path); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.Write("r-result.json", R"({"uuid":"old"})");
    auto entry =
        NewEntryBase(path, FileStatus::New, *ReadFileInfo(path), std::nullopt, std::nullopt);
    EXPECT_FALSE(entry->ChangedSinceValidated()) << "never validated: nothing was sent";
    // This success fixes the reference content, so it must come before the change made by the
    // case. A removed file has no content to compare and is reported as unchanged.
    ASSERT_TRUE(entry->Validate());
    c.after_validation(dir, path);
    entry
        ->Update();  // a rescan renews the stored hash; the content found valid stays the reference
    EXPECT_EQ(entry->ChangedSinceValidated(), c.changed);
    // A later look that stores other content still compares with the content found valid.
    entry->Validate();
    EXPECT_EQ(entry->ChangedSinceValidated(), c.changed) << "after a later look";
  }
}

TEST(IndexedEntries, AVisitReadsEachEntryAsItIsThenAndACopyKeepsIt) {
  // These paths need not exist, because creating an entry and changing its status do not read the
  // file.
  auto a =
      NewEntryBase("/r/a-result.json", FileStatus::Ready, std::nullopt, std::nullopt, std::nullopt);
  auto b = NewEntryBase("/r/b-attachment.txt", FileStatus::Retry, std::nullopt, std::nullopt,
                        std::nullopt);
  // The list shares its entries with the variables above, which is why a later status change
  // through b shows up in it.
  const IndexedEntries live(std::vector<FileEntryPtr>{a, b});
  auto statuses = [](const IndexedEntries& entries) {
    std::vector<std::string> seen;
    entries.ForEach([&](const EntrySnapshot& entry) {
      seen.push_back(entry.Path + " " + entry.Status.String());
    });
    return seen;
  };
  ASSERT_EQ(live.size(), 2u);
  // Must be taken before the status change below: the copy freezes b at "retry" while the live
  // list goes on to show "complete".
  const IndexedEntries kept = live.Copy();
  b->SetStatus(FileStatus::Complete);
  EXPECT_EQ(statuses(live),
            (std::vector<std::string>{"/r/a-result.json ready", "/r/b-attachment.txt complete"}));
  EXPECT_EQ(statuses(kept),
            (std::vector<std::string>{"/r/a-result.json ready", "/r/b-attachment.txt retry"}));
}

TEST(FolderErr, HasErrOnlyWithAnError) {
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_FALSE((FolderErr{"/results", std::nullopt}.HasErr()));
  EXPECT_TRUE((FolderErr{"/results", Error("lstat /results: permission denied")}.HasErr()));
}

}  // namespace
}  // namespace vantle::watcher
