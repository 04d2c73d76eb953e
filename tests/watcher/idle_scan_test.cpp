// Scans of folders whose files are mostly done: final entries are not looked at again, folders
// whose stamp vouches for their last listing are not read again, and new or changing files are
// still found and validated.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "concurrency/context.hpp"
#include "support/temp_dir.hpp"
#include "watcher/observer.hpp"
#include "watcher/pipeline_fixtures.hpp"
#include "watcher/watcher.hpp"

namespace vantle::watcher {
namespace {

using vantle::testing::TempDir;
using watcher::testing::Eventually;
using watcher::testing::FastConfig;
using watcher::testing::FastTimings;
using watcher::testing::IndexerFixture;
using watcher::testing::Recorder;
using watcher::testing::ResultJson;

struct TrustCase {
  std::string name;
  std::optional<bool> trust;  // unset: decided by the file system of the temporary folder
};

const std::vector<TrustCase>& TrustCases() {
  static const std::vector<TrustCase> cases = {
      {"stamps decided by the file system", std::nullopt},
      {"stamps trusted", true},
      {"stamps not trusted: every scan reads the folder", false},
  };
  return cases;
}

TEST(IdleScan, FinalEntriesAreLeftAloneWhileOthersAreRefreshedAndRequeued) {
  for (const auto& c : TrustCases()) {
    SCOPED_TRACE(c.name);
    IndexerFixture f;
    f.observer.TrustFolderStamps(c.trust);
    const std::string root = f.dir.path() + "/res";
    const auto done = f.dir.Write("res/a-result.json", "{}");
    const auto waiting = f.dir.Write("res/b-result.json", "{}");
    const auto nested_done = f.dir.Write("res/sub/c-attachment.txt", "x");
    f.observer.Observe({root, std::nullopt});
    ASSERT_EQ(f.HandedOver(), (std::vector<std::string>{done, waiting, nested_done}));
    for (const auto& path : {done, nested_done})
      (*f.indexer->IsFileIndexed(path))->SetStatus(FileStatus::Complete);
    auto waiting_entry = *f.indexer->IsFileIndexed(waiting);
    waiting_entry->SetStatus(FileStatus::Retry);

    // The files grow: a scan refreshes the metadata of the entry still moving, never that of a
    // final one, and hands the waiting entry over again on every scan.
    f.dir.Write("res/a-result.json", "{\"grown\":1}");
    f.dir.Write("res/b-result.json", "{\"grown\":1}");
    f.dir.Write("res/sub/c-attachment.txt", "grown");
    for (int scan = 0; scan < 3; ++scan) {
      SCOPED_TRACE(scan);
      f.observer.Observe({root, std::nullopt});
      EXPECT_EQ(f.HandedOver(), (std::vector<std::string>{waiting}));
    }
    EXPECT_EQ(waiting_entry->Size(), 11);
    EXPECT_EQ((*f.indexer->IsFileIndexed(done))->Size(), 2) << "a final entry was looked at";
    EXPECT_EQ((*f.indexer->IsFileIndexed(nested_done))->Size(), 1) << "a final entry was looked at";
  }
}

TEST(IdleScan, NewFilesAreFoundAfterManyIdleScansAndRightAfterAScan) {
  for (const auto& c : TrustCases()) {
    SCOPED_TRACE(c.name);
    IndexerFixture f;
    f.observer.TrustFolderStamps(c.trust);
    const std::string root = f.dir.path() + "/res";
    f.dir.Write("res/sub/old-result.json", "{}");
    f.observer.Observe({root, std::nullopt});
    ASSERT_EQ(f.HandedOver().size(), 1u);
    for (int scan = 0; scan < 100; ++scan) f.observer.Observe({root, std::nullopt});
    ASSERT_TRUE(f.HandedOver().empty());

    // Found by the next scan: in the root, in a known sub-folder, in a new sub-folder.
    for (const std::string name :
         {"res/new-result.json", "res/sub/new-result.json", "res/sub/deeper/new-result.json"}) {
      SCOPED_TRACE(name);
      const auto path = f.dir.Write(name, "{}");
      f.observer.Observe({root, std::nullopt});
      EXPECT_EQ(f.HandedOver(), (std::vector<std::string>{path}));
    }
    // Files written right after a scan of a folder changed right before it land within the
    // granularity of the folder's times: the stamp must not vouch for the listing then.
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(round);
      const auto before = f.dir.Write(fmt::format("res/sub/r{:02d}a-result.json", round), "{}");
      f.observer.Observe({root, std::nullopt});
      const auto after = f.dir.Write(fmt::format("res/sub/r{:02d}b-result.json", round), "{}");
      f.observer.Observe({root, std::nullopt});
      EXPECT_EQ(f.HandedOver(), (std::vector<std::string>{before, after}));
    }
  }
}

TEST(IdleScan, VanishedFolderIsForgottenAndFoundAgainWhenRecreated) {
  IndexerFixture f;
  f.observer.TrustFolderStamps(true);
  const std::string root = f.dir.path() + "/res";
  const auto first = f.dir.Write("res/sub/a-result.json", "{}");
  f.observer.Observe({root, std::nullopt});
  ASSERT_EQ(f.HandedOver(), (std::vector<std::string>{first}));
  std::filesystem::remove_all(root + "/sub");
  f.observer.Observe({root, std::nullopt});
  const auto second = f.dir.Write("res/sub/b-result.json", "{}");
  f.observer.Observe({root, std::nullopt});
  EXPECT_EQ(f.HandedOver(), (std::vector<std::string>{second}));
}

TEST(IdleScan, CompletionCheckSeesAnEntrySentAgainOnlyAfterARecount) {
  IndexerFixture f;
  const std::string root = f.dir.path();
  std::vector<FileEntryPtr> entries;
  for (const std::string name : {"a-result.json", "b-result.json"}) {
    const auto path = f.dir.Write(name, "{}");
    ASSERT_TRUE(f.indexer->IndexFile(root, path, std::nullopt));
    entries.push_back(*f.indexer->IsFileIndexed(path));
    entries.back()->SetStatus(FileStatus::Complete);
  }
  EXPECT_EQ(f.indexer->UpdateAllFilesDone(), (DoneCounts{2, 0, true}));
  // A final entry is counted once and not looked at again...
  entries[0]->SetStatus(FileStatus::Retry);
  EXPECT_EQ(f.indexer->UpdateAllFilesDone(), (DoneCounts{2, 0, true}));
  // ...until the watcher says entries left their final status (a changed record sent again).
  f.indexer->RecountDone();
  EXPECT_EQ(f.indexer->UpdateAllFilesDone(), (DoneCounts{1, 0, false}));
  entries[0]->SetStatus(FileStatus::Complete);
  EXPECT_EQ(f.indexer->UpdateAllFilesDone(), (DoneCounts{2, 0, true}));
  // A new entry in the table is counted without a recount.
  const auto later = f.dir.Write("c-result.json", "{}");
  ASSERT_TRUE(f.indexer->IndexFile(root, later, std::nullopt));
  EXPECT_EQ(f.indexer->UpdateAllFilesDone(), (DoneCounts{2, 0, false}));
}

TEST(IdleScan, WatchUploadsFilesWrittenAfterLongIdleAndWaitsForOnesStillBeingWritten) {
  TempDir dir;
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) {
    expected.push_back(dir.Write(fmt::format("run/early/r{:02d}-result.json", i), ResultJson({})));
  }
  Recorder recorder;
  Watcher w(FastConfig(recorder.Function()), FastTimings());
  w.TestsRunning();
  auto stop = w.Watch(concurrency::Context::Background(), {dir.path() + "/run"});
  ASSERT_TRUE(Eventually([&] { return recorder.Uploaded().size() == expected.size(); }));
  // About a hundred idle scans (one every 20 ms) over files that are all done.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  // A record written in two steps: half of it first, the rest a few scans later.
  const std::string record = ResultJson({});
  const auto late = dir.Write("run/early/z-result.json", record.substr(0, record.size() / 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  dir.Write("run/early/z-result.json", record);
  expected.push_back(late);
  expected.push_back(dir.Write("run/later/n-result.json", ResultJson({})));
  ASSERT_TRUE(Eventually([&] { return recorder.Uploaded().size() == expected.size(); }));
  w.TestsEnded();
  ASSERT_TRUE(stop());

  auto uploaded = recorder.Uploaded();
  std::sort(uploaded.begin(), uploaded.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(uploaded, expected);
  EXPECT_EQ(recorder.Sent(late), (std::vector<std::string>{record}))
      << "the record was sent before it was whole";
}

}  // namespace
}  // namespace vantle::watcher
