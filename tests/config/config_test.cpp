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
  void SetUp() override {
    GetStore().Reset();
    Globals() = GlobalOptions{};
    logger::SetGlobalLogLevel(logger::InfoLevel);
  }
  void TearDown() override { GetStore().Reset(); }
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
  GetStore().SetExplicit(
      "config",
      Write("settings.conf", "endpoint: https://q.example//\ntoken: abc\nhttp-limit: 7\n"));
  InitConfig({});
  EXPECT_EQ(Globals().Endpoint, "https://q.example/");
  EXPECT_EQ(Globals().Token, "abc");
  EXPECT_EQ(Globals().HTTPLimit, 7);
}

TEST_F(InitConfigTest, EnvironmentBeatsFileButConfigAndLogComeOnlyFromOptions) {
  const std::string chosen = Write("chosen.yaml", "endpoint: https://file\n");
  setenv("VANTLE_CONFIG", Write("other.yaml", "endpoint: https://other\ntoken: other\n").c_str(),
         1);
  setenv("VANTLE_LOG", "TRACE", 1);
  GetStore().SetExplicit("config", chosen);
  InitConfig({});
  EXPECT_EQ(Globals().Endpoint, "https://file");
  EXPECT_EQ(Globals().Token, "") << "VANTLE_CONFIG must not choose the file";
  EXPECT_EQ(logger::GlobalLogLevel(), logger::InfoLevel) << "VANTLE_LOG must not set the level";

  GetStore().Reset();
  setenv("VANTLE_ENDPOINT", "https://env/", 1);
  GetStore().SetExplicit("config", chosen);
  InitConfig({});
  EXPECT_EQ(Globals().Endpoint, "https://env");
}

TEST_F(InitConfigTest, CiStepRunsBetweenFileAndGlobals) {
  InitConfig([] { GetStore().SetDefault("endpoint", std::string("https://ci-default")); });
  EXPECT_EQ(Globals().Endpoint, "https://ci-default");
}

TEST_F(InitConfigTest, MalformedInputEndsTheRunWithStatusOne) {
  GetStore().SetExplicit("config", Write("bad.yaml", "endpoint: [unclosed\n"));
  EXPECT_EXIT(InitConfig({}), ::testing::ExitedWithCode(1), "failed reading config: yaml: ");
  GetStore().SetExplicit("config", Write("limit.yaml", "http-limit: many\n"));
  EXPECT_EXIT(InitConfig({}), ::testing::ExitedWithCode(1),
              "failed unmarshalling config: 'http-limit' cannot parse \"many\" as an integer");
}

// The `config` option as the parser binds it: its default, or a value given on the command line.
class ConfigFlag : public FlagSource {
 public:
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
  InitConfig({});  // no file at the default place: nothing to read, no message

  struct Case {
    std::string path;
    bool given;
    std::string message;
  };
  const Case cases[] = {
      {missing, true, "failed reading config: open " + missing + ": No such file or directory"},
      {dir_.path(), true, "failed reading config: read " + dir_.path() + ": Is a directory"},
      {dir_.path(), false, "failed reading config: read " + dir_.path() + ": Is a directory"},
  };
  for (const auto& c : cases) {
    GetStore().Reset();
    ConfigFlag flag(c.path, c.given);
    GetStore().BindFlag("config", &flag);
    EXPECT_EXIT(InitConfig({}), ::testing::ExitedWithCode(1), ::testing::HasSubstr(c.message))
        << c.path << (c.given ? " given" : " default");
  }
}

TEST_F(InitConfigTest, ParseErrorsNameTheFileWithoutTheLibraryTag) {
  const std::string bad = Write("bad.yaml", "endpoint: [unclosed\n");
  GetStore().SetExplicit("config", bad);
  EXPECT_EXIT(InitConfig({}), ::testing::ExitedWithCode(1),
              ::testing::ContainsRegex("failed reading config: yaml: line [0-9]+, column [0-9]+: "
                                       ".* \\(in " +
                                       bad + "\\)"));
}

TEST_F(InitConfigTest, HomeConfigFolderIsCreatedWithMode0755) {
  vantle::testing::ScopedEnv home("HOME", (dir_ / "home" / "user").c_str());
  ::umask(022);
  const std::string folder = SetUpHomeConfig();
  EXPECT_EQ(folder, (dir_ / "home" / "user" / ".vantle").string());
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

}  // namespace
}  // namespace vantle::config
