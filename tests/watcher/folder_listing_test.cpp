/*
 * Takes one listing through its whole life: names are added, Trim gives room back halfway, as many
 * names are added again, and the result is read in the order added, then sorted and searched by
 * name. The plain vector the names came from serves as the reference for every check, with 0, 2,
 * 20 and 6000 names.
 */
#include "watcher/folder_listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vantle::watcher {
namespace {

// Names of every length a folder can give (1 to NAME_MAX).
std::vector<std::string> ManyNames(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = std::to_string(i) + "-";
    // The number and dash make each name unique and are never cut: i = 1 gives length 38, "1-" and
    // 36 times b, while i = 255 computes length 1 and keeps "255-".
    const std::size_t length = std::max(name.size(), 1 + (i * 37) % 255);
    name.resize(length, static_cast<char>('a' + i % 26));
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> Listed(const FolderListing& listing) {
  std::vector<std::string> names;
  listing.ForEach([&](std::string_view name, bool) { names.emplace_back(name); });
  return names;
}

TEST(FolderListing, KeepsEveryNameSortedFindableAndTrimmed) {
  struct Case {
    std::string name;
    std::size_t before_trim;  // names added, then Trim, then as many again
  };
  const std::vector<Case> cases = {
      {"empty", 0},
      {"one name", 1},
      {"a few names", 10},
      {"many names", 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto names = ManyNames(2 * c.before_trim);
    FolderListing listing;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i == c.before_trim) listing.Trim();  // room given back, and then names added again
      listing.Add(names[i], /*is_dir=*/i % 3 == 0);
    }
    EXPECT_EQ(Listed(listing), names) << "in the order added";

    listing.Sort();
    auto sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(Listed(listing), sorted);
    std::size_t dirs = 0;
    listing.ForEach([&](std::string_view name, bool is_dir) {
      const auto at = std::find(names.begin(), names.end(), name) - names.begin();
      EXPECT_EQ(is_dir, at % 3 == 0) << name;
      dirs += is_dir ? 1 : 0;
    });
    // Indices 0, 3, 6 and so on are folders, so their count is a third rounded up: 20 names give
    // 22 / 3 = 7.
    EXPECT_EQ(dirs, (names.size() + 2) / 3);
    for (const auto& name : names) EXPECT_TRUE(listing.Contains(name)) << name;
    EXPECT_FALSE(listing.Contains("not-listed"));
    EXPECT_FALSE(listing.Contains(""));
  }
}

}  // namespace
}  // namespace vantle::watcher
