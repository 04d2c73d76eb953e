/*
 * Checks how the endpoint and token are turned into YAML text and how that text replaces the
 * configuration file on disk. EncodeConfig makes the text, ReplaceFile puts it in place, and
 * WriteConfig takes path and values from the process-wide store and leaves the same kind of file.
 * The file tests work in a temporary folder and look at content, permission bits and folder
 * entries, so that a refused or failed write is seen to change nothing.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "commands/auth/auth.hpp"
#include "config/store.hpp"
#include "support/no_file_growth.hpp"
#include "support/temp_dir.hpp"

namespace vantle::commands::auth {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty text, so a comparison with expected content fails
// instead of crashing.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Follows links and keeps only the nine permission bits. If stat fails, the zeroed struct gives 0,
// which no test expects.
unsigned Mode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// Names in the folder, to see that no temporary file was left behind.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override { config::GetStore().Reset(); }
  void TearDown() override { config::GetStore().Reset(); }
  void Write(const fs::path& path, const std::string& text, unsigned mode = 0644) {
    std::ofstream(path) << text;
    // Set explicitly because the umask narrows the mode of a new file: with 022 a wanted 0666
    // would come out as 0644.
    fs::permissions(path, static_cast<fs::perms>(mode));
  }
  vantle::testing::TempDir dir_{"vantle-auth-"};
};

// The output is parsed again, so the test checks the values and not their spelling. One trailing
// slash is cut from the endpoint, which turns "/" into an empty text; the token must come back
// unchanged.
TEST(EncodeConfigTest, KeepsTextsAsTexts) {
  struct Case {
    std::string endpoint, token, want_endpoint;
  };
  const Case cases[] = {
      {"https://q.example.com/", "vt-token", "https://q.example.com"},
      {"https://q.example.com//", "vt-token", "https://q.example.com/"},  // only one slash goes
      {"https://q.example.com/api", "true", "https://q.example.com/api"},
      {"http://h:8080", "12345", "http://h:8080"},
      {"/", "null", ""},
      {"e", "", "e"},
      {"e", "a: b # c", "e"},
      {"e", "~", "e"},
      {"e", "1e3", "e"},
      {"e", "'quoted\"", "e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint + " / " + c.token);
    auto text = EncodeConfig(c.endpoint, c.token);
    ASSERT_TRUE(text) << text.error().message;
    const YAML::Node doc = YAML::Load(*text);
    ASSERT_TRUE(doc.IsMap());
    EXPECT_EQ(doc.size(), 2u);
    EXPECT_EQ(doc["endpoint"].as<std::string>(), c.want_endpoint);
    // An unquoted true would also read back as the text "true" here, so the quotes themselves are
    // checked in the next test.
    EXPECT_EQ(doc["token"].as<std::string>(), c.token);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(text->rfind("endpoint:", 0), 0u) << "endpoint comes first: " << *text;
  }
}

// A value that would read as a flag, number or null is quoted, so it stays a text.
TEST(EncodeConfigTest, QuotesValuesThatReadAsOtherTypes) {
  for (const std::string token : {"true", "no", "12345", "1e3", "null", "~", ""}) {
    auto text = EncodeConfig("e", token);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("token: \"" + token + "\""), std::string::npos) << *text;
  }
  auto plain = EncodeConfig("e", "vt-token");
  ASSERT_TRUE(plain);
  // A value that cannot be mistaken for another type stays without quotes.
  EXPECT_EQ(*plain, "endpoint: e\ntoken: vt-token\n");
}

TEST_F(ConfigFileTest, CreatesOwnerOnlyFile) {
  const fs::path path = dir_ / "config.yaml";
  ASSERT_TRUE(ReplaceFile(path.string(), "token: t\n"));
  EXPECT_EQ(ReadFile(path), "token: t\n");
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"config.yaml"});
}

// The old content is far longer than the new, so an overwrite without truncation would leave a
// tail of x characters. The wide mode 0666 must not carry over either.
TEST_F(ConfigFileTest, ReplacesWiderFileWhole) {
  const fs::path path = dir_ / "config.yaml";
  Write(path, std::string(4096, 'x'), 0666);
  ASSERT_TRUE(ReplaceFile(path.string(), "token: t\n"));
  EXPECT_EQ(ReadFile(path), "token: t\n");
  EXPECT_EQ(Mode(path), 0600u);
}

// A link is refused, not followed (it would write wherever it points, any file of the user) and not
// replaced (the user's link would be lost); so is anything but a regular file. Nothing changes.
TEST_F(ConfigFileTest, RefusesLinksAndSpecialFilesBeforeWritingAnything) {
  fs::create_directories(dir_ / "real");
  const fs::path target = dir_ / "real" / "target.yaml";
  Write(target, "old\n");
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    // Compared as a prefix. For links it holds the target as stored in the link, so a relative one
    // is reported unresolved.
    std::string says;  // after "the configuration file <path> "
  };
  const std::vector<Case> cases = {
      {"link to a file", [&](const fs::path& p) { fs::create_symlink(target, p); },
       "is a symbolic link to " + target.string() +
           ": not written (name the file itself with --config or VANTLE_CONFIG)"},
      {"relative link", [](const fs::path& p) { fs::create_symlink("real/target.yaml", p); },
       "is a symbolic link to real/target.yaml: not written"},
      {"dangling link", [](const fs::path& p) { fs::create_symlink("made.yaml", p); },
       "is a symbolic link to made.yaml: not written"},
      {"link loop", [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
       "is a symbolic link to "},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "is a FIFO, not a regular file: not written"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); },
       "is a folder, not a regular file: not written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / "config.yaml";
    c.make(path);
    struct stat before {};
    // lstat looks at the entry itself; stat would fail on the dangling link and on the loop.
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    auto st = ReplaceFile(path.string(), "new\n");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message.rfind("the configuration file " + path.string() + " " + c.says, 0),
              0u)
        << st.error().message;
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    // An unchanged inode number shows that the entry was not swapped for a new file.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadFile(target), "old\n");
    EXPECT_EQ(Mode(target), 0644u);
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(dir_ / "made.yaml"));
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"config.yaml", "real"}));
    // Removes the link and not its target, which frees the name for the next case.
    fs::remove(path);
  }
}

TEST_F(ConfigFileTest, MissingFolderFailsAndCreatesNothing) {
  auto st = ReplaceFile((dir_ / "missing" / "config.yaml").string(), "new\n");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("No such file or directory"), std::string::npos)
      << st.error().message;
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

using vantle::testing::NoFileGrowth;

// A write that fails midway must leave the old file with its content and its mode 0640, and no
// temporary file beside it.
TEST_F(ConfigFileTest, FailedWriteKeepsOldFile) {
  const fs::path path = dir_ / "config.yaml";
  Write(path, "endpoint: old\ntoken: old\n", 0640);
  Status st;
  {
    // The guard lives only for this block, so the limit is gone before the checks run; st is
    // declared outside to outlast it.
    NoFileGrowth guard;
    st = ReplaceFile(path.string(), "endpoint: new\ntoken: new\n");
  }
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "unable to write configuration");
  EXPECT_EQ(ReadFile(path), "endpoint: old\ntoken: old\n");
  EXPECT_EQ(Mode(path), 0640u);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"config.yaml"});
}

// The file is rewritten whole and not merged: the old project-id line disappears, and the mode
// goes from 0644 to 0600.
TEST_F(ConfigFileTest, WriteConfigTakesPathAndValuesFromTheStore) {
  const fs::path path = dir_ / "chosen.yaml";
  Write(path, "endpoint: x\ntoken: y\nproject-id: 3\n");
  config::Store& store = config::GetStore();
  store.SetExplicit("config", path.string());
  store.SetExplicit("endpoint", "https://q.example.com/");
  store.SetExplicit("token", "vt-secret");
  ASSERT_TRUE(WriteConfig());
  EXPECT_EQ(ReadFile(path), "endpoint: https://q.example.com\ntoken: vt-secret\n");
  EXPECT_EQ(Mode(path), 0600u);
}

}  // namespace
}  // namespace vantle::commands::auth
