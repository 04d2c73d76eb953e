/*
 * Exercises InitConfig and SetUpHomeConfig through state they share with the whole process: the
 * store behind GetStore(), the options in Globals(), the log level and environment variables. A
 * test puts values into the store or the environment, often with a file written to a temporary
 * folder, then calls InitConfig and checks Globals() or the error text. The store's "config" value
 * picks the file, so it has to be set before the call. InitConfig also takes an optional step,
 * whose defaults must be in the store before the globals are filled.
 */
#include "config/config.hpp"

#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logger/logger.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vantle::config {
namespace {

namespace fs = std::filesystem;

class InitConfigTest : public ::testing::Test {
 protected:
  // The store, the globals and the log level outlive a fixture, so values left by one test would
  // otherwise decide the next one.
  void SetUp() override {
    GetStore().Reset();
    Globals() = GlobalOptions{};
    logger::SetGlobalLogLevel(logger::InfoLevel);
  }
  void TearDown() override { GetStore().Reset(); }
  // The stream is a temporary, so the file is flushed and closed at the end of that statement,
  // before a caller can hand the returned path to InitConfig.
  std::string Write(const std::string& name, const std::string& text) {
    auto path = dir_ / name;
    std::ofstream(path) << text;
    return path.string();
  }
  // Puts back every variable a test changes, whatever ends it.
  vantle::testing::ScopedEnv env_{"VANTLE_ENDPOINT", nullptr};
  vantle::testing::TempDir dir_{"vantle-config-"};
};

TEST_F(InitConfigTest, ReadsTheFileAndTrimsOneTrailingSlash) {
  // Two slashes go in and one must remain, so trimming may not loop. The .conf name shows that the
  // text is read as YAML whatever the extension.
  GetStore().SetExplicit(
      "config",
      Write("settings.conf", "endpoint: https://q.example//\ntoken: abc\nhttp-limit: 7\n"));
  ASSERT_TRUE(InitConfig({}));
  EXPECT_EQ(Globals().Endpoint, "https://q.example/");
  EXPECT_EQ(Globals().Token, "abc");
  EXPECT_EQ(Globals().HTTPLimit, 7);
}

TEST_F(InitConfigTest, EnvironmentBeatsFileButConfigAndLogComeOnlyFromOptions) {
  const std::string chosen = Write("chosen.yaml", "endpoint: https://file\n");
  // The decoy file has a token and the chosen one has none, so following the variable would show
  // up in Token as well as in Endpoint.
  setenv("VANTLE_CONFIG", Write("other.yaml", "endpoint: https://other\ntoken: other\n").c_str(),
         1);
  setenv("VANTLE_LOG", "TRACE", 1);
  GetStore().SetExplicit("config", chosen);
  ASSERT_TRUE(InitConfig({}));
  EXPECT_EQ(Globals().Endpoint, "https://file");
  EXPECT_EQ(Globals().Token, "") << "VANTLE_CONFIG must not choose the file";
  EXPECT_EQ(logger::GlobalLogLevel(), logger::InfoLevel) << "VANTLE_LOG must not set the level";

  GetStore().Reset();
  setenv("VANTLE_ENDPOINT", "https://env/", 1);
  GetStore().SetExplicit("config", chosen);
  ASSERT_TRUE(InitConfig({}));
  EXPECT_EQ(Globals().Endpoint, "https://env");
}

TEST_F(InitConfigTest, CiStepRunsBetweenFileAndGlobals) {
  // The step writes to the store, not to Globals(), so its value arrives only if the globals are
  // filled after the step returns.
  ASSERT_TRUE(InitConfig([] {
    GetStore().SetDefault("endpoint", std::string("https://ci-default"));
    return Ok();
  }));
  EXPECT_EQ(Globals().Endpoint, "https://ci-default");
}

TEST_F(InitConfigTest, MalformedInputFailsLoading) {
  GetStore().SetExplicit("config", Write("bad.yaml", "endpoint: [unclosed\n"));
  auto bad = InitConfig({});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message, ::testing::StartsWith("failed reading config: yaml: "));
  // This text is valid YAML and fails later, when "many" is converted for an integer field, hence
  // "unmarshalling" instead of "reading" in the message.
  GetStore().SetExplicit("config", Write("limit.yaml", "http-limit: many\n"));
  auto limit = InitConfig({});
  ASSERT_FALSE(limit);
  EXPECT_EQ(limit.error().message,
            "failed unmarshalling config: 'http-limit' cannot parse \"many\" as an integer");
}

