#include "common/paths.hpp"

#include <filesystem>
#include <string>
#include <tuple>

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
  EXPECT_EQ(AbsPath("/root", "/etc/x"), "/etc/x");
  EXPECT_EQ(AbsPath("/root", "rel"), "/root/rel");
  const auto cwd = std::filesystem::current_path().string();
  auto abs = ToAbsPaths("results/../out/./x");
  ASSERT_TRUE(abs.has_value());
  EXPECT_EQ(*abs, cwd + "/out/x");
  EXPECT_EQ(*ToAbsPaths("/tmp/a/../b"), "/tmp/b");
}

TEST(PathParts, BaseAndDirNames) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/a/b/c-result.json", "c-result.json", "/a/b"},
      {"c-result.json", "c-result.json", "."},
      {"a/./b/../c.txt", "c.txt", "a"},
      {"/top", "top", "/"},
      {"dir/", "dir", "dir"},
  };
  for (const auto& [path, base, parent] : cases) {
    EXPECT_EQ(BaseName(path), base) << path;
    EXPECT_EQ(DirName(path), parent) << path;
  }
}

}  // namespace
}  // namespace vantle
