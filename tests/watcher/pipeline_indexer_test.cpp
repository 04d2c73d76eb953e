/*
 * Exercises the front of the watcher pipeline on real temporary folders: a path or pattern is
 * resolved into folders, a walk of a folder indexes its files, and the indexed entries are queued
 * for the next stage. No later stage runs here, so the tests set entry statuses by hand to stand
 * in for it and then scan or check again. Entries are shared pointers, so one fetched early shows
 * what later scans and completeness checks did to it. Reading the hand-over queue empties it,
 * which lets a test look at one scan at a time. The last test changes the process-wide logger and
 * table outputs and puts them back.
 */
#include "watcher/indexer.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "logger/logger.hpp"
#include "support/temp_dir.hpp"
#include "tables/table.hpp"
#include "watcher/errors.hpp"
#include "watcher/pipeline_fixtures.hpp"

namespace vantle::watcher {
namespace {

using vantle::testing::TempDir;
using watcher::testing::FastConfig;
using watcher::testing::IndexerFixture;

// Runs one discovery of `path` to its end and drains what it queued, so the result keeps the order
// in which the folders were sent.
std::vector<FolderErr> Discover(const std::string& path) {
  auto queue = std::make_shared<FolderQueue>(100);
  Discoverer(queue).Update(concurrency::Context::Background(), path);
  std::vector<FolderErr> found;
  while (auto f = queue->TryReceive()) found.push_back(*f);
  return found;
}

// A pattern may match several folders, and a path that can't be resolved still yields one record
// carrying its error. A path that is merely absent yields nothing at all, neither folder nor
// error.
TEST(PipelineDiscoverer, ResolvesPathsIntoFolders) {
  TempDir dir;
  const std::string d = dir.path();
  dir.Write("out-b/x", "");
  dir.Write("out-a/x", "");
  dir.Write("out-c.txt", "not a folder");
  dir.Write("real/x", "");
  // The targets of these links are relative, so they resolve against the folder holding the link,
  // not the working directory of the test. The two loop links point at each other, so following
  // them never reaches a folder.
  std::filesystem::create_directory_symlink("real", d + "/link");
  std::filesystem::create_symlink("loop2", d + "/loop1");
  std::filesystem::create_symlink("loop1", d + "/loop2");

  struct Case {
    std::string path;
    std::vector<std::string> folders;  // expected paths, in order
    std::vector<bool> errors;          // whether each carries an error
  };
  // `out-*` also matches `out-c.txt`, which is dropped because it is no folder, and `out-a` comes
  // before `out-b` although it was written later. The dotted path and the link are reported under
  // their resolved paths, while the loop and the unclosed bracket come back as they were given.
  const std::vector<Case> cases = {
      {d + "/missing", {}, {}},
      {d + "/out-*", {d + "/out-a", d + "/out-b"}, {false, false}},
      {d + "/./out-a/../out-a", {d + "/out-a"}, {false}},
      {d + "/link", {d + "/real"}, {false}},
      {d + "/loop1", {d + "/loop1"}, {true}},
      {d + "/out-[ab", {d + "/out-[ab"}, {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto found = Discover(c.path);
    // Fatal on purpose: the loop below indexes the expected lists by the position found, so the
    // sizes must agree first.
    ASSERT_EQ(found.size(), c.folders.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].Path, c.folders[i]);
      EXPECT_EQ(found[i].HasErr(), c.errors[i]);
    }
  }
  // Taking element 0 relies on the loop above, which ends the test unless this pattern gave
  // exactly one record.
  EXPECT_EQ(Discover(d + "/out-[ab")[0].Err->what(), "syntax error in pattern");
}

TEST(PipelineObserver, WalksDepthFirstInLexicalOrderWithoutFollowingLinks) {
  auto config = FastConfig(nullptr);
  // Replaces the filter from the fast configuration. The pattern is anchored, so it can match
  // `c.txt` only when given the base name: the full path starts with a slash.
  config.Filters = {*RegexpFilter({"^c\\."})};
  IndexerFixture f(config);
  const std::string root = f.dir.path() + "/res";
  f.dir.Write("res/c.txt", "c");
  f.dir.Write("res/b/z-result.json", "{}");
  f.dir.Write("res/a-result.json", "{}");
  f.dir.Write("res/b/a-attachment.txt", "a");
  f.dir.Write("elsewhere/x-result.json", "{}");
  std::filesystem::create_directory_symlink(f.dir.path() + "/elsewhere", root + "/linked");

  // The walk goes into `b` between `a-result.json` and `c.txt`, so a folder's files take the
  // folder's place in the order.
  f.observer.Observe(FolderErr{root, std::nullopt});
  // The link to a folder is no file: not handed over, not indexed, named as not read.
  EXPECT_EQ(f.HandedOver(),
            (std::vector<std::string>{root + "/a-result.json", root + "/b/a-attachment.txt",
                                      root + "/b/z-result.json", root + "/c.txt"}));
  EXPECT_FALSE(f.indexer->IsFileIndexed(f.dir.path() + "/elsewhere/x-result.json"));
  EXPECT_FALSE(f.indexer->IsFileIndexed(root + "/linked"));
  const auto unread = f.indexer->UnreadPaths();
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_EQ(unread[0].Path, root + "/linked");
  EXPECT_EQ(unread[0].Reason, "a link to a folder, not followed");
  // Exclusion does not keep a file out of the index or the queue: the entry is Indexed like the
  // others and carries the reason in its skip error.
  auto excluded = *f.indexer->IsFileIndexed(root + "/c.txt");
  EXPECT_EQ(excluded->Status(), FileStatus::Indexed);
  ASSERT_TRUE(excluded->SkipErr());
  EXPECT_EQ(excluded->SkipErr()->what(), "skipped: skipped by filter: regexp filter: ^c\\.");
  EXPECT_FALSE((*f.indexer->IsFileIndexed(root + "/b/z-result.json"))->SkipErr())
      << "the filter sees the base name, never the folders";
  EXPECT_EQ(f.indexer->Folders().count(root), 1u);
}

TEST(PipelineObserver, LinksToFilesOutsideTheirResultsFolderAreSkipped) {
  struct Case {
    std::string name;
    std::string target;  // relative to the test folder
    bool follow_outside;
    std::string skip;  // the expected skip reason, empty when the link is sent
  };
  // What counts is where the link leads, not how its target is spelled. `res/../res/sub/real.txt`
  // climbs out and returns, so it is inside, while `res-other` shares the leading characters of
  // `res` without being under it, so comparing bare string prefixes would wrongly accept it.
  const std::vector<Case> cases = {
      {"inside", "res/sub/real.txt", false, ""},
      {"outside", "secret.yaml", false,
       "a link to {dir}/secret.yaml, outside the results folder {dir}/res "
       "(--follow-outside-links sends such links)"},
      {"outside, allowed", "secret.yaml", true, ""},
      {"up and back in", "res/../res/sub/real.txt", false, ""},
      {"beside the folder, same prefix", "res-other/x.txt", false,
       "a link to {dir}/res-other/x.txt, outside the results folder {dir}/res "
       "(--follow-outside-links sends such links)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = FastConfig(nullptr);
    config.FollowOutsideLinks = c.follow_outside;
    // A new temporary folder for each case, since every case creates its link under the same name.
    IndexerFixture f(config);
    const std::string dir = f.dir.path();
    f.dir.Write("res/sub/real.txt", "log");
    f.dir.Write("secret.yaml", "token: x");
    f.dir.Write("res-other/x.txt", "other");
    std::filesystem::create_symlink(dir + "/" + c.target, dir + "/res/a-attachment.txt");
    f.observer.Observe(FolderErr{dir + "/res", std::nullopt});
    auto entry = f.indexer->IsFileIndexed(dir + "/res/a-attachment.txt");
    ASSERT_TRUE(entry);
    const auto skip = (*entry)->SkipErr();
    if (c.skip.empty()) {
      EXPECT_FALSE(skip);
    } else {
      ASSERT_TRUE(skip);
      // The temporary folder is known only at run time, so the expected text holds `{dir}` and is
      // filled in here; `fmt::runtime` is needed because the format string is not a compile-time
      // constant.
      EXPECT_EQ(skip->what(), fmt::format(fmt::runtime(c.skip), fmt::arg("dir", dir)));
      EXPECT_FALSE(IsSkipByChoice(*skip)) << "named in the end-of-run lines";
    }
  }
}

TEST(PipelineIndexer, AFileReplacedByAnOutsideLinkIsSkippedWhenLookedAtAgain) {
  for (const bool follow_outside : {false, true}) {
    SCOPED_TRACE(follow_outside);
    auto config = FastConfig(nullptr);
    config.FollowOutsideLinks = follow_outside;
    IndexerFixture f(config);
    const std::string dir = f.dir.path();
    const auto path = f.dir.Write("res/a-attachment.txt", "log");
    f.dir.Write("secret.yaml", "token: x");
    ASSERT_TRUE(f.indexer->IndexFile(dir + "/res", path, std::nullopt));
    // Kept across both calls: the second IndexFile must update this same entry, as the skip reason
    // is read from it afterwards.
    auto entry = *f.indexer->IsFileIndexed(path);
    EXPECT_FALSE(entry->SkipErr());
    // Its validation found it changed: it waits for the next scan.
    entry->SetStatus(FileStatus::Retry);
    std::filesystem::remove(path);
    std::filesystem::create_symlink(dir + "/secret.yaml", path);
    ASSERT_TRUE(f.indexer->IndexFile(dir + "/res", path, std::nullopt));
    const auto skip = entry->SkipErr();
    if (follow_outside) {
      EXPECT_FALSE(skip);
    } else {
      ASSERT_TRUE(skip);
      // `rfind` with position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(skip->what().rfind("a link to " + dir + "/secret.yaml, outside the results", 0),
                0u);
    }
  }
}

// Only the path that was read is cleared: the walk of `root` succeeds and removes its record,
// while the missing path was not visited and stays.
TEST(PipelineIndexer, AFolderReadAgainNoLongerCountsAsUnread) {
  IndexerFixture f;
  const std::string root = f.dir.path() + "/res";
  f.dir.Write("res/a-result.json", "{}");
  f.indexer->RecordUnreadableFolder(root, vantle::Error("open: permission denied"));
  f.indexer->RecordMissingPath(f.dir.path() + "/nowhere", "no such folder");
  ASSERT_EQ(f.indexer->UnreadPaths().size(), 2u);
  f.observer.Observe(FolderErr{root, std::nullopt});
  const auto unread = f.indexer->UnreadPaths();
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_EQ(unread[0].Path, f.dir.path() + "/nowhere");
  EXPECT_EQ(f.indexer->Report().UnreadPaths.size(), 1u) << "the index report carries them";
}

TEST(PipelineObserver, RescanRefreshesKnownFilesAndRequeuesOnlyRetries) {
  IndexerFixture f;
  const std::string root = f.dir.path() + "/res";
  const auto waiting = f.dir.Write("res/w-result.json", "{}");
  const auto done = f.dir.Write("res/d-result.json", "{}");
  f.observer.Observe(FolderErr{root, std::nullopt});
  // Also empties the queue, so the later check sees only what the second scan handed over.
  ASSERT_EQ(f.HandedOver().size(), 2u);

  auto w = *f.indexer->IsFileIndexed(waiting);
  auto d = *f.indexer->IsFileIndexed(done);
  w->SetStatus(FileStatus::Retry);
  d->SetStatus(FileStatus::Complete);
  // Two bytes are there already and six are appended, hence the size of 8 expected below.
  f.dir.Append("res/w-result.json", " grown");
  const auto added = f.dir.Write("res/n-result.json", "{}");

  f.observer.Observe(FolderErr{root, std::nullopt});
  // In lexical order the second scan meets `d`, `n` and `w`. The completed `d` is passed over, `n`
  // is new and `w` was waiting for a retry.
  EXPECT_EQ(f.HandedOver(), (std::vector<std::string>{added, waiting}));
  EXPECT_EQ(w->Size(), 8) << "the rescan refreshes the metadata";
  EXPECT_EQ(w->ContentReads(), 0u) << "and never reads the content: validation does";
  EXPECT_EQ(f.indexer->GetIndexedFiles()->Len(), 3u);
}

// Covers two ways to fail: an error the walk brings along, and a path that can't be made relative
// to the results folder. Either way the caller gets the error, and the entry stays in the index as
// Failed with the same reason.
TEST(PipelineIndexer, FailedPreparationFailsTheEntryAndEndsTheWalk) {
  IndexerFixture f;
  const auto inside = f.dir.Write("res/a-result.json", "{}");
  const auto outside = f.dir.Write("other/b-result.json", "{}");
  struct Case {
    std::string path;
    std::optional<vantle::Error> walk_error;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {inside, vantle::Error("permission denied"), "permission denied"},
      {outside, std::nullopt,
       "Rel: can't make " + outside + " relative to " + f.dir.path() + "/res"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto indexed = f.indexer->IndexFile(f.dir.path() + "/res", c.path, c.walk_error);
    ASSERT_FALSE(indexed);
    EXPECT_EQ(indexed.error().what(), c.reason);
    auto entry = *f.indexer->IsFileIndexed(c.path);
    EXPECT_EQ(entry->Status(), FileStatus::Failed);
    ASSERT_TRUE(entry->IndexErr());
    EXPECT_EQ(entry->IndexErr()->what(), c.reason);
  }
  EXPECT_TRUE(f.HandedOver().empty()) << "a failed entry is not handed on";
}

TEST(PipelineIndexer, CompletenessCountsFinishedAndOrphansAndDropsVanishedFiles) {
  IndexerFixture f;
  const std::string root = f.dir.path();
  // Uses EXPECT because this lambda returns a value, and the ASSERT macros work only in functions
  // returning void.
  auto add = [&](const std::string& name, FileStatus status) {
    const auto path = f.dir.Write(name, "x");
    EXPECT_TRUE(f.indexer->IndexFile(root, path, std::nullopt));
    auto entry = *f.indexer->IsFileIndexed(path);
    entry->SetStatus(status);
    return entry;
  };
  auto complete = add("c-result.json", FileStatus::Complete);
  auto orphan = add("o-attachment.txt", FileStatus::Orphan);
  // The counts are finished files, orphans, and whether nothing is left to wait for. An orphan has
  // its own count but does not hold up completion.
  EXPECT_EQ(f.indexer->UpdateAllFilesDone(), (DoneCounts{1, 1, true}));
  EXPECT_TRUE(orphan->StopTime());

  auto ready = add("r-result.json", FileStatus::Ready);
  EXPECT_EQ(f.indexer->UpdateAllFilesDone(), (DoneCounts{1, 1, false}));
  std::filesystem::remove(ready->Path());
  // The check itself finds the file gone and marks the entry Skipped. That counts as finished, so
  // the first number goes from 1 to 2 and nothing is pending any more.
  EXPECT_EQ(f.indexer->UpdateAllFilesDone(), (DoneCounts{2, 1, true}));
  EXPECT_EQ(ready->Status(), FileStatus::Skipped);
  ASSERT_TRUE(ready->SkipErr());
  EXPECT_EQ(ready->SkipErr()->what(), "no such file or directory");

  const auto sorted = f.indexer->GetIndexedFiles()->GetSorted();
  EXPECT_EQ(sorted, (std::vector<FileEntryPtr>{complete, orphan, ready}));
  EXPECT_EQ(f.indexer->GetStatusMap(),
            (std::map<FileStatus, std::int64_t>{
                {FileStatus::Complete, 1}, {FileStatus::Orphan, 1}, {FileStatus::Skipped, 1}}));
}

TEST(PipelineIndexer, CompletenessNoticesAVanishedFileBehindAFolderStampThatHeld) {
  IndexerFixture f;
  const std::string root = f.dir.path();
  f.dir.Write("sub/keep-result.json", "x");
  std::vector<FileEntryPtr> entries;
  for (const auto* name : {"a-result.json", "b-result.json", "sub/keep-result.json"}) {
    const auto path = f.dir.Write(name, "x");
    ASSERT_TRUE(f.indexer->IndexFile(root, path, std::nullopt));
    entries.push_back(*f.indexer->IsFileIndexed(path));
    entries.back()->SetStatus(FileStatus::Ready);
  }
  // Old enough for the folders' stamps to vouch for their files at the next checks.
  ::usleep(50'000);
  // Repeated with nothing changed, so that the removal below comes after checks that could already
  // rely on the folders' stamps.
  for (int check = 0; check < 3; ++check) {
    EXPECT_EQ(f.indexer->UpdateAllFilesDone(), (DoneCounts{0, 0, false})) << check;
  }

  std::filesystem::remove(entries[1]->Path());
  // One file is gone and two are still Ready, so the vanished one counts as finished but the whole
  // is not done.
  EXPECT_EQ(f.indexer->UpdateAllFilesDone(), (DoneCounts{1, 0, false}));
  EXPECT_EQ(entries[1]->Status(), FileStatus::Skipped);
  EXPECT_EQ(entries[0]->Status(), FileStatus::Ready);
  EXPECT_EQ(entries[2]->Status(), FileStatus::Ready);

  // A folder renamed away keeps its own times, but its files are gone from their paths.
  std::filesystem::rename(f.dir.path() + "/sub", f.dir.path() + "/moved");
  EXPECT_EQ(f.indexer->UpdateAllFilesDone(), (DoneCounts{2, 0, false}));
  EXPECT_EQ(entries[2]->Status(), FileStatus::Skipped);
}

TEST(PipelineIndexer, CompletenessFindsVanishedFilesAmongManyInAFolderNoStampVouchesFor) {
  // Enough unfinished files for the check to list their folder rather than stat each one.
  IndexerFixture f;
  const std::string root = f.dir.path();
  std::vector<FileEntryPtr> entries;
  // A failed ASSERT leaves only this lambda, not the test, so the path is printed with it.
  auto add = [&](const std::string& path) {
    ASSERT_TRUE(f.indexer->IndexFile(root, path, std::nullopt)) << path;
    entries.push_back(*f.indexer->IsFileIndexed(path));
    entries.back()->SetStatus(FileStatus::Ready);
  };
  for (int i = 0; i < 300; ++i) add(f.dir.Write(fmt::format("f{:03}-attachment.txt", i), "x"));
  // A link among them: the folder lists it as a link, so it is looked at alone.
  const std::string target = f.dir.Write("elsewhere/target.txt", "x");
  const std::string link = root + "/link-attachment.txt";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  add(link);

  std::vector<bool> gone(entries.size(), false);
  // Stops short of the last entry, the link, which is handled apart. Of the 300 plain files it
  // removes numbers 0, 7, 14 up to 294, which makes 43.
  for (std::size_t i = 0; i + 1 < entries.size(); i += 7) {
    std::filesystem::remove(entries[i]->Path());
    gone[i] = true;
  }
  // Only the target goes: the link is still listed in its folder but leads nowhere, and must count
  // as vanished. That brings the expected total to 44.
  std::filesystem::remove(target);
  gone.back() = true;
  const auto vanished = static_cast<std::int64_t>(std::count(gone.begin(), gone.end(), true));

  EXPECT_EQ(f.indexer->UpdateAllFilesDone(), (DoneCounts{vanished, 0, false}));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i]->Status(), gone[i] ? FileStatus::Skipped : FileStatus::Ready)
        << entries[i]->Path();
  }
}

TEST(IndexedFiles, KeysOutliveReplacedEntriesAndOtherPaths) {
  auto entry = [](const std::string& path) {
    return NewEntryBase(path, FileStatus::New, std::nullopt, std::nullopt, std::nullopt);
  };
  IndexedFiles files;
  const std::string a = "/r/a-result.json";
  auto first = entry(a);
  files.Store(a, first);
  auto version = files.Version();
  // A new entry under the same path: the key must not go on viewing the old entry's path.
  auto second = entry(a);
  files.Store(a, second);
  // Drops the test's own reference to the replaced entry. A key still viewing that entry's path
  // would now point into freed memory, and the next lookup would go through it.
  first.reset();
  EXPECT_EQ(files.Load(a), second);
  EXPECT_GT(files.Version(), version);
  version = files.Version();
  auto third = entry(a);
  files.Store(a, third);
  second.reset();
  EXPECT_EQ(files.Load(a), third);
  EXPECT_EQ(files.Len(), 1u);
  EXPECT_GT(files.Version(), version);

  // Stored under another key than its own path, and a null entry: the table keeps those keys,
  // and drops them when an entry with a path of its own takes their place.
  const auto elsewhere = entry("/elsewhere/b-result.json");
  files.Store("alias", elsewhere);
  files.Store(std::string("no entry"), nullptr);
  EXPECT_EQ(files.Load("alias"), elsewhere);
  // Lookup goes by the key given to Store, so the entry's own path finds nothing here.
  EXPECT_EQ(files.Load("/elsewhere/b-result.json"), nullptr);
  EXPECT_EQ(files.Load("no entry"), nullptr);
  EXPECT_EQ(files.Len(), 3u);
  const auto other = entry("/other/c-result.json");
  files.Store("alias", other);
  const auto named = entry("no entry");
  files.Store("no entry", named);
  EXPECT_EQ(files.Load("alias"), other);
  EXPECT_EQ(files.Load("no entry"), named);
  EXPECT_EQ(files.Len(), 3u);
  // Range passes the entry's own path, so what Load finds under `alias` shows up as
  // `/other/c-result.json`. The paths are sorted because the test does not depend on the order of
  // the visit.
  std::vector<std::string> paths;
  files.Range([&](const std::string& path, const FileEntryPtr&) {
    paths.push_back(path);
    return true;
  });
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/other/c-result.json", "/r/a-result.json", "no entry"}));
}

TEST(PipelineIndexer, PrintStatsShowsEntryRowsByLogLevel) {
  IndexerFixture f;
  const auto done = f.dir.Write("done-result.json", "{}");
  const auto pending = f.dir.Write("pending-result.json", "{}");
  for (const auto& p : {done, pending}) ASSERT_TRUE(f.indexer->IndexFile(f.dir.path(), p, {}));
  (*f.indexer->IsFileIndexed(done))->SetStatus(FileStatus::Complete);

  struct Case {
    logger::LogLevel level;
    bool shows_done;
    bool shows_pending;
  };
  // Info prints no entry rows, debug adds the unfinished entries, and trace adds the finished ones
  // too.
  const std::vector<Case> cases = {{logger::InfoLevel, false, false},
                                   {logger::DebugLevel, false, true},
                                   {logger::TraceLevel, true, true}};
  // The level and both outputs are global, so they must be restored for the tests that follow. The
  // checks in the loop are EXPECT, so a failing one still reaches the restoring lines.
  const auto saved = logger::GlobalLogLevel();
  std::ostringstream quiet;
  logger::SetOutput(&quiet);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    logger::SetGlobalLogLevel(c.level);
    std::ostringstream out;
    tables::SetOutput(&out);
    f.indexer->ReportStats();
    // Reset in every round, before `out` goes out of scope, so the tables never keep a pointer to
    // a destroyed stream.
    tables::SetOutput(nullptr);
    const std::string text = out.str();
    EXPECT_NE(text.find("Indexer Stats"), std::string::npos);
    EXPECT_NE(text.find("Total=2"), std::string::npos);
    EXPECT_NE(text.find("vantle.result"), std::string::npos);
    EXPECT_NE(text.find("TIMINGS:"), std::string::npos);
    EXPECT_EQ(text.find("SKIPS:"), std::string::npos) << "no skip reasons, no skip rows";
    EXPECT_EQ(text.find("done-result.json") != std::string::npos, c.shows_done);
    EXPECT_EQ(text.find("pending-result.json") != std::string::npos, c.shows_pending);
  }
  logger::SetGlobalLogLevel(saved);
  logger::SetOutput(nullptr);
}

}  // namespace
}  // namespace vantle::watcher