// The CI step's error stops loading before the global options are read.
TEST_F(InitConfigTest, CiStepErrorStopsLoading) {
  // This value would land in Globals() if loading went on after the error. SetUp emptied the
  // globals, so an empty Endpoint proves that it stopped.
  GetStore().SetDefault("endpoint", std::string("https://before"));
  auto st = InitConfig([] { return Status(Fail("setenv \"VANTLE_A=B\": invalid argument")); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "setenv \"VANTLE_A=B\": invalid argument");
  EXPECT_EQ(Globals().Endpoint, "");
}

// The `config` option as the parser binds it: its default, or a value given on the command line.
class ConfigFlag : public FlagSource {
 public:
  // Current and DefaultValue return the same path; only Changed tells a given value from a
  // default, so the cases below differ in nothing else.
  ConfigFlag(std::string path, bool given) : path_(std::move(path)), given_(given) {}
  bool Changed() const override { return given_; }
  Value Current() const override { return path_; }
  Value DefaultValue() const override { return path_; }

 private:
  std::string path_;
  bool given_;
};

TEST_F(InitConfigTest, OnlyTheDefaultFileMayBeMissingAndAFolderIsNeverAConfiguration) {
  const std::string missing = (dir_ / "missing.yaml").string();
  ConfigFlag default_path(missing, false);
  GetStore().BindFlag("config", &default_path);
  ASSERT_TRUE(InitConfig({}));  // no file at the default place: nothing to read, no message

  struct Case {
    std::string path;
    bool given;
    std::string message;
  };
  // A missing file is an error once its path was given. A folder is an error in both cases,
  // because something does exist at that place.
  const Case cases[] = {
      {missing, true, "failed reading config: open " + missing + ": No such file or directory"},
      {dir_.path(), true, "failed reading config: read " + dir_.path() + ": Is a directory"},
      {dir_.path(), false, "failed reading config: read " + dir_.path() + ": Is a directory"},
  };
  for (const auto& c : cases) {
    // The flag bound in the previous round is already destroyed, so the store is reset before a
    // new one is bound.
    GetStore().Reset();
    ConfigFlag flag(c.path, c.given);
    GetStore().BindFlag("config", &flag);
    auto st = InitConfig({});
    ASSERT_FALSE(st) << c.path << (c.given ? " given" : " default");
    EXPECT_EQ(st.error().message, c.message) << c.path << (c.given ? " given" : " default");
  }
}

// Only a regular file of at most 1 MiB is read, opened without blocking: a FIFO would wait for a
// writer forever, /dev/zero or a huge file would fill the memory, and a read error is no empty
// configuration.
TEST_F(InitConfigTest, TheFileMustBeASmallRegularFileReadWithoutError) {
  const std::string fifo = (dir_ / "fifo.yaml").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // One byte over the limit here, and exactly the limit in the next file: limit - 1 characters
  // plus the newline. Both hold just a YAML comment, so size alone decides the outcome.
  const std::string big = Write("big.yaml", std::string(kMaxConfigFileBytes + 1, '#'));
  const std::string full = Write("full.yaml", std::string(kMaxConfigFileBytes - 1, '#') + "\n");
  const std::string real = Write("real.yaml", "endpoint: https://linked.example/\n");
  fs::create_symlink(real, dir_ / "link.yaml");
  struct Case {
    std::string path;
    std::string error;  // empty: read
  };
  // /proc/self/mem presents itself as a regular file and fails only when it is read, which covers
  // the read error that a check of the file type cannot catch.
  const Case cases[] = {
      {fifo, "read " + fifo + ": a FIFO, not a regular file"},
      {"/dev/zero", "read /dev/zero: a character device, not a regular file"},
      {big, "read " + big + ": larger than 1 MiB"},
      {"/proc/self/mem", "read /proc/self/mem: Input/output error"},
      {full, ""},
      {(dir_ / "link.yaml").string(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    GetStore().Reset();
    // Cleared in each round so that the Endpoint checked after the loop can come only from the
    // last case, the link. Keep that case last.
    Globals() = GlobalOptions{};
    GetStore().SetExplicit("config", c.path);
    auto st = InitConfig({});
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().message;
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "failed reading config: " + c.error);
  }
  EXPECT_EQ(Globals().Endpoint, "https://linked.example") << "a linked file is read";
}

TEST_F(InitConfigTest, ParseErrorsNameTheFileWithoutTheLibraryTag) {
  const std::string bad = Write("bad.yaml", "endpoint: [unclosed\n");
  GetStore().SetExplicit("config", bad);
  auto st = InitConfig({});
  ASSERT_FALSE(st);
  // "line" has to follow "yaml: " directly, so any tag in between breaks the match. The numbers
  // stay open and the path is required at the end.
  EXPECT_THAT(st.error().message,
              ::testing::ContainsRegex("failed reading config: yaml: line [0-9]+, column [0-9]+: "
                                       ".* \\(in " +
                                       bad + "\\)"));
}

TEST_F(InitConfigTest, HomeConfigFolderIsCreatedWithMode0755) {
  // Neither "home" nor "user" exists yet, so the parent folders have to be created as well.
  vantle::testing::ScopedEnv home("HOME", (dir_ / "home" / "user").c_str());
  ::umask(022);
  auto folder = SetUpHomeConfig();
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(*folder, (dir_ / "home" / "user" / ".vantle").string());
  struct stat st {};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  // The mask drops the file type bits. With umask 022, a folder requested with 0777 ends as 0755.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(InitConfigTest, HomeConfigFolderFailuresAreReported) {
  const std::string blocker = Write("blocker", "a file, not a folder\n");
  std::filesystem::create_directories(dir_ / "home-with-file");
  Write("home-with-file/.vantle", "a file, not a folder\n");
  struct Case {
    std::string home;
    std::string message;
  };
  // An empty HOME counts as undefined. The second case fails in mkdir because a parent is a file;
  // in the third, .vantle itself is a file. The messages differ in the case of "Not", and the
  // comparison is exact.
  const Case cases[] = {
      {"", "failed getting user directory: $HOME is not defined"},
      {blocker + "/user",
       "vantlectl failed creating config dir: mkdir " + blocker + "/user: Not a directory"},
      {(dir_ / "home-with-file").string(), "vantlectl failed creating config dir: mkdir " +
                                               (dir_ / "home-with-file" / ".vantle").string() +
                                               ": not a directory"},
  };
  const char* old_home = std::getenv("HOME");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string saved = old_home ? old_home : "";
  for (const auto& c : cases) {
    setenv("HOME", c.home.c_str(), 1);
    auto folder = SetUpHomeConfig();
    // Restored before the assertions, since a failing ASSERT leaves the test at once.
    setenv("HOME", saved.c_str(), 1);
    ASSERT_FALSE(folder) << c.home;
    EXPECT_EQ(folder.error().message, c.message);
  }
}

}  // namespace
}  // namespace vantle::config
