// Filling the `upload` options record from the configuration store.

#include "commands/upload/options.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/store.hpp"

namespace vantle::commands::upload {
namespace {

TEST(UploadOptionsTest, ServeTheWatcherFromTheirKeys) {
  config::Store store;
  // A compound duration: one minute plus 30 seconds must come out as 90 seconds.
  store.SetExplicit("timeout", std::string("1m30s"));
  store.SetExplicit("limit", std::string("6"));
  store.SetExplicit("interval", std::string("250ms"));
  store.SetExplicit("exclude-files", std::vector<std::string>{".*\\.log", "tmp"});
  store.SetExplicit("ignore-passed-test-attachments", std::string("true"));
  store.SetExplicit("skip-too-big", std::string("true"));
  store.SetExplicit("pb", std::string("true"));
  store.SetExplicit("junit", std::vector<std::string>{"reports/*.xml"});

  UploadOptions upload;
  ASSERT_TRUE(config::Unmarshal(store, upload));
  EXPECT_TRUE(upload.ProgressBar);
  EXPECT_EQ(upload.Junit, std::vector<std::string>{"reports/*.xml"});
  // The watcher's settings are read through its own options type, so the checks cover what the
  // watcher is given rather than the record's fields.
  const watcher::WatcherOpts& opts = upload;
  EXPECT_EQ(opts.TimeoutInterval(), std::chrono::seconds(90));
  // The single limit key feeds two getters, the worker count here and the plain value below. They
  // agree for 6 but can differ for values outside the range in the next test.
  EXPECT_EQ(opts.ThreadsCount(), 6);
  EXPECT_EQ(opts.LimitOption(), 6);
  EXPECT_EQ(opts.ProcessInterval(), std::chrono::milliseconds(250));
  EXPECT_EQ(opts.Excludes(), (std::vector<std::string>{".*\\.log", "tmp"}));
  EXPECT_TRUE(opts.IgnorePassedAttach());
  EXPECT_TRUE(opts.SkipTooBigFiles());
}

TEST(UploadOptionsTest, ThreadsCountSaturatesInsteadOfWrapping) {
  struct Case {
    std::int64_t limit;
    int threads;
  };
  // The count is held to the signed 8-bit range, -128 to 127. Plain narrowing would turn 300 into
  // 44 (300 - 256) and -200 into 56, while the expected results are the nearest bounds.
  for (const Case& c :
       std::vector<Case>{{4, 4}, {127, 127}, {128, 127}, {300, 127}, {-200, -128}}) {
    UploadOptions opts;
    opts.Limit = c.limit;
    EXPECT_EQ(opts.ThreadsCount(), c.threads) << c.limit;
  }
}

}  // namespace
}  // namespace vantle::commands::upload
