// Temporary folders for tests: fresh, private, and gone with their contents.

#include "support/temp_dir.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace vantle::testing {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, IsFreshPrivateAndRemovedWithItsContents) {
  fs::path kept;
  {
    TempDir dir("temp-dir-test-");
    TempDir other("temp-dir-test-");
    // The path is copied out because the object is gone by the time the removal is checked.
    kept = dir;
    EXPECT_NE(dir.path(), other.path());
    EXPECT_TRUE(kept.filename().string().starts_with("temp-dir-test-"));
    EXPECT_TRUE(fs::is_empty(kept));
    // Masking with perms::all drops the set-id and sticky bits, leaving 0700 to compare.
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_all);
    const std::string file = dir.Write("nested/deeper/a.txt", "first");
    EXPECT_EQ(file, (dir / "nested/deeper/a.txt").string());
    // Append must keep "first", while the later Write must truncate, or "replaced" would keep old
    // bytes.
    dir.Append("nested/deeper/a.txt", "+more");
    EXPECT_EQ(ReadFile(file), "first+more");
    dir.Write("nested/deeper/a.txt", "replaced");
    EXPECT_EQ(ReadFile(file), "replaced");
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(MakeTempFolder, NamesTheFolderItCannotUse) {
  // temp_directory_path reads TMPDIR and fails when it names no directory, so the error arises
  // before mkdtemp is tried.
  ScopedEnv tmpdir("TMPDIR", "/no/such/folder");
  auto made = MakeTempFolder("temp-dir-test-");
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().message.find("/no/such/folder"), std::string::npos)
      << made.error().message;
}

}  // namespace
}  // namespace vantle::testing
