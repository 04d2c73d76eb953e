#include "watcher/flat_table.hpp"

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "watcher/rules.hpp"

namespace vantle::watcher {
namespace {

FileEntryPtr EntryFor(const std::string& path) {
  return NewEntryBase(path, FileStatus::New, std::nullopt, std::nullopt, std::nullopt);
}

// Removing keys closes the gaps of the probe runs: every key still stored is found after any
// removals, none removed is, and the table agrees with a plain map through growth, removals and
// adding the same keys again.
TEST(EntrySet, AgreesWithAMapThroughGrowthAndRemovals) {
  EntrySet<PathKey> set;
  std::map<std::string, FileEntryPtr> model;
  auto check = [&] {
    ASSERT_EQ(set.size(), model.size());
    for (int i = 0; i < 3000; ++i) {
      const std::string path = fmt::format("/r/{}-result.json", i);
      const FileEntryPtr* found = set.Find(path);
      const auto expected = model.find(path);
      if (expected == model.end()) {
        EXPECT_EQ(found, nullptr) << path;
      } else {
        ASSERT_NE(found, nullptr) << path;
        EXPECT_EQ(*found, expected->second) << path;
      }
    }
  };
  for (int i = 0; i < 2000; ++i) {
    auto entry = EntryFor(fmt::format("/r/{}-result.json", i));
    model.emplace(std::string(entry->Path()), entry);
    EXPECT_TRUE(set.Insert(entry).second);
  }
  check();
  for (int i = 0; i < 2000; i += 3) {
    const std::string path = fmt::format("/r/{}-result.json", i);
    EXPECT_TRUE(set.Erase(path));
    EXPECT_FALSE(set.Erase(path));
    model.erase(path);
  }
  check();
  for (int i = 0; i < 3000; i += 2) {
    auto entry = EntryFor(fmt::format("/r/{}-result.json", i));
    const bool fresh = model.emplace(std::string(entry->Path()), entry).second;
    auto [slot, inserted] = set.Insert(entry);
    EXPECT_EQ(inserted, fresh);
    EXPECT_EQ(slot, model.at(std::string(entry->Path())));
  }
  check();
}

// The texts of listed paths live in the table's own blocks: a path longer than a block, many
// blocks, and a table taken over whole by a merge all read back exactly.
TEST(PathParents, TextsReadBackAcrossBlocksAndMoves) {
  const auto parent = EntryFor("/r/p-result.json");
  std::vector<std::string> paths;
  for (int i = 0; i < 5000; ++i) paths.push_back(fmt::format("/r/run/{}-attachment.txt", i));
  paths.push_back("/r/" + std::string(100'000, 'x') + "-attachment.txt");

  PathParents listed;
  for (const auto& path : paths) EXPECT_TRUE(listed.Add(path, parent));
  EXPECT_FALSE(listed.Add(paths.front(), EntryFor("/r/q-result.json")))
      << "a path listed already keeps its first parent";
  PathParents moved = std::move(listed);
  EXPECT_TRUE(listed.empty());
  EXPECT_EQ(listed.Find(paths.front()), nullptr);
  ASSERT_EQ(moved.size(), paths.size());
  for (const auto& path : paths) {
    const FileEntryPtr* found = moved.Find(path);
    ASSERT_NE(found, nullptr) << path.substr(0, 40);
    EXPECT_EQ(*found, parent);
  }
  EXPECT_EQ(moved.Find("/r/run/5000-attachment.txt"), nullptr);

  RuleMap rules;
  rules.MergeRules(RuleMap("rule", std::move(moved)));
  for (const auto& path : paths) EXPECT_TRUE(rules.InList(path)) << path.substr(0, 40);
}

}  // namespace
}  // namespace vantle::watcher
