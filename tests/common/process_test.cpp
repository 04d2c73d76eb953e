#include "common/process.hpp"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(CleanPath, ResolvesDotsTextually) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"/a/./b/../c", "/a/c"},
      {"a//b/", "a/b"},
      {"/../x", "/x"},
      {"../a/..", ".."},
      {"", "."},
      {"./", "."},
      {"/", "/"},
      {"a/b/../../..", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(Paths, AbsoluteFormsAgainstTheWorkingDirectory) {
  EXPECT_EQ(absPath("/root", "/etc/x"), "/etc/x");
  EXPECT_EQ(absPath("/root", "rel"), "/root/rel");
  const auto cwd = std::filesystem::current_path().string();
  auto abs = ToAbsPaths("results/../out/./x");
  ASSERT_TRUE(abs.has_value());
  EXPECT_EQ(*abs, cwd + "/out/x");
  EXPECT_EQ(*ToAbsPaths("/tmp/a/../b"), "/tmp/b");
}

TEST(RandString, LettersOnlyAndVaried) {
  const std::string s = RandString(64);
  ASSERT_EQ(s.size(), 64u);
  for (char c : s) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) << c;
  std::set<std::string> seen;
  for (int i = 0; i < 20; i++) seen.insert(RandString(8));
  EXPECT_GT(seen.size(), 15u);
  EXPECT_EQ(RandString(0), "");
}

}  // namespace
}  // namespace vantle
